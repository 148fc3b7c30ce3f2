// Fuzz target: any file as a board image, through the emulator's loader (ELF, UF2 or raw .bin and
// the boot checks of the chip it is for) and through the image tool's checks for both chips, its
// reading of the code for the stack analysis included. Each must take the file or refuse it with
// a message, in bounded time and memory, and no message may carry a byte of the file unescaped.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "chip/image.h"
#include "tools/zeb-image/check.h"
#include "tools/zeb-image/elf.h"
#include "tools/zeb-image/stack.h"

namespace {

// A message as a terminal may show it: printable ASCII only.
void check_message(const std::string &text) {
  if (text.empty()) abort();
  for (unsigned char c : text)
    if (c < 0x20 || c >= 0x7f) abort();
}

void stack_analysis(zebimg::Chip chip, const zebimg::Bytes &file) {
  zebimg::Elf elf;
  std::string why;
  if (!zebimg::read_elf(file, &elf, &why)) return check_message(why);
  zebimg::StackProgram program;
  if (!zebimg::read_stack_program(chip, elf, zebimg::CompilerInfo(), &program, &why))
    return check_message(why);
  for (const zebimg::CheckLine &line :
       zebimg::analyse_stack(program, zebimg::StackRules(), "the declarations").lines)
    check_message(line.text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const zebimg::Bytes file(data, data + size);
  chip::BootImage image;
  std::string err;
  if (!chip::read_image(file, "input.bin", image, err)) check_message(err);
  for (zebimg::Chip chip : {zebimg::Chip::rp2040, zebimg::Chip::rp2350}) {
    for (const zebimg::CheckLine &line : zebimg::check_board_image(chip, file, file))
      check_message(line.text);
    stack_analysis(chip, file);
  }
  zebimg::decode_thumb(data, 0x10000000, (uint32_t)size, {});
  return 0;
}
