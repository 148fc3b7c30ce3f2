// The worst-case stack analysis of a board image: each function's frame (the compiler's figure from
// its call-graph files, or read from the function's Thumb code where the compiler gave none: the C
// library, libgcc, assembly), the calls between them (read from the code, and the compiler's list),
// indirect calls resolved through a declared table or else to every address-taken function, and
// the deepest path from the reset handler with each exception handler's entry on top of it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "check.h"
#include "chip.h"
#include "elf.h"

namespace zebimg {

// ---- The compiler's figures: GCC's -fcallgraph-info=su output, one .ci file per object.

struct CompilerFrame {
  std::string file;  // the source file, for a function local to it; else empty
  uint32_t bytes = 0;
  bool dynamic = false;  // the frame grows at run time (alloca, variable-length arrays)
  bool bounded = false;  // ... by at most the amount included in bytes
};

struct CompilerCall {
  std::string caller_file, caller, callee_file, callee;  // symbol names; files as for CompilerFrame
};

struct CompilerInfo {
  std::map<std::string, std::vector<CompilerFrame>> frames;  // by symbol name
  std::vector<CompilerCall> calls;                           // direct calls only
  size_t files = 0;
};

// Adds one .ci file's nodes and edges to info; false, with error naming where and the line, when
// a node or edge line is not of the form GCC writes.
bool parse_callgraph_info(const std::string &text, const std::string &where, CompilerInfo *info,
                          std::string *error);

// ---- What a function's Thumb code shows.

struct ThumbCode {
  uint32_t stack_bytes = 0;        // every lowering of SP in the body, added up
  bool dynamic = false;            // SP lowered by an amount in a register
  std::vector<uint32_t> calls;     // BL targets
  std::vector<uint32_t> branches;  // B targets outside the function: tail calls
  std::vector<uint32_t> indirect;  // addresses of BLX Rm and BX Rm (Rm not LR)
};

// Decodes size bytes of Thumb code at address start, skipping the [from, to) data ranges (literal
// pools and jump tables, from the ELF's $d mapping symbols).
ThumbCode decode_thumb(const uint8_t *code, uint32_t start, uint32_t size,
                       const std::vector<std::pair<uint32_t, uint32_t>> &data);

// ---- The declarations for what neither the compiler nor the code can tell.

struct StackRules {
  struct Calls {
    std::string caller;
    std::vector<std::string> targets;
  };
  struct Amount {
    std::string function;
    uint32_t value;
    std::string where;  // file:line, for messages
  };
  std::vector<Calls> calls;       // "calls CALLER TARGET...": where CALLER's indirect calls go
  std::vector<Amount> outside;    // "outside CALLER BYTES": its indirect calls leave the image
  std::vector<Amount> recursion;  // "recursion FUNCTION TIMES": at most TIMES on the stack at once
  std::vector<Amount> frames;     // "frame FUNCTION BYTES": a frame that the code does not show
};

// Lines of "calls", "outside", "recursion" or "frame" with glob patterns ('*', '?') over function
// names; '#' starts a comment. False, with error naming where and the line, on anything else.
bool parse_stack_rules(const std::string &text, const std::string &where, StackRules *rules,
                       std::string *error);

// ---- The program as the analysis sees it.

struct StackFunction {
  std::string name;   // the symbol
  std::string shown;  // demangled and escaped (printable), for messages and patterns
  uint32_t address = 0;
  uint32_t frame = 0;           // the larger of the two below
  uint32_t compiler_frame = 0;  // the compiler's figure, when from_compiler
  uint32_t code_frame = 0;      // read from the code
  bool from_compiler = false;
  bool dynamic = false;            // grows by an amount known only at run time, with no bound
  std::vector<size_t> calls;       // direct calls and tail calls, as indices
  std::vector<uint32_t> indirect;  // addresses of its indirect calls
};

struct StackProgram {
  std::vector<StackFunction> functions;
  std::vector<size_t> address_taken;  // whose address lies in the image's data or literals
  std::vector<size_t> entries;        // where the main path starts: reset vector, ELF entry
  std::vector<size_t> handlers;       // each exception handler of the vector table, once
  uint32_t stack_size = 0;            // __stack_size
  uint32_t exception_frame = 0;       // what the core pushes on taking an exception, at most
  std::string frame_note;             // how that figure was found
  std::vector<std::string> problems;  // what reading found wrong
};

// The program of an ELF image with the compiler's figures. False, with error, when the ELF lacks
// what the analysis needs (symbols, __stack_size, the vector table).
bool read_stack_program(Chip chip, const Elf &elf, const CompilerInfo &info, StackProgram *program,
                        std::string *error);

struct StackResult {
  bool ok = false;
  uint64_t worst = 0;             // main path plus every handler on top, in bytes
  uint64_t main_path = 0;         // the deepest path from the entries
  std::vector<std::string> path;  // the worst main path's function names, outermost first
  std::vector<CheckLine> lines;   // "stack: ..." lines for the check's report
};

// The worst case against half the stack. rules_name names the declarations in messages.
StackResult analyse_stack(const StackProgram &program, const StackRules &rules,
                          const std::string &rules_name);

// The demangled form of a symbol (the symbol itself when it is not a mangled C++ name), and a
// function name without its parameter list, as the patterns may give it.
std::string demangle(const std::string &symbol);
std::string without_parameters(const std::string &shown);
bool glob_match(const std::string &pattern, const std::string &text);

}  // namespace zebimg
