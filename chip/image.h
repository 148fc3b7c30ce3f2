// Reading a board image for the emulator: ELF, UF2 or raw .bin, which chip it is for, and whether
// that chip's boot ROM would start it.
#pragma once

#include <string>

#include "core.h"
#include "tools/zeb-image/bytes.h"

namespace chip {

// Fills image from the file at path; false, with err saying what is wrong, when the file cannot be
// read or the boot ROM would refuse the image.
bool load_image(const std::string &path, BootImage &image, std::string &err);
// The same for a file's contents already read; path names it in messages, and its ending tells a
// raw .bin image.
bool read_image(const zebimg::Bytes &file, const std::string &path, BootImage &image,
                std::string &err);

}  // namespace chip
