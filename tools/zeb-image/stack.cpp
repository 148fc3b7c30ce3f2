// The stack analysis: the compiler's figures and the image's code read into one call graph, then
// the deepest path over it, component by component so that declared recursion has a bound.
#include "stack.h"

#include <cxxabi.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <sstream>

#include "text.h"

namespace zebimg {

namespace {

constexpr uint8_t kSttFunc = 2;
constexpr uint32_t kPtLoad = 1;
constexpr size_t kPathShown = 40;  // path lines at most, in a report
constexpr size_t kMaxFunctions = 20000;

// Cortex-M exception entry (Armv6-M and Armv8-M: the stacked frame). The basic frame is r0-r3,
// r12, lr, pc, xPSR; with FP state it adds s0-s15, FPSCR and a reserved word. The core may add a
// word to align the frame to 8 bytes.
constexpr uint32_t kBasicFrame = 32;
constexpr uint32_t kFpFrame = 104;
constexpr uint32_t kAlignPad = 4;

std::string basename_of(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool fail(std::string *error, const std::string &text) {
  *error = text;
  return false;
}

// ---- .ci files

// The quoted string after key in line, with \" and \\ unescaped; false when there is none.
bool quoted_after(const std::string &line, const char *key, std::string *out) {
  size_t at = line.find(key);
  if (at == std::string::npos) return false;
  at += strlen(key);
  while (at < line.size() && line[at] == ' ') at++;
  if (at >= line.size() || line[at] != '"') return false;
  out->clear();
  for (size_t i = at + 1; i < line.size(); i++) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      out->push_back(line[i]);
      out->push_back(line[++i]);
    } else if (line[i] == '"') {
      return true;
    } else {
      out->push_back(line[i]);
    }
  }
  return false;
}

// A node title: "file:symbol" for a function local to its file, "symbol" otherwise.
void split_title(const std::string &title, std::string *file, std::string *name) {
  const size_t colon = title.rfind(':');
  if (colon == std::string::npos) {
    file->clear();
    *name = title;
  } else {
    *file = title.substr(0, colon);
    *name = title.substr(colon + 1);
  }
}

// ---- Thumb code

int32_t sign_extend(uint32_t v, int bits) {
  const uint32_t m = 1u << (bits - 1);
  return int32_t((v ^ m) - m);
}

uint32_t thumb_expand_imm(uint32_t imm12) {
  const uint32_t imm8 = imm12 & 0xff;
  if ((imm12 >> 10) == 0) {
    switch ((imm12 >> 8) & 3) {
      case 0:
        return imm8;
      case 1:
        return imm8 << 16 | imm8;
      case 2:
        return imm8 << 24 | imm8 << 8;
      default:
        return imm8 << 24 | imm8 << 16 | imm8 << 8 | imm8;
    }
  }
  const uint32_t value = 0x80 | (imm12 & 0x7f);
  const uint32_t rot = imm12 >> 7;
  return value >> rot | value << (32 - rot);
}

int popcount16(uint32_t v) {
  int n = 0;
  for (v &= 0xffff; v; v &= v - 1) n++;
  return n;
}

// ---- Rules

// The words of a line; a word in double quotes may hold spaces ("f(unsigned char)"). False on a
// quote left open.
bool words_of(const std::string &line, std::vector<std::string> *out) {
  out->clear();
  size_t i = 0;
  while (i < line.size()) {
    if (isspace(static_cast<unsigned char>(line[i]))) {
      i++;
    } else if (line[i] == '"') {
      const size_t close = line.find('"', i + 1);
      if (close == std::string::npos) return false;
      out->push_back(line.substr(i + 1, close - i - 1));
      i = close + 1;
    } else {
      size_t j = i;
      while (j < line.size() && !isspace(static_cast<unsigned char>(line[j]))) j++;
      out->push_back(line.substr(i, j - i));
      i = j;
    }
  }
  return true;
}

bool parse_amount(const std::string &text, uint32_t *value) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  *value = uint32_t(std::stoul(text));
  return true;
}

bool function_matches(const std::string &pattern, const StackFunction &f) {
  return glob_match(pattern, f.name) || glob_match(pattern, f.shown) ||
         glob_match(pattern, without_parameters(f.shown));
}

}  // namespace

// ---- Names

std::string demangle(const std::string &symbol) {
  if (symbol.rfind("_Z", 0) != 0) return symbol;
  int status = 0;
  char *out = abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status);
  if (status != 0 || !out) {
    free(out);
    return symbol;
  }
  std::string s = out;
  free(out);
  return s;
}

