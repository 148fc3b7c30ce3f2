// Whole-file reads and writes for the tool; reads take regular files only and up to a bound,
// writes go to a temporary beside the target and are renamed into place, so that a failed run
// leaves no half-written output.
#pragma once

#include <cstddef>
#include <string>

#include "bytes.h"

namespace zebimg {

// Far beyond any file the tool or the emulator reads: an image for a 16 MiB flash in ELF, UF2 or
// .bin form, a call-graph file, the stack declarations.
constexpr size_t kMaxFileBytes = size_t(64) << 20;

// False, with error naming the file and the reason, when path cannot be read, is no regular file
// (a device or a FIFO, refused without waiting on it) or holds more than kMaxFileBytes.
bool read_file(const std::string &path, Bytes *data, std::string *error);

// Writes data to path by way of path + ".tmp"; on failure removes the temporary and leaves any
// earlier file at path as it was.
bool write_file_atomic(const std::string &path, const Bytes &data, std::string *error);

}  // namespace zebimg
