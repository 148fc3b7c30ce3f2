// The rows' journal file: records of a length byte pair and one row's compact block.
#include "lab/row_journal.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "client/text.h"
#include "lab/row_codec.h"

namespace lab {

namespace {

// One row's block is a few dozen bytes; a record longer than this is not one.
const size_t kMaxRecord = 4096;

}  // namespace

RowJournal::~RowJournal() {
  if (fd_ >= 0) close(fd_);
}

bool RowJournal::open(const std::string &path, std::string &err) {
  path_ = path;
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  if (fd_ < 0) err = "cannot write '" + zeb::quoted_path(path) + "': " + strerror(errno);
  return fd_ >= 0;
}

bool RowJournal::append(const zeb::Row &row, std::string &err) {
  std::string block = encode_rows({row});
  std::string record;
  record += (char)(block.size() & 0xff);
  record += (char)(block.size() >> 8);
  record += block;
  // One write: a killed process leaves a record whole or cut, never two records mixed.
  ssize_t n = write(fd_, record.data(), record.size());
  if (n == (ssize_t)record.size()) return true;
  err = "'" + zeb::quoted_path(path_) + "': " + (n < 0 ? strerror(errno) : "written in part");
  // A record cut short would hide the ones after it: none follows it.
  if (n > 0 && ftruncate(fd_, lseek(fd_, 0, SEEK_END) - n) != 0) err += "; and cannot be cut";
  return false;
}

void RowJournal::discard() {
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
  unlink(path_.c_str());
}

bool RowJournal::read(const std::string &path, std::vector<zeb::Row> &rows) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  const std::string bytes = ss.str();
  for (size_t pos = 0; pos + 2 <= bytes.size();) {
    size_t len = (uint8_t)bytes[pos] | (size_t)(uint8_t)bytes[pos + 1] << 8;
    if (len == 0 || len > kMaxRecord || pos + 2 + len > bytes.size()) break;
    if (!decode_rows(bytes.substr(pos + 2, len), rows)) break;
    pos += 2 + len;
  }
  return true;
}

}  // namespace lab