std::string without_parameters(const std::string &shown) {
  std::string s = shown;
  // Clone suffixes ("f(int) [clone .constprop.0]") and qualifiers after the parameter list.
  for (;;) {
    const size_t clone = s.rfind(" [clone ");
    if (clone != std::string::npos && s.back() == ']') {
      s.erase(clone);
      continue;
    }
    bool trimmed = false;
    for (const char *q : {" const", " volatile", " &&", " &"}) {
      const size_t n = strlen(q);
      if (s.size() > n && s.compare(s.size() - n, n, q) == 0) {
        s.erase(s.size() - n);
        trimmed = true;
      }
    }
    if (!trimmed) break;
  }
  if (s.empty() || s.back() != ')') return s;
  int depth = 0;
  for (size_t i = s.size(); i-- > 0;) {
    if (s[i] == ')') depth++;
    if (s[i] == '(' && --depth == 0) return i == 0 ? s : s.substr(0, i);
  }
  return s;
}

bool glob_match(const std::string &pattern, const std::string &text) {
  size_t p = 0, t = 0, star = std::string::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      p++;
      t++;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') p++;
  return p == pattern.size();
}

// ---- Parsers

bool parse_callgraph_info(const std::string &text, const std::string &where, CompilerInfo *info,
                          std::string *error) {
  std::istringstream in(text);
  std::string line;
  size_t number = 0;
  while (std::getline(in, line)) {
    number++;
    const std::string at = where + ":" + std::to_string(number) + ": ";
    if (line.rfind("node:", 0) == 0) {
      std::string title, label;
      if (!quoted_after(line, "title:", &title) || !quoted_after(line, "label:", &label))
        return fail(error, at + "a node without a quoted title and label");
      // The label's last part: "N bytes (static)", "(dynamic)" or "(dynamic,bounded)"; nodes of
      // functions defined elsewhere have none.
      const size_t last = label.rfind("\\n");
      const std::string figure = last == std::string::npos ? "" : label.substr(last + 2);
      const size_t bytes_at = figure.find(" bytes (");
      if (bytes_at == std::string::npos) continue;
      CompilerFrame f;
      uint32_t bytes = 0;
      if (!parse_amount(figure.substr(0, bytes_at), &bytes))
        return fail(error, at + "a stack figure that is not a number: " + figure);
      f.bytes = bytes;
      const std::string kind = figure.substr(bytes_at + 8);
      f.dynamic = kind.find("dynamic") != std::string::npos;
      f.bounded = kind.find("bounded") != std::string::npos;
      std::string name;
      split_title(title, &f.file, &name);
      info->frames[name].push_back(f);
    } else if (line.rfind("edge:", 0) == 0) {
      std::string source, target;
      if (!quoted_after(line, "sourcename:", &source) ||
          !quoted_after(line, "targetname:", &target))
        return fail(error, at + "an edge without a quoted source and target");
      if (target == "__indirect_call") continue;  // the code shows these, with their addresses
      CompilerCall c;
      split_title(source, &c.caller_file, &c.caller);
      split_title(target, &c.callee_file, &c.callee);
      info->calls.push_back(c);
    }
  }
  info->files++;
  return true;
}

bool parse_stack_rules(const std::string &text, const std::string &where, StackRules *rules,
                       std::string *error) {
  std::istringstream in(text);
  std::string line;
  size_t number = 0;
  while (std::getline(in, line)) {
    number++;
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    const std::string at = where + ":" + std::to_string(number);
    std::vector<std::string> w;
    if (!words_of(line, &w)) return fail(error, at + ": a quote left open");
    if (w.empty()) continue;
    if (w[0] == "calls") {
      if (w.size() < 3) return fail(error, at + ": calls needs a caller and at least one target");
      rules->calls.push_back({w[1], std::vector<std::string>(w.begin() + 2, w.end())});
    } else if (w[0] == "outside" || w[0] == "recursion" || w[0] == "frame") {
      uint32_t value = 0;
      if (w.size() != 3 || !parse_amount(w[2], &value) || (w[0] == "recursion" && value == 0))
        return fail(error, at + ": " + w[0] + " needs a function and a" +
                               (w[0] == "recursion" ? " count of at least 1" : " byte count"));
      StackRules::Amount a{w[1], value, at};
      (w[0] == "outside"     ? rules->outside
       : w[0] == "recursion" ? rules->recursion
                             : rules->frames)
          .push_back(a);
    } else {
      return fail(error,
                  at + ": unknown declaration '" + w[0] + "' (calls, outside, recursion or frame)");
    }
  }
  return true;
}

