// The flash chip under the boot ROM's flash functions: NOR rules (an erase sets a 4 KiB sector to
// 0xFF, programming only clears bits, whole pages), the typical times of a 2 MiB part, the
// calibration store's region kept in a file between runs, and power cuts aimed at an operation.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace chip {

// The flash store's region: the two sectors below the last of a 2 MiB flash.
constexpr uint32_t kStoreStart = 0x1fd000;
constexpr uint32_t kStoreEnd = 0x1ff000;
constexpr uint32_t kSector = 4096;
constexpr uint32_t kPage = 256;
// Typical times of the flash part's operations, charged to the chip's clock.
constexpr double kEraseNsPerSector = 45e6;
constexpr double kProgramNsPerPage = 0.7e6;

class FlashStore {
 public:
  // file: DIR/flash.bin, or empty for none; cut_op 0 for no power cut.
  FlashStore(const std::string &file, int cut_op, double cut_fraction)
      : file_(file), cut_op_(cut_op), cut_fraction_(cut_fraction) {}

  // Puts the kept region into the chip's flash; false with why when the file cannot be used
  // (a symbolic link, or not a regular file).
  bool load(std::vector<uint8_t> &flash, std::string &err);

  // The result of an operation: the error the ROM function would meet (empty when none), and
  // whether the power went during it.
  struct Result {
    std::string error;
    bool cut = false;
    double ns = 0;
  };
  Result erase(std::vector<uint8_t> &flash, uint32_t offset, uint32_t count);
  // src(i): the byte i of the data.
  template <typename Src>
  Result program(std::vector<uint8_t> &flash, uint32_t offset, uint32_t count, Src src) {
    Result r = check(flash, offset, count, kPage, "flash_range_program");
    if (!r.error.empty()) return r;
    uint32_t done = begin(count, r);
    for (uint32_t i = 0; i < done; i++) flash[offset + i] &= src(i);
    r.ns = (double)(count / kPage) * kProgramNsPerPage;
    finish(flash, r);
    return r;
  }
  int operations() const { return ops_; }

 private:
  std::string file_;
  int cut_op_;
  double cut_fraction_;
  int ops_ = 0;

  Result check(const std::vector<uint8_t> &flash, uint32_t offset, uint32_t count, uint32_t unit,
               const char *what) const;
  uint32_t begin(uint32_t count, Result &r);
  void finish(const std::vector<uint8_t> &flash, Result &r);
  bool save(const std::vector<uint8_t> &flash, std::string &err);
};

// "N:F" (as ZEB_EMU_FLASH_CUT gives it): operation N (from 1) after fraction F (0 to 1) of its
// bytes. False when the text is not of that form.
bool parse_cut(const std::string &text, int &op, double &fraction);

}  // namespace chip
