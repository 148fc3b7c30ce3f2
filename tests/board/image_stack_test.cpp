// zeb-image's worst-case stack analysis: the Thumb decoding of frames and calls, the compiler's
// call-graph files and the declarations read, the deepest path over small call graphs with
// indirect calls and recursion, and a whole tiny image through the check.
#include <gtest/gtest.h>

#include "tests/board/image_fixture.h"
#include "tools/zeb-image/check.h"
#include "tools/zeb-image/stack.h"

namespace {

using namespace zebimg;

Bytes thumb(const std::vector<uint16_t> &halfwords) {
  Bytes b;
  for (uint16_t h : halfwords) {
    b.push_back(uint8_t(h));
    b.push_back(uint8_t(h >> 8));
  }
  return b;
}

ThumbCode decode(const std::vector<uint16_t> &code, uint32_t at = 0x10000100,
                 const std::vector<std::pair<uint32_t, uint32_t>> &data = {}) {
  const Bytes b = thumb(code);
  return decode_thumb(b.data(), at, uint32_t(b.size()), data);
}

TEST(ImageStack, ThumbFramesAddUpEveryLowering) {
  const struct {
    const char *name;
    std::vector<uint16_t> code;
    uint32_t bytes;
  } cases[] = {
      {"push {r4-r7, lr}", {0xb5f0}, 20},
      {"push {r4, lr}; sub sp, #16", {0xb510, 0xb084}, 24},
      {"push.w {r4-r11, lr}", {0xe92d, 0x4ff0}, 36},
      {"str.w lr, [sp, #-4]!", {0xf84d, 0xed04}, 4},
      {"sub.w sp, sp, #256", {0xf5ad, 0x7d80}, 256},
      {"subw sp, sp, #291", {0xf2ad, 0x1d23}, 291},
      {"vpush {d8, d9}", {0xed2d, 0x8b04}, 16},
      {"add sp, #16 and pop raise it: not counted", {0xb004, 0xbd10}, 0},
      // A large frame on the Cortex-M0+: a negative literal added to SP.
      {"ldr r3, =-1024; add sp, r3", {0x4b00, 0x449d, 0xfc00, 0xffff}, 1024},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const ThumbCode t = decode(c.code);
    EXPECT_EQ(t.stack_bytes, c.bytes);
    EXPECT_FALSE(t.dynamic);
  }
  // SP lowered by a register whose value the code does not show.
  EXPECT_TRUE(decode({0x449d}).dynamic);
  EXPECT_TRUE(decode({0xebad, 0x0d03}).dynamic);
}

TEST(ImageStack, ThumbCallsBranchesAndIndirectCalls) {
  // BL forward and backward (encodings as the GNU assembler writes them).
  ThumbCode t = decode({0xf001, 0xfddb, 0xf7ff, 0xffc9}, 0x100001d6);
  EXPECT_EQ(t.calls, (std::vector<uint32_t>{0x10001d90, 0x10000170}));
  EXPECT_TRUE(t.branches.empty());

  // b.n inside the function is a loop, outside it a tail call.
  t = decode({0xe7fe, 0xe001, 0x4770}, 0x10000200);
  EXPECT_EQ(t.branches, (std::vector<uint32_t>{0x10000208}));

  // blx r3 and bx r3 call or jump through a register; bx lr and a bx of the register just
  // popped (a variadic return on the Cortex-M0+) return.
  t = decode({0x4798, 0x4718, 0x4770, 0xbc08, 0x4718}, 0x10000300);
  EXPECT_EQ(t.indirect, (std::vector<uint32_t>{0x10000300, 0x10000302}));

  // A literal pool ($d) that happens to look like blx r3 is not code.
  t = decode({0x4770, 0x4798, 0x4798}, 0x10000400, {{0x10000402, 0x10000406}});
  EXPECT_TRUE(t.indirect.empty());
}

// Addresses come from the image: code and data ranges that end at the top of the address space
// are read to their last byte and no further (a 32-bit end wraps round to before the start).
TEST(ImageStack, ThumbCodeAtTheTopOfTheAddressSpace) {
  EXPECT_EQ(decode({0xb510, 0xbd10}, 0xfffffffc).stack_bytes, 8u);  // push {r4, lr}; pop
  // A literal pool up to the last address: nothing after it is code.
  const ThumbCode t = decode({0xb510, 0xb510, 0xb510, 0xb510, 0xb510, 0xb510, 0xb510}, 0xfffffff0,
                             {{0xfffffff0, 0xffffffff}});
  EXPECT_EQ(t.stack_bytes, 0u);
  EXPECT_TRUE(t.calls.empty() && t.branches.empty());
}

TEST(ImageStack, CallGraphFilesGiveFramesAndDirectCalls) {
  const std::string ci =
      "graph: { title: \"/src/a.cpp\"\n"
      "node: { title: \"/src/a.cpp:_ZL6helperi\" label: \"int helper(int)\\n/src/a.cpp:2:12\\n"
      "40 bytes (static)\" }\n"
      "node: { title: \"_Z1fv\" label: \"void f()\\n/src/a.cpp:3:5\\n8 bytes (static)\" }\n"
      "node: { title: \"_Z1gi\" label: \"void g(int)\\n/src/a.cpp:4:5\\n24 bytes "
      "(dynamic,bounded)\" }\n"
      "node: { title: \"_Z1hi\" label: \"void h(int)\\n/src/a.cpp:5:5\\n16 bytes (dynamic)\" }\n"
      "node: { title: \"strcpy\" label: \"char* strcpy(char*, const char*)\\n/x/string.h:38:8\" "
      "shape : ellipse }\n"
      "edge: { sourcename: \"_Z1fv\" targetname: \"/src/a.cpp:_ZL6helperi\" label: \"a:3\" }\n"
      "edge: { sourcename: \"_Z1fv\" targetname: \"__indirect_call\" label: \"a:3\" }\n"
      "edge: { sourcename: \"_Z1fv\" targetname: \"strcpy\" }\n"
      "}\n";
  CompilerInfo info;
  std::string error;
  ASSERT_TRUE(parse_callgraph_info(ci, "a.ci", &info, &error)) << error;
  ASSERT_EQ(info.frames.size(), 4u);  // strcpy is defined elsewhere: no figure here
  EXPECT_EQ(info.frames["_ZL6helperi"][0].bytes, 40u);
  EXPECT_EQ(info.frames["_ZL6helperi"][0].file, "/src/a.cpp");
  EXPECT_TRUE(info.frames["_Z1fv"][0].file.empty());
  EXPECT_TRUE(info.frames["_Z1gi"][0].dynamic && info.frames["_Z1gi"][0].bounded);
  EXPECT_TRUE(info.frames["_Z1hi"][0].dynamic && !info.frames["_Z1hi"][0].bounded);
  ASSERT_EQ(info.calls.size(), 2u);  // the indirect call is read from the code instead
  EXPECT_EQ(info.calls[0].callee, "_ZL6helperi");
  EXPECT_EQ(info.calls[0].callee_file, "/src/a.cpp");
  EXPECT_EQ(info.calls[1].callee, "strcpy");

  EXPECT_FALSE(parse_callgraph_info("graph: {\nnode: { title: \"x\" }\n", "b.ci", &info, &error));
  EXPECT_EQ(error, "b.ci:2: a node without a quoted title and label");
}

TEST(ImageStack, DeclarationsAreReadOrRefusedWithTheLine) {
  StackRules rules;
  std::string error;
  ASSERT_TRUE(
      parse_stack_rules("# comment\n"
                        "calls Print::* \"*::write(unsigned char)\" f  # why\n"
                        "outside *rom_func 512\n"
                        "recursion walk 3\n"
                        "frame asm_helper 24\n",
                        "rules.txt", &rules, &error))
      << error;
  ASSERT_EQ(rules.calls.size(), 1u);
  EXPECT_EQ(rules.calls[0].targets, (std::vector<std::string>{"*::write(unsigned char)", "f"}));
  EXPECT_EQ(rules.outside[0].value, 512u);
  EXPECT_EQ(rules.recursion[0].function, "walk");
  EXPECT_EQ(rules.frames[0].value, 24u);

  const struct {
    const char *text, *error;
  } bad[] = {
      {"call f g\n", "rules.txt:1: unknown declaration 'call'"},
      {"\ncalls f\n", "rules.txt:2: calls needs a caller and at least one target"},
      {"outside f lots\n", "rules.txt:1: outside needs a function and a byte count"},
      {"recursion f 0\n", "rules.txt:1: recursion needs a function and a count of at least 1"},
      {"calls f \"g(int\n", "rules.txt:1: a quote left open"},
  };
  for (const auto &b : bad) {
    SCOPED_TRACE(b.text);
    StackRules r;
    EXPECT_FALSE(parse_stack_rules(b.text, "rules.txt", &r, &error));
    EXPECT_EQ(error.rfind(b.error, 0), 0u) << error;
  }
}

TEST(ImageStack, NamesMatchWithOrWithoutParameters) {
  EXPECT_EQ(demangle("_ZN9SerialUSB5writeEh"), "SerialUSB::write(unsigned char)");
  EXPECT_EQ(demangle("memcpy"), "memcpy");
  EXPECT_EQ(without_parameters("SerialUSB::write(unsigned char)"), "SerialUSB::write");
  EXPECT_EQ(without_parameters("(anonymous namespace)::emit(int (*)(int), ...) [clone .isra.0]"),
            "(anonymous namespace)::emit");
  EXPECT_EQ(without_parameters("File::available() const"), "File::available");
  EXPECT_EQ(without_parameters("fault_handler"), "fault_handler");
  EXPECT_TRUE(glob_match("*::flash_op", "(anonymous namespace)::flash_op"));
  EXPECT_FALSE(glob_match("*::flash_op", "(anonymous namespace)::rom_flash_op"));
  EXPECT_TRUE(glob_match("__s*puts_r", "__ssputs_r"));
  EXPECT_TRUE(glob_match("f?", "fg"));
  EXPECT_FALSE(glob_match("f?", "f"));
}

// A small program: reset -> main -> {a, b -> c}; one exception handler h. Indices in order.
enum { kReset, kMain, kA, kB, kC, kH, kX, kCount };

StackProgram small_program() {
  StackProgram p;
  const struct {
    const char *name;
    uint32_t frame;
    std::vector<size_t> calls;
  } fs[kCount] = {
      {"reset", 8, {kMain}}, {"main", 16, {kA, kB}}, {"a", 100, {}}, {"b", 40, {kC}},
      {"c", 200, {}},        {"h", 24, {}},          {"x", 500, {}},
  };
  for (const auto &f : fs) {
    StackFunction sf;
    sf.name = sf.shown = f.name;
    sf.frame = sf.compiler_frame = sf.code_frame = f.frame;
    sf.from_compiler = true;
    sf.calls = f.calls;
    p.functions.push_back(sf);
  }
  p.entries = {kReset};
  p.handlers = {kH};
  p.address_taken = {kA, kX};
  p.stack_size = 1024;
  p.exception_frame = 36;
  p.frame_note = "test";
  return p;
}

StackRules rules_of(const std::string &text) {
  StackRules r;
  std::string error;
  EXPECT_TRUE(parse_stack_rules(text, "rules", &r, &error)) << error;
  return r;
}

std::string failures(const StackResult &r) {
  std::string all;
  for (const CheckLine &l : r.lines)
    if (!l.ok) all += l.text + "\n";
  return all;
}

TEST(ImageStack, DeepestPathWithTheHandlerOnTop) {
  StackProgram p = small_program();
  StackResult r = analyse_stack(p, {}, "rules");
  EXPECT_EQ(r.main_path, 8u + 16 + 40 + 200);
  EXPECT_EQ(r.worst, r.main_path + 36 + 24);
  EXPECT_EQ(r.path, (std::vector<std::string>{"reset", "main", "b", "c"}));
  EXPECT_TRUE(r.ok) << failures(r);
  ASSERT_FALSE(r.lines.empty());
  EXPECT_EQ(r.lines[0].text,
            "stack: worst case 324 bytes of the 1024-byte stack (31%), within the half allowed "
            "(512)");

  // More than half the stack fails, with the figures.
  p.stack_size = 640;
  r = analyse_stack(p, {}, "rules");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(failures(r),
            "stack: worst case 324 bytes of the 640-byte stack (50%), MORE than the half allowed "
            "(320)\n");

  // A second entry (a debugger's start) that goes deeper is the main path.
  p = small_program();
  p.functions[kX].calls = {};
  p.entries.push_back(kX);
  r = analyse_stack(p, {}, "rules");
  EXPECT_EQ(r.main_path, 500u);
  EXPECT_EQ(r.path, (std::vector<std::string>{"x"}));
}

TEST(ImageStack, IndirectCallsGoWhereDeclaredElseToEveryAddressTakenFunction) {
  StackProgram p = small_program();
  p.functions[kMain].indirect = {0x10000110};
  // Undeclared: every address-taken function, x among them.
  StackResult r = analyse_stack(p, {}, "rules");
  EXPECT_EQ(r.main_path, 8u + 16 + 500);
  EXPECT_EQ(r.path.back(), "x");
  // Declared: only the address-taken functions named (b is not address-taken).
  r = analyse_stack(p, rules_of("calls main a b\n"), "rules");
  EXPECT_EQ(r.main_path, 8u + 16 + 40 + 200);
  // Into the boot ROM, with its declared need; deeper than b -> c here.
  r = analyse_stack(p, rules_of("outside main 300\n"), "rules");
  EXPECT_EQ(r.main_path, 8u + 16 + 300);
  EXPECT_EQ(r.path, (std::vector<std::string>{"reset", "main"}));
  EXPECT_TRUE(r.ok) << failures(r);
}

TEST(ImageStack, RecursionIsRefusedUnlessBounded) {
  StackProgram p = small_program();
  p.functions[kC].calls = {kB};  // b -> c -> b
  StackResult r = analyse_stack(p, {}, "rules");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(failures(r).find("recursion with no declared bound: b -> c -> (again)"),
            std::string::npos)
      << failures(r);

  // Bounded: each of b and c at most 3 times on the stack.
  p.stack_size = 4096;
  r = analyse_stack(p, rules_of("recursion b 3\nrecursion c 3\n"), "rules");
  EXPECT_TRUE(r.ok) << failures(r);
  EXPECT_EQ(r.main_path, 8u + 16 + 3 * (40 + 200));
  // A bound on only one of the cycle is not enough.
  r = analyse_stack(p, rules_of("recursion b 3\n"), "rules");
  EXPECT_FALSE(r.ok);

  p = small_program();
  p.functions[kA].calls = {kA};
  r = analyse_stack(p, {}, "rules");
  EXPECT_NE(failures(r).find("recursion with no declared bound: a -> (itself)"), std::string::npos)
      << failures(r);
}

TEST(ImageStack, FiguresReadFromCodeAreMarkedAndUnknownOnesRefused) {
  StackProgram p = small_program();
  p.functions[kC].from_compiler = false;  // a C library function: figure read from its code
  StackResult r = analyse_stack(p, {}, "rules");
  EXPECT_TRUE(r.ok);
  bool marked = false, counted = false;
  for (const CheckLine &l : r.lines) {
    marked = marked || (l.text.find("*c") != std::string::npos);
    counted = counted || l.text.find("6 functions reached, 1 of them with no compiler figure") !=
                             std::string::npos;
  }
  EXPECT_TRUE(marked && counted);

  // SP lowered by a run-time amount: refused until its frame is declared.
  p.functions[kC].dynamic = true;
  p.stack_size = 4096;
  r = analyse_stack(p, {}, "rules");
  EXPECT_NE(failures(r).find("c lowers the stack by an amount known only at run time"),
            std::string::npos);
  r = analyse_stack(p, rules_of("frame c 600\n"), "rules");
  EXPECT_TRUE(r.ok) << failures(r);
  EXPECT_EQ(r.main_path, 8u + 16 + 40 + 600);
}

// A whole image for the Cortex-M0+: the vector table, four functions and a literal pool, and the
// compiler's figure for main only.
TEST(ImageStack, TinyImageThroughTheCheck) {
  using imagetest::SymbolLayout;
  Bytes flash = imagetest::good_image(Chip::rp2040, 0x200);
  imagetest::put_words(&flash, 0x100, {0x20000400, 0x10000141, 0x10000171});  // sp, reset, h
  auto code = [&](uint32_t addr, const std::vector<uint16_t> &hw) {
    const Bytes b = thumb(hw);
    std::copy(b.begin(), b.end(), flash.begin() + (addr - kFlashBase));
  };
  code(0x10000140, {0xb510, 0xf000, 0xf801, 0xbd10});  // reset: push {r4, lr}; bl main
  code(0x10000148, {0xb500, 0xf000, 0xf807, 0x4b01, 0x4798, 0xbd00, 0x0181, 0x1000});
  // main: push {lr}; bl work; ldr r3, =taken; blx r3; pop {pc}; .word taken
  code(0x1000015c, {0xb5f0, 0xb08a, 0xbdf0});  // work: push {r4-r7, lr}; sub sp, #40 (60)
  code(0x10000170, {0xb500, 0xbd00});          // h: push {lr}
  code(0x10000180, {0xb510, 0xbd10});          // taken: push {r4, lr}

  const uint8_t kFunc = 0x12, kObject = 0x11, kLocalNone = 0x00;
  imagetest::ElfLayout layout;
  layout.segments.push_back({kFlashBase, kFlashBase, flash});
  auto elf_with_stack = [&](uint32_t stack_size) {
    layout.more_symbols = {
        {"$d", 0x10000154, 0, kLocalNone},       {"$t", 0x1000015c, 0, kLocalNone},
        {"reset_handler", 0x10000141, 8, kFunc}, {"main", 0x10000149, 16, kFunc},
        {"work", 0x1000015d, 6, kFunc},          {"h", 0x10000171, 4, kFunc},
        {"taken", 0x10000181, 4, kFunc},         {"__vectors", 0x10000100, 12, kObject},
        {"__stack_size", stack_size, 0, 0x10},
    };
    return imagetest::build_elf(layout);
  };
  StackInputs in;
  in.callgraph_files = {
      {"main.ci",
       "node: { title: \"main\" label: \"int main()\\nm.cpp:1:5\\n16 bytes (static)\" "
       "}\n"}};
  in.rules_name = "rules";

  // reset 8 + main 16 (the compiler's) + work 60 (read from its code; the indirect call reaches
  // taken, 8); then the exception entry 36 and h 4.
  std::vector<CheckLine> lines = check_stack(Chip::rp2040, elf_with_stack(256), in);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines[0].ok) << lines[0].text;
  EXPECT_EQ(lines[0].text,
            "stack: worst case 124 bytes of the 256-byte stack (48%), within the half allowed "
            "(128)");
  lines = check_stack(Chip::rp2040, elf_with_stack(240), in);
  EXPECT_FALSE(lines[0].ok);

  // Inputs missing or wrong: a failing line that says what.
  StackInputs none;
  EXPECT_NE(check_stack(Chip::rp2040, elf_with_stack(256), none)[0].text.find("-fcallgraph-info"),
            std::string::npos);
  layout.more_symbols.pop_back();  // no __stack_size
  lines = check_stack(Chip::rp2040, imagetest::build_elf(layout), in);
  EXPECT_EQ(lines[0].text, "stack: not analysed: the ELF has no __stack_size symbol");
  lines = check_stack(Chip::rp2040, Bytes(10, 0), in);
  EXPECT_FALSE(lines[0].ok);
}

}  // namespace