ThumbCode decode_thumb(const uint8_t *code, uint32_t start, uint32_t size,
                       const std::vector<std::pair<uint32_t, uint32_t>> &data) {
  ThumbCode out;
  // 64-bit bounds: a function's end may lie at the top of the address space, where a 32-bit
  // sum would wrap round to before its start.
  const uint64_t end = uint64_t(start) + size;
  // The last PC-relative literal load: a register amount for SP is known when it came just before.
  int lit_reg = -1;
  int64_t lit_value = 0;
  size_t lit_at = 0, n = 0;
  uint32_t pop_mask = 0;
  size_t pop_at = 0;
  // MOV PC, Rm is left alone: GCC emits it only for a switch's table of addresses inside the
  // function (calls through a register are BLX, tail calls and returns BX).
  auto literal = [&](uint32_t addr, int reg) {
    lit_reg = -1;
    if (addr >= start && uint64_t(addr) + 4 <= end) {
      lit_reg = reg;
      lit_value = int32_t(le32(code + (addr - start)));
      lit_at = n;
    }
  };
  auto by_register = [&](int reg, bool lowers) {
    if (lit_reg == reg && n - lit_at <= 3) {
      const int64_t v = lowers ? lit_value : -lit_value;
      if (v > 0) out.stack_bytes += uint32_t(v);
    } else {
      out.dynamic = true;
    }
  };
  auto branch = [&](uint32_t target) {
    if (target < start || target >= end) out.branches.push_back(target);
  };

  uint64_t next = start;
  while (next + 2 <= end) {
    bool in_data = false;
    for (const auto &d : data)
      if (next >= d.first && next < d.second) {
        next = (uint64_t(d.second) + 1) & ~uint64_t(1);
        in_data = true;
        break;
      }
    if (in_data) continue;
    const uint32_t addr = uint32_t(next);
    n++;
    const uint32_t hw1 = le16(code + (addr - start));
    const uint32_t top = hw1 >> 11;
    if ((top == 0x1d || top == 0x1e || top == 0x1f) && next + 4 <= end) {
      const uint32_t hw2 = le16(code + (addr - start) + 2);
      if (hw1 == 0xe92d) {
        out.stack_bytes += 4 * popcount16(hw2);  // PUSH.W (STMDB SP!)
      } else if (hw1 == 0xf84d && (hw2 & 0x0f00) == 0x0d00) {
        out.stack_bytes += hw2 & 0xff;  // STR.W Rt, [SP, #-imm]!
      } else if (hw1 == 0xe96d) {
        out.stack_bytes += (hw2 & 0xff) * 4;  // STRD Rt, Rt2, [SP, #-imm]!
      } else if ((hw1 & 0xfbef) == 0xf1ad && (hw2 & 0x8f00) == 0x0d00) {
        const uint32_t imm12 = ((hw1 >> 10) & 1) << 11 | ((hw2 >> 12) & 7) << 8 | (hw2 & 0xff);
        out.stack_bytes += thumb_expand_imm(imm12);  // SUB.W SP, SP, #const
      } else if ((hw1 & 0xfbff) == 0xf2ad && (hw2 & 0x8f00) == 0x0d00) {
        out.stack_bytes += ((hw1 >> 10) & 1) << 11 | ((hw2 >> 12) & 7) << 8 | (hw2 & 0xff);
      } else if ((hw1 & 0xffbf) == 0xed2d && (hw2 & 0x0e00) == 0x0a00) {
        out.stack_bytes += (hw2 & 0xff) * 4;  // VPUSH
      } else if (hw1 == 0xebad && (hw2 & 0x0f00) == 0x0d00) {
        by_register(int(hw2 & 0xf), true);  // SUB.W SP, SP, Rm
      } else if (hw1 == 0xeb0d && (hw2 & 0x0f00) == 0x0d00) {
        by_register(int(hw2 & 0xf), false);  // ADD.W SP, SP, Rm
      } else if ((hw1 & 0xff7f) == 0xf85f) {
        const uint32_t base = (addr + 4) & ~3u, imm = hw2 & 0xfff;
        literal((hw1 & 0x80) ? base + imm : base - imm, int(hw2 >> 12));  // LDR.W Rt, [PC, #imm]
      } else if ((hw1 & 0xfff0) == 0xf8d0 && (hw2 & 0xf000) == 0xf000 && (hw1 & 0xf) != 13) {
        out.indirect.push_back(addr);  // LDR.W PC, [Rn, #imm]: a jump through memory
      } else if ((hw1 & 0xf800) == 0xf000 && (hw2 & 0xd000) == 0xd000) {
        const uint32_t s = (hw1 >> 10) & 1, j1 = (hw2 >> 13) & 1, j2 = (hw2 >> 11) & 1;
        const uint32_t i1 = !(j1 ^ s), i2 = !(j2 ^ s);
        const uint32_t off =
            s << 24 | i1 << 23 | i2 << 22 | (hw1 & 0x3ff) << 12 | (hw2 & 0x7ff) << 1;
        out.calls.push_back(addr + 4 + uint32_t(sign_extend(off, 25)));  // BL
      } else if ((hw1 & 0xf800) == 0xf000 && (hw2 & 0xd000) == 0x9000) {
        const uint32_t s = (hw1 >> 10) & 1, j1 = (hw2 >> 13) & 1, j2 = (hw2 >> 11) & 1;
        const uint32_t i1 = !(j1 ^ s), i2 = !(j2 ^ s);
        const uint32_t off =
            s << 24 | i1 << 23 | i2 << 22 | (hw1 & 0x3ff) << 12 | (hw2 & 0x7ff) << 1;
        branch(addr + 4 + uint32_t(sign_extend(off, 25)));  // B.W
      } else if ((hw1 & 0xf800) == 0xf000 && (hw2 & 0xd000) == 0x8000 && ((hw1 >> 6) & 0xf) < 0xe) {
        const uint32_t s = (hw1 >> 10) & 1, j1 = (hw2 >> 13) & 1, j2 = (hw2 >> 11) & 1;
        const uint32_t off =
            s << 20 | j2 << 19 | j1 << 18 | (hw1 & 0x3f) << 12 | (hw2 & 0x7ff) << 1;
        branch(addr + 4 + uint32_t(sign_extend(off, 21)));  // B<cond>.W
      }
      next += 4;
      continue;
    }
    if ((hw1 & 0xfe00) == 0xb400) {
      out.stack_bytes += 4 * (popcount16(hw1 & 0xff) + ((hw1 >> 8) & 1));  // PUSH
    } else if ((hw1 & 0xff80) == 0xb080) {
      out.stack_bytes += (hw1 & 0x7f) * 4;  // SUB SP, SP, #imm
    } else if ((hw1 & 0xff87) == 0x4485) {
      by_register(int((hw1 >> 3) & 0xf), false);  // ADD SP, Rm
    } else if ((hw1 & 0xf800) == 0x4800) {
      literal(((addr + 4) & ~3u) + (hw1 & 0xff) * 4, int((hw1 >> 8) & 7));  // LDR Rt, [PC, #imm]
    } else if ((hw1 & 0xff87) == 0x4780) {
      out.indirect.push_back(addr);  // BLX Rm
    } else if ((hw1 & 0xfe00) == 0xbc00) {
      pop_mask = hw1 & 0xff;  // POP: on the Cortex-M0+ a varargs return pops into a low register
      pop_at = n;
    } else if ((hw1 & 0xff87) == 0x4700 && ((hw1 >> 3) & 0xf) != 14) {
      // BX Rm: a return when Rm was just popped (the return address), else a jump or tail call
      // through a register.
      const uint32_t rm = (hw1 >> 3) & 0xf;
      if (!(rm < 8 && (pop_mask >> rm) & 1 && n - pop_at <= 3)) out.indirect.push_back(addr);
    } else if ((hw1 & 0xf800) == 0xe000) {
      branch(addr + 4 + uint32_t(sign_extend((hw1 & 0x7ff) << 1, 12)));  // B
    } else if ((hw1 & 0xf000) == 0xd000 && ((hw1 >> 8) & 0xf) < 0xe) {
      branch(addr + 4 + uint32_t(sign_extend((hw1 & 0xff) << 1, 9)));  // B<cond>
    } else if ((hw1 & 0xf500) == 0xb100) {
      branch(addr + 4 + (((hw1 >> 9) & 1) << 6 | ((hw1 >> 3) & 0x1f) << 1));  // CB(N)Z
    }
    next += 2;
  }
  return out;
}

