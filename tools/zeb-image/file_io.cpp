// Bounded reads of regular files, and all-or-nothing writes.
#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zebimg {

bool read_file(const std::string &path, Bytes *data, std::string *error) {
  data->clear();
  // Non-blocking: a FIFO's open would otherwise wait for a writer before fstat could refuse it.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *error = path + ": " + strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    *error = path + ": not a regular file";
    return false;
  }
  const std::string too_large = path + ": more than " + std::to_string(kMaxFileBytes) +
                                " bytes, larger than any file this reads";
  if (uint64_t(st.st_size) > kMaxFileBytes) {
    close(fd);
    *error = too_large;
    return false;
  }
  // Up to one byte past the bound, in case the file grew since fstat.
  data->resize(size_t(st.st_size) + 1);
  size_t got = 0;
  for (;;) {
    if (got == data->size()) {
      if (got > kMaxFileBytes) break;
      data->resize(std::min(kMaxFileBytes + 1, 2 * got));
    }
    const ssize_t n = read(fd, data->data() + got, data->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = path + ": " + strerror(errno);
      close(fd);
      data->clear();
      return false;
    }
    if (n == 0) break;
    got += size_t(n);
  }
  close(fd);
  data->resize(got);
  if (got > kMaxFileBytes) {
    data->clear();
    *error = too_large;
    return false;
  }
  return true;
}

bool write_file_atomic(const std::string &path, const Bytes &data, std::string *error) {
  const std::string tmp = path + ".tmp";
  FILE *f = fopen(tmp.c_str(), "wb");
  if (!f) {
    *error = tmp + ": " + strerror(errno);
    return false;
  }
  bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
  ok = (fclose(f) == 0) && ok;
  if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) {
    *error = path + ": " + strerror(errno);
    std::remove(tmp.c_str());
    return false;
  }
  if (!ok) {
    *error = tmp + ": write error";
    std::remove(tmp.c_str());
  }
  return ok;
}

}  // namespace zebimg
