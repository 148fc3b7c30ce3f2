// The board's flash file system (LittleFS) as the firmware uses it: mount with automatic format,
// open for reading or writing, rename, remove.
#pragma once

#include "Arduino.h"

// An open file, or a failed open that converts to false: on a failed open writes do nothing and
// reads find no data.
class File : public Stream {
public:
  File() = default;
  explicit File(int handle) : handle_(handle) {}
  File(const File &) = delete;
  File &operator=(const File &) = delete;
  File(File &&o) noexcept : Stream(o), handle_(o.handle_) { o.handle_ = -1; }
  File &operator=(File &&o) noexcept;
  ~File() override;

  explicit operator bool() const { return handle_ >= 0; }
  int available() override;
  int read() override;
  size_t write(uint8_t b) override;
  size_t write(const uint8_t *buf, size_t n) override;
  using Print::write;
  // The content reaches the flash when the file is closed.
  void close();

protected:
  int timedRead() override { return read(); }

private:
  int handle_ = -1;
};

class FS {
public:
  // Mounts; a failed mount is followed by one format and one more mount. True on success.
  bool begin();
  // mode "r": read an existing file; "w": create, or empty an existing file, and write.
  File open(const char *path, const char *mode);
  bool exists(const char *path);
  bool remove(const char *path);
  // Replaces the target atomically.
  bool rename(const char *from, const char *to);
};

extern FS LittleFS;