// ---- Reading the program from the ELF

bool read_stack_program(Chip chip, const Elf &elf, const CompilerInfo &info, StackProgram *program,
                        std::string *error) {
  *program = StackProgram();
  StackProgram &p = *program;
  if (!elf.has_symtab) return fail(error, "the ELF has no symbol table");

  // Functions by address (aliases, such as memcpy and __aeabi_memcpy, are one function).
  struct Raw {
    uint32_t address, size;
    std::vector<const ElfSymbol *> symbols;
  };
  std::map<uint32_t, Raw> by_address;
  std::vector<std::pair<uint32_t, bool>> mapping;  // $t/$a (false) and $d (true) marks
  const ElfSymbol *vectors = nullptr;
  bool have_stack_size = false;
  for (const ElfSymbol &s : elf.symbols) {
    if (s.name == "__stack_size") {
      p.stack_size = s.value;
      have_stack_size = true;
    }
    if (s.name == "__vectors") vectors = &s;
    if (s.name.size() >= 2 && s.name[0] == '$' &&
        (s.name[1] == 'd' || s.name[1] == 't' || s.name[1] == 'a') &&
        (s.name.size() == 2 || s.name[2] == '.'))
      mapping.emplace_back(s.value, s.name[1] == 'd');
    if (s.type != kSttFunc || (s.value & ~1u) == 0) continue;
    Raw &r = by_address[s.value & ~1u];
    r.address = s.value & ~1u;
    r.size = std::max(r.size, s.size);
    r.symbols.push_back(&s);
  }
  if (!have_stack_size) return fail(error, "the ELF has no __stack_size symbol");
  // Far more than a board image holds; the analysis recurses once per call depth.
  if (by_address.size() > kMaxFunctions)
    return fail(error, std::to_string(by_address.size()) + " functions, more than the " +
                           std::to_string(kMaxFunctions) + " a board image can hold");
  if (!vectors || vectors->size < 8)
    return fail(error, "the ELF has no __vectors symbol with the vector table's size");
  std::sort(mapping.begin(), mapping.end());

  // The bytes at an address, from the loadable segments (RAM functions at their RAM address).
  auto bytes_at = [&](uint32_t addr, uint32_t len) -> const uint8_t * {
    for (const ElfSegment &s : elf.segments)
      if (s.type == kPtLoad && addr >= s.vaddr &&
          uint64_t(addr) + len <= uint64_t(s.vaddr) + s.data.size())
        return s.data.data() + (addr - s.vaddr);
    return nullptr;
  };

  std::map<std::string, std::vector<size_t>> by_name;
  std::map<uint32_t, size_t> index_of;
  for (auto it = by_address.begin(); it != by_address.end(); ++it) {
    Raw &r = it->second;
    auto next = std::next(it);
    if (r.size == 0) r.size = next == by_address.end() ? 2 : next->first - r.address;
    StackFunction f;
    f.address = r.address;
    // The name shown: a global one when there is one (the C library's aliases are global).
    const ElfSymbol *pick = r.symbols.front();
    for (const ElfSymbol *s : r.symbols)
      if (!s->local && pick->local) pick = s;
    f.name = pick->name;
    // Names come from the image: escaped once here, for every message that shows them.
    f.shown = printable(demangle(f.name));

    // The compiler's figure, by any of the names; a local one only from its own file.
    bool found = false;
    for (const ElfSymbol *s : r.symbols) {
      auto fr = info.frames.find(s->name);
      if (fr == info.frames.end()) continue;
      for (const CompilerFrame &c : fr->second) {
        if (s->local && !c.file.empty() && basename_of(c.file) != basename_of(s->file)) continue;
        f.frame = found ? std::max(f.frame, c.bytes) : c.bytes;
        f.dynamic = f.dynamic || (c.dynamic && !c.bounded);
        found = true;
      }
    }
    f.from_compiler = found;
    f.compiler_frame = f.frame;

    const uint8_t *code =
        uint64_t(r.address) + r.size < (uint64_t(1) << 32) ? bytes_at(r.address, r.size) : nullptr;
    if (!code) {
      p.problems.push_back(f.shown + " at " + hex(r.address) + ": its code is not in the image");
    } else {
      std::vector<std::pair<uint32_t, uint32_t>> data;
      for (size_t i = 0; i < mapping.size(); i++) {
        if (!mapping[i].second) continue;
        const uint32_t to = i + 1 < mapping.size() ? mapping[i + 1].first : r.address + r.size;
        if (mapping[i].first < r.address + r.size && to > r.address)
          data.emplace_back(mapping[i].first, to);
      }
      const ThumbCode t = decode_thumb(code, r.address, r.size, data);
      // The larger figure when both exist: GCC leaves out what a variadic function pushes of its
      // argument registers.
      f.code_frame = t.stack_bytes;
      if (!found) f.dynamic = t.dynamic;
      if (!found || t.stack_bytes > f.frame) f.frame = t.stack_bytes;
      f.indirect = t.indirect;
      // Targets, as addresses until every function has its index.
      // A BL into its own body (not its start) is a local subroutine of hand-written code, whose
      // pushes the sum above already holds.
      for (uint32_t a : t.calls)
        if (a == r.address || a < r.address || a >= r.address + r.size) f.calls.push_back(a);
      for (uint32_t a : t.branches) f.calls.push_back(a);
    }
    index_of[r.address] = p.functions.size();
    for (const ElfSymbol *s : r.symbols) by_name[s->name].push_back(p.functions.size());
    p.functions.push_back(std::move(f));
  }

  // The function holding an address: the one starting there, else the one whose body holds it.
  auto containing = [&](uint32_t addr, size_t *index) {
    auto it = by_address.upper_bound(addr);
    if (it == by_address.begin()) return false;
    --it;
    if (addr >= uint64_t(it->first) + it->second.size) return false;
    *index = index_of[it->first];
    return true;
  };
  for (StackFunction &f : p.functions) {
    std::vector<size_t> calls;
    for (size_t a : f.calls) {
      size_t to = 0;
      if (containing(uint32_t(a), &to))
        calls.push_back(to);
      else
        p.problems.push_back(f.shown + " branches to " + hex(uint32_t(a)) + ", in no function");
    }
    f.calls = calls;
  }
  // The compiler's direct calls, for any the code reading missed.
  auto lookup = [&](const std::string &name, const std::string &file) {
    std::vector<size_t> out;
    auto it = by_name.find(name);
    if (it == by_name.end()) return out;
    for (size_t i : it->second) {
      bool file_ok = file.empty();
      for (const ElfSymbol *s : by_address[p.functions[i].address].symbols)
        if (s->name == name && (!s->local || basename_of(s->file) == basename_of(file)))
          file_ok = true;
      if (file_ok) out.push_back(i);
    }
    return out;
  };
  for (const CompilerCall &c : info.calls)
    for (size_t from : lookup(c.caller, c.caller_file))
      for (size_t to : lookup(c.callee, c.callee_file)) p.functions[from].calls.push_back(to);
  for (StackFunction &f : p.functions) {
    std::sort(f.calls.begin(), f.calls.end());
    f.calls.erase(std::unique(f.calls.begin(), f.calls.end()), f.calls.end());
  }

  // The vector table: its reset entry starts the main path, each other entry is a handler.
  const uint32_t vt = vectors->value;
  const uint64_t vt_end = uint64_t(vt) + vectors->size;
  const uint8_t *table = bytes_at(vt, vectors->size);
  if (!table) return fail(error, "the vector table at " + hex(vt) + " is not in the image");
  std::set<size_t> handlers;
  for (uint32_t i = 1; i < vectors->size / 4; i++) {
    const uint32_t w = le32(table + 4 * i);
    if (w == 0) continue;
    auto it = index_of.find(w & ~1u);
    if (!(w & 1) || it == index_of.end()) {
      p.problems.push_back("vector " + std::to_string(i) + " (" + hex(w) +
                           ") is not a Thumb function of the image");
      continue;
    }
    if (i == 1)
      p.entries.push_back(it->second);
    else
      handlers.insert(it->second);
  }
  auto entry = index_of.find(elf.entry & ~1u);
  if (entry != index_of.end() &&
      std::find(p.entries.begin(), p.entries.end(), entry->second) == p.entries.end())
    p.entries.push_back(entry->second);
  if (p.entries.empty()) return fail(error, "no reset handler found in the vector table");
  p.handlers.assign(handlers.begin(), handlers.end());

  // Address-taken functions: a word holding a function's Thumb address anywhere in the image's
  // data or literals, the vector table left out (its handlers are roots, not call targets).
  std::set<size_t> taken;
  for (const ElfSegment &s : elf.segments) {
    if (s.type != kPtLoad) continue;
    for (uint32_t off = (4 - s.vaddr % 4) % 4; off + 4 <= s.data.size(); off += 4) {
      const uint32_t at = s.vaddr + off, w = le32(s.data.data() + off);
      if (!(w & 1) || (at >= vt && at < vt_end)) continue;
      auto it = index_of.find(w & ~1u);
      if (it != index_of.end()) taken.insert(it->second);
    }
  }
  p.address_taken.assign(taken.begin(), taken.end());

  if (chip == Chip::rp2040) {
    p.exception_frame = kBasicFrame + kAlignPad;
    p.frame_note = "the Cortex-M0+'s 32-byte frame and 4 bytes of alignment";
  } else {
    p.exception_frame = kFpFrame + kAlignPad;
    p.frame_note =
        "the Cortex-M33's 104-byte frame with FP state, counted even with the FPU unused as the "
        "boot ROM's code shares the thread, and 4 bytes of alignment";
  }
  return true;
}

