// Input files opened as regular files only and read with a bound.
#include "client/input_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "client/text.h"

namespace zeb {

namespace {

// What a name that is not a regular file names, for the message; empty for a regular file.
const char *kind_of(mode_t mode) {
  if (S_ISREG(mode)) return "";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "a device";
}

std::string size_text(size_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

// The descriptor's bytes for a std::istream, read in large blocks.
class InputFile::Buffer : public std::streambuf {
 public:
  ~Buffer() override { close(); }
  void adopt(int fd) {
    close();
    fd_ = fd;
    failed_ = false;
    setg(block_, block_, block_);
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool failed() const { return failed_; }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (fd_ < 0) return traits_type::eof();
    ssize_t n;
    do n = ::read(fd_, block_, sizeof block_);
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
      failed_ = failed_ || n < 0;
      return traits_type::eof();
    }
    setg(block_, block_, block_ + n);
    return traits_type::to_int_type(*gptr());
  }

 private:
  int fd_ = -1;
  bool failed_ = false;
  char block_[65536];
};

InputFile::InputFile() : buf_(new Buffer), stream_(buf_.get()) {}

InputFile::~InputFile() = default;

bool InputFile::read_failed() const { return buf_->failed(); }

bool InputFile::open(const std::string &path, const std::string &what, std::string &err) {
  path_ = path;
  what_ = what;
  buf_->close();
  stream_.clear();
  const std::string name = quoted_path(path);
  if (path.find('\0') != std::string::npos) {
    err = name + ": a file name with a NUL byte in it";
    return false;
  }
  auto refuse = [&](mode_t mode) {
    err = name + ": is " + kind_of(mode) + ", not a " + what;
    return false;
  };
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return refuse(st.st_mode);
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    err = name + ": cannot read the " + what + ": " + strerror(errno);
    return false;
  }
  if (fstat(fd, &st) != 0) {
    err = name + ": cannot read the " + what + ": " + strerror(errno);
    ::close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return refuse(st.st_mode);
  }
  // A regular file reads the same with or without it; the reads below may then wait for a disk.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  buf_->adopt(fd);
  return true;
}

bool InputFile::read_all(size_t max_bytes, std::string &text, std::string &err) {
  text.clear();
  char block[65536];
  for (;;) {
    stream_.read(block, sizeof block);
    text.append(block, static_cast<size_t>(stream_.gcount()));
    if (text.size() > max_bytes) {
      err = quoted_path(path_) + ": over " + size_text(max_bytes) + ": not a " + what_;
      text.clear();
      return false;
    }
    if (!stream_) break;
  }
  if (read_failed()) {
    err = quoted_path(path_) + ": cannot read the " + what_ + ": read failed";
    return false;
  }
  return true;
}

bool read_input_file(const std::string &path, const std::string &what, size_t max_bytes,
                     std::string &text, std::string &err) {
  InputFile f;
  return f.open(path, what, err) && f.read_all(max_bytes, text, err);
}

}  // namespace zeb
