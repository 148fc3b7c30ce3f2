// The checks of a board image pair (ELF and UF2) before it goes to a board: each check one line.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "bytes.h"
#include "chip.h"

namespace zebimg {

struct CheckLine {
  bool ok;
  std::string text;  // "uf2: ..." without the ok/FAIL word
};

// UF2 well-formedness, the UF2 payload against the ELF's flash contents, the boot block CRC
// (RP2040) or IMAGE_DEF (RP2350), the vector table, and the symbol table free of host-only names.
std::vector<CheckLine> check_board_image(Chip chip, const Bytes &elf_file, const Bytes &uf2_file);

// The worst-case stack check: the compiler's call-graph files (path and text of each .ci file) and
// the declarations (their name for messages, and text) for what the compiler and the code cannot
// tell. Lines "stack: ...", the first one the verdict.
struct StackInputs {
  std::vector<std::pair<std::string, std::string>> callgraph_files;
  std::string rules_name, rules_text;
};
std::vector<CheckLine> check_stack(Chip chip, const Bytes &elf_file, const StackInputs &inputs);

// True for a symbol that only a host build would hold: the simulated board's namespace sim, the
// C++ standard library's std:: (iostream among it), and the host's file and thread calls.
bool host_only_symbol(const std::string &name);

}  // namespace zebimg
