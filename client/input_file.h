// The files the tools read (program, CSV, sensitivity, standards and material files): each is
// opened as a regular file only and read with a bound, so that a name that points at a device
// (/dev/zero), a FIFO nobody writes to or a folder is refused at once with a message naming it,
// instead of hanging the tool or reading without end.
//
// How a reader uses it: read_input_file() for a small file read whole (a program, a material or
// sensitivity file), or InputFile for one read as a stream (a run's CSV, line by line with a
// cap of its own). Messages read "FILE: what is wrong", the name escaped as in every message.
#pragma once

#include <stddef.h>

#include <istream>
#include <memory>
#include <streambuf>
#include <string>

namespace zeb {

// An input file opened for reading. The name is looked at first (stat, which opens nothing, so
// that no device is ever opened: opening a serial port alone can reset a board), then opened
// with O_NONBLOCK (a FIFO put in its place meanwhile cannot hang the open) and checked again on
// the descriptor (fstat), which is what is read.
class InputFile {
 public:
  InputFile();
  ~InputFile();
  InputFile(const InputFile &) = delete;
  InputFile &operator=(const InputFile &) = delete;

  // Opens path, a "what" ("program file", "CSV file", ...) for the messages. False with err:
  // "FILE: cannot read the WHAT: No such file or directory", "FILE: is a folder, not a WHAT",
  // "FILE: is a device, not a WHAT" (or a FIFO, a socket).
  bool open(const std::string &path, const std::string &what, std::string &err);
  // The file's bytes from where reading stands (after open).
  std::istream &stream() { return stream_; }
  // True once a read of the descriptor failed (an I/O error, not the end of the file).
  bool read_failed() const;
  // Reads the rest of the file into text, at most max_bytes of it; false with err when the file
  // is longer ("FILE: over 1 MiB: not a WHAT") or a read fails.
  bool read_all(size_t max_bytes, std::string &text, std::string &err);

 private:
  class Buffer;
  std::unique_ptr<Buffer> buf_;
  std::istream stream_;
  std::string path_, what_;
};

// Opens path as above and reads it whole, at most max_bytes; false with err naming the file.
bool read_input_file(const std::string &path, const std::string &what, size_t max_bytes,
                     std::string &text, std::string &err);

// The size limit of the small files read whole (program, sensitivity, standards files).
const size_t kMaxSmallFileBytes = 1 << 20;

}  // namespace zeb