// ---- The analysis

StackResult analyse_stack(const StackProgram &program, const StackRules &rules,
                          const std::string &rules_name) {
  StackResult result;
  if (program.entries.empty()) {
    result.lines.push_back({false, "stack: not analysed: no entry (reset handler) to start from"});
    return result;
  }
  const std::vector<StackFunction> &fs = program.functions;
  const size_t n = fs.size();
  std::vector<std::string> problems = program.problems;
  std::vector<CheckLine> notes;

  // Each function's frame (a declared one wins over a figure read from code) and successors.
  std::vector<uint32_t> frame(n), outside(n, 0);
  std::vector<bool> declared_frame(n, false);
  std::vector<std::vector<size_t>> next(n);
  std::vector<std::string> fallback;  // callers whose indirect calls went everywhere
  size_t declared_callers = 0, indirect_callers = 0;
  for (size_t i = 0; i < n; i++) {
    const StackFunction &f = fs[i];
    frame[i] = f.frame;
    for (const StackRules::Amount &a : rules.frames)
      if (function_matches(a.function, f)) {
        frame[i] = f.from_compiler ? std::max(frame[i], a.value) : a.value;
        declared_frame[i] = true;
      }
    next[i] = f.calls;
    if (f.indirect.empty()) continue;
    indirect_callers++;
    bool declared = false;
    for (const StackRules::Amount &a : rules.outside)
      if (function_matches(a.function, f)) {
        outside[i] = std::max(outside[i], a.value);
        declared = true;
      }
    for (const StackRules::Calls &c : rules.calls) {
      if (!function_matches(c.caller, f)) continue;
      declared = true;
      for (size_t t : program.address_taken)
        for (const std::string &pattern : c.targets)
          if (function_matches(pattern, fs[t])) next[i].push_back(t);
    }
    if (declared) {
      declared_callers++;
    } else {
      fallback.push_back(without_parameters(f.shown));
      next[i].insert(next[i].end(), program.address_taken.begin(), program.address_taken.end());
    }
    std::sort(next[i].begin(), next[i].end());
    next[i].erase(std::unique(next[i].begin(), next[i].end()), next[i].end());
  }

  // Strongly connected components (Tarjan's), over what the entries and handlers reach. They come
  // out callees first, so each one's cost can use its callees' costs at once.
  std::vector<int> index(n, -1), low(n, 0), comp(n, -1);
  std::vector<bool> on_stack(n, false);
  std::vector<size_t> stack;
  std::vector<std::vector<size_t>> comps;
  int counter = 0;
  std::function<void(size_t)> visit = [&](size_t v) {
    index[v] = low[v] = counter++;
    stack.push_back(v);
    on_stack[v] = true;
    for (size_t w : next[v]) {
      if (index[w] < 0) {
        visit(w);
        low[v] = std::min(low[v], low[w]);
      } else if (on_stack[w]) {
        low[v] = std::min(low[v], index[w]);
      }
    }
    if (low[v] == index[v]) {
      std::vector<size_t> c;
      size_t w;
      do {
        w = stack.back();
        stack.pop_back();
        on_stack[w] = false;
        comp[w] = int(comps.size());
        c.push_back(w);
      } while (w != v);
      comps.push_back(c);
    }
  };
  std::vector<size_t> roots = program.entries;
  roots.insert(roots.end(), program.handlers.begin(), program.handlers.end());
  for (size_t r : roots)
    if (index[r] < 0) visit(r);

  // Cost of a component: its frames (times the declared bound when it recurses), plus the deepest
  // of what it calls outside itself or of the code outside the image it calls.
  // 64 bits: a declared bound times a frame cannot wrap round to a small figure.
  std::vector<uint64_t> cost(comps.size(), 0);
  std::vector<uint32_t> times(comps.size(), 1);
  std::vector<int> best_next(comps.size(), -1);
  size_t from_code = 0, reached = 0;
  std::vector<std::string> dynamic, above;
  for (size_t c = 0; c < comps.size(); c++) {
    const std::vector<size_t> &members = comps[c];
    bool cycle = members.size() > 1;
    for (size_t v : members)
      for (size_t w : next[v]) cycle = cycle || w == v;
    if (cycle) {
      uint32_t bound = 0;
      bool all = true;
      for (size_t v : members) {
        uint32_t b = 0;
        for (const StackRules::Amount &a : rules.recursion)
          if (function_matches(a.function, fs[v])) b = std::max(b, a.value);
        all = all && b > 0;
        bound = std::max(bound, b);
      }
      std::string names;
      for (size_t k = members.size(); k-- > 0;)
        names += (names.empty() ? "" : " -> ") + without_parameters(fs[members[k]].shown);
      if (!all)
        problems.push_back("recursion with no declared bound: " + names +
                           (members.size() > 1 ? " -> (again)" : " -> (itself)") +
                           "; declare \"recursion FUNCTION TIMES\" in " + rules_name);
      times[c] = all ? bound : 1;
    }
    uint64_t own = 0, deepest = 0;
    int best = -1;
    for (size_t v : members) {
      reached++;
      if (!fs[v].from_compiler && !declared_frame[v]) from_code++;
      if (fs[v].from_compiler && fs[v].code_frame > fs[v].compiler_frame)
        above.push_back(without_parameters(fs[v].shown) + " " +
                        std::to_string(fs[v].compiler_frame) + " -> " +
                        std::to_string(fs[v].code_frame));
      if (fs[v].dynamic && !declared_frame[v]) dynamic.push_back(without_parameters(fs[v].shown));
      own += frame[v];
      deepest = std::max<uint64_t>(deepest, outside[v]);
      for (size_t w : next[v])
        if (comp[w] != int(c) && (best < 0 || cost[comp[w]] > cost[best])) best = comp[w];
    }
    // The deepest callee, unless code outside the image is deeper still.
    if (best >= 0 && cost[best] >= deepest) {
      best_next[c] = best;
      deepest = cost[best];
    }
    cost[c] = own * times[c] + deepest;
  }
  for (const std::string &d : dynamic)
    problems.push_back(d + " lowers the stack by an amount known only at run time; declare " +
                       "\"frame FUNCTION BYTES\" in " + rules_name);

  // The main path: the deepest entry. Then each handler on top, with the core's frame.
  size_t main_root = program.entries.front();
  for (size_t e : program.entries)
    if (cost[comp[e]] > cost[comp[main_root]]) main_root = e;
  result.main_path = cost[comp[main_root]];
  uint64_t handlers_total = 0;
  for (size_t h : program.handlers) handlers_total += program.exception_frame + cost[comp[h]];
  result.worst = result.main_path + handlers_total;
  const uint32_t allowed = program.stack_size / 2;
  result.ok = problems.empty() && result.worst <= allowed && program.stack_size > 0;

  // The report.
  auto pct = [](uint64_t a, uint32_t b) { return b ? std::to_string(a * 100 / b) : "?"; };
  std::vector<CheckLine> &out = result.lines;
  out.push_back({result.ok, "stack: worst case " + std::to_string(result.worst) + " bytes of the " +
                                std::to_string(program.stack_size) + "-byte stack (" +
                                pct(result.worst, program.stack_size) + "%), " +
                                (result.worst <= allowed ? "within" : "MORE than") +
                                " the half allowed (" + std::to_string(allowed) + ")"});
  for (const std::string &pr : problems) out.push_back({false, "stack: " + pr});
  out.push_back({true, "stack: main path " + std::to_string(result.main_path) + " bytes from " +
                           without_parameters(fs[main_root].shown) + "; " +
                           std::to_string(program.handlers.size()) + " exception handler" +
                           (program.handlers.size() == 1 ? "" : "s") + " on top, " +
                           std::to_string(handlers_total) + " bytes with " +
                           std::to_string(program.exception_frame) + " per entry (" +
                           program.frame_note + ")"});

  out.push_back({true, "stack:    bytes   total  function (* figure read from the code)"});
  uint64_t total = 0;
  size_t shown = 0;
  auto show_chain = [&](size_t root) {
    for (int c = comp[root]; c >= 0; c = best_next[c]) {
      const std::vector<size_t> &members = comps[c];
      for (size_t k = members.size(); k-- > 0;) {
        const size_t v = members[k];
        const uint64_t bytes = uint64_t(frame[v]) * times[c];
        total += bytes;
        if (shown++ < kPathShown) {
          char buf[40];
          snprintf(buf, sizeof buf, "stack: %8llu%8llu  %s", (unsigned long long)bytes,
                   (unsigned long long)total, fs[v].from_compiler || declared_frame[v] ? "" : "*");
          std::string line = buf + without_parameters(fs[v].shown);
          if (times[c] > 1) line += " (recursing, " + std::to_string(times[c]) + " times)";
          out.push_back({true, line});
        }
        if (root == main_root) result.path.push_back(fs[v].name);
      }
      uint32_t out_bytes = 0;
      for (size_t v : members) out_bytes = std::max(out_bytes, outside[v]);
      if (best_next[c] < 0 && out_bytes > 0) {
        total += out_bytes;
        char buf[40];
        snprintf(buf, sizeof buf, "stack: %8u%8llu  ", out_bytes, (unsigned long long)total);
        out.push_back({true, std::string(buf) + "(outside the image, declared)"});
      }
    }
  };
  show_chain(main_root);
  for (size_t h : program.handlers) {
    total += program.exception_frame;
    char buf[40];
    snprintf(buf, sizeof buf, "stack: %8u%8llu  ", program.exception_frame,
             (unsigned long long)total);
    out.push_back({true, std::string(buf) + "(exception entry)"});
    show_chain(h);
  }
  if (shown > kPathShown)
    out.push_back({true, "stack: (" + std::to_string(shown - kPathShown) + " more lines)"});

  out.push_back({true, "stack: " + std::to_string(reached) + " functions reached, " +
                           std::to_string(from_code) +
                           " of them with no compiler figure, read from their code (C library, "
                           "libgcc, assembly)"});
  if (!above.empty()) {
    std::string text =
        "stack: the code pushes more than the compiler's figure (a variadic "
        "function's argument registers), the larger taken:";
    for (size_t i = 0; i < above.size() && i < 8; i++) text += (i ? ", " : " ") + above[i];
    if (above.size() > 8) text += ", ...";
    out.push_back({true, text});
  }
  std::string indirect = "stack: indirect calls in " + std::to_string(indirect_callers) +
                         " functions: " + std::to_string(declared_callers) + " declared in " +
                         rules_name + ", " + std::to_string(fallback.size()) +
                         " sent to every one of the " +
                         std::to_string(program.address_taken.size()) + " address-taken functions";
  for (size_t i = 0; i < fallback.size() && i < 8; i++) indirect += (i ? ", " : ": ") + fallback[i];
  if (fallback.size() > 8) indirect += ", ...";
  out.push_back({true, indirect});
  return result;
}

}  // namespace zebimg
