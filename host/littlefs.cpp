// The flash file system on the host: placeholder until the directory-backed store lands.
#include "../src/platform/LittleFS.h"

FS LittleFS;

File &File::operator=(File &&o) noexcept {
  if (this != &o) {
    close();
    handle_ = o.handle_;
    o.handle_ = -1;
  }
  return *this;
}
File::~File() { close(); }
int File::available() { return 0; }
int File::read() { return -1; }
size_t File::write(uint8_t) { return 0; }
size_t File::write(const uint8_t *, size_t) { return 0; }
void File::close() { handle_ = -1; }

bool FS::begin() { return true; }
File FS::open(const char *, const char *) { return File(); }
bool FS::exists(const char *) { return false; }
bool FS::remove(const char *) { return false; }
bool FS::rename(const char *, const char *) { return false; }
