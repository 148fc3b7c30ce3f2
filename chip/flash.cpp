// The flash part's operations and the store's file. The file is written beside itself and renamed
// into place, never through a symbolic link: the flash directory is the user's, and a link there
// must not let a save overwrite some other file.
#include "flash.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "text.h"

namespace chip {

namespace {}  // namespace

bool parse_cut(const std::string &text, int &op, double &fraction) {
  size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
  char *end = nullptr;
  errno = 0;
  long n = strtol(text.c_str(), &end, 10);
  if (errno || end != text.c_str() + colon || n < 1 || n > 1000000) return false;
  double f = strtod(text.c_str() + colon + 1, &end);
  if (*end || !(f >= 0 && f <= 1)) return false;
  op = (int)n;
  fraction = f;
  return true;
}

bool FlashStore::load(std::vector<uint8_t> &flash, std::string &err) {
  if (file_.empty()) return true;
  int fd = open(file_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    err = file_ + (errno == ELOOP ? ": a symbolic link, which is not followed" : ": ") +
          (errno == ELOOP ? "" : strerror(errno));
    return false;
  }
  struct stat st;
  const size_t n = kStoreEnd - kStoreStart;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    err = file_ + ": not a regular file";
    return false;
  }
  if ((size_t)st.st_size != n) {
    fprintf(stderr, "zeb-sim: %s: not %zu bytes, taken as erased\n", file_.c_str(), n);
    close(fd);
    return true;
  }
  std::vector<uint8_t> data(n);
  size_t got = 0;
  while (got < n) {
    ssize_t r = read(fd, data.data() + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += (size_t)r;
  }
  close(fd);
  if (got != n) {
    err = file_ + ": short read";
    return false;
  }
  std::copy(data.begin(), data.end(), flash.begin() + kStoreStart);
  return true;
}

bool FlashStore::save(const std::vector<uint8_t> &flash, std::string &err) {
  if (file_.empty()) return true;
  const std::string tmp = file_ + ".tmp";
  // A leftover temporary, or a link planted under its name, goes first: the link itself, not
  // what it points to.
  unlink(tmp.c_str());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    err = tmp + ": " + strerror(errno);
    return false;
  }
  const uint8_t *p = flash.data() + kStoreStart;
  size_t left = kStoreEnd - kStoreStart;
  while (left > 0) {
    ssize_t w = write(fd, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      err = tmp + ": " + strerror(errno);
      close(fd);
      unlink(tmp.c_str());
      return false;
    }
    p += w;
    left -= (size_t)w;
  }
  if (close(fd) != 0 || rename(tmp.c_str(), file_.c_str()) != 0) {
    err = file_ + ": " + strerror(errno);
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

FlashStore::Result FlashStore::check(const std::vector<uint8_t> &flash, uint32_t offset,
                                     uint32_t count, uint32_t unit, const char *what) const {
  Result r;
  std::string call = std::string(what) + "(" + hex(offset) + ", " + std::to_string(count) + ")";
  if (offset % unit || count % unit)
    r.error = call + ": not in whole " + std::to_string(unit) + "-byte units";
  else if ((uint64_t)offset + count > flash.size())
    r.error = call + ": past the end of the flash";
  else if (offset < kStoreStart || offset + count > kStoreEnd)
    // The image runs from flash: an operation outside the store would destroy the running code.
    r.error = call + ": outside the flash store's region";
  return r;
}

uint32_t FlashStore::begin(uint32_t count, Result &r) {
  ops_++;
  if (cut_op_ != ops_) return count;
  r.cut = true;
  return (uint32_t)(count * cut_fraction_);
}

void FlashStore::finish(const std::vector<uint8_t> &flash, Result &r) {
  std::string err;
  if (!save(flash, err)) r.error = err;
}

FlashStore::Result FlashStore::erase(std::vector<uint8_t> &flash, uint32_t offset, uint32_t count) {
  Result r = check(flash, offset, count, kSector, "flash_range_erase");
  if (!r.error.empty()) return r;
  uint32_t done = begin(count, r);
  std::fill(flash.begin() + offset, flash.begin() + offset + done, 0xff);
  r.ns = (double)(count / kSector) * kEraseNsPerSector;
  finish(flash, r);
  return r;
}

}  // namespace chip
