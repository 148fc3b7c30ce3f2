// zeb-image: writes the board images' UF2 files, patches the RP2040 boot block CRC, and checks an
// ELF and UF2 pair before it goes to a board, the worst-case stack among the checks. Standard C++,
// the POSIX file calls and the C++ ABI's demangler that GCC and Clang both ship, so a board build
// can compile it with the host compiler in one command.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "check.h"
#include "crc32.h"
#include "file_io.h"
#include "uf2.h"

using namespace zebimg;

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

void usage(FILE *to) {
  fprintf(
      to,
      "usage: zeb-image uf2 --chip rp2040|rp2350 IN.bin OUT.uf2\n"
      "       zeb-image check --chip rp2040|rp2350 [--stack-info DIR [--stack-rules FILE]]\n"
      "                       IMAGE.elf IMAGE.uf2\n"
      "       zeb-image crc --chip rp2040 IN.bin OUT.bin\n"
      "       zeb-image info IMAGE.uf2\n"
      "  uf2    write IN.bin, the image as loaded at 0x10000000, as a UF2 file (on rp2350 with\n"
      "         the block that works around erratum RP2350-E10 first)\n"
      "  check  check the UF2 blocks, the UF2 against the ELF, the boot block CRC (rp2040) or\n"
      "         IMAGE_DEF (rp2350), the vector table and the symbols; one line per check,\n"
      "         exit status 0 only when all pass\n"
      "         --stack-info DIR: also the worst-case stack, from the compiler's call-graph\n"
      "           files (.ci, of -fcallgraph-info=su) under DIR and the image's code; fails\n"
      "           when the deepest path needs more than half of __stack_size\n"
      "         --stack-rules FILE: the declared indirect-call targets, code outside the\n"
      "           image, recursion bounds and frames (see docs/stack.md)\n"
      "  crc    write IN.bin with the CRC of its 256-byte boot block filled in\n"
      "  info   list a UF2 file's families, address ranges and block count\n");
}

int usage_error(const std::string &what) {
  fprintf(stderr, "zeb-image: %s\n", what.c_str());
  usage(stderr);
  return kExitUsage;
}

int failed(const std::string &what) {
  fprintf(stderr, "zeb-image: %s\n", what.c_str());
  return kExitFailed;
}

struct Args {
  std::string command;
  bool has_chip = false;
  Chip chip = Chip::rp2040;
  std::vector<std::string> files;
  std::string stack_info, stack_rules;
};

// Fills args from argv; returns an empty string, or what is wrong with the command line.
std::string parse(int argc, char **argv, Args *args) {
  if (argc < 2) return "no command given";
  args->command = argv[1];
  for (int i = 2; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--chip") {
      if (i + 1 >= argc) return "--chip needs rp2040 or rp2350";
      if (!parse_chip(argv[++i], &args->chip))
        return std::string("--chip needs rp2040 or rp2350, got '") + argv[i] + "'";
      args->has_chip = true;
    } else if (a == "--stack-info" || a == "--stack-rules") {
      if (i + 1 >= argc) return a + (a == "--stack-info" ? " needs a directory" : " needs a file");
      (a == "--stack-info" ? args->stack_info : args->stack_rules) = argv[++i];
    } else if (a.size() > 1 && a[0] == '-') {
      return "unknown option '" + a + "'";
    } else {
      args->files.push_back(a);
    }
  }
  return "";
}

int run_uf2(const Args &args) {
  Bytes image, out;
  std::string error;
  if (!read_file(args.files[0], &image, &error)) return failed(error);
  if (!write_uf2(args.chip, image, &out, &error)) return failed(args.files[0] + ": " + error);
  if (!write_file_atomic(args.files[1], out, &error)) return failed(error);
  return 0;
}

int run_crc(const Args &args) {
  Bytes image;
  std::string error;
  if (!read_file(args.files[0], &image, &error)) return failed(error);
  if (!patch_boot2_crc(image))
    return failed(args.files[0] + ": " + std::to_string(image.size()) +
                  " bytes, shorter than the 256-byte boot block");
  if (!write_file_atomic(args.files[1], image, &error)) return failed(error);
  return 0;
}

// The call-graph files under args.stack_info, in name order so that reports read the same, and
// the declarations of args.stack_rules.
bool read_stack_inputs(const Args &args, StackInputs *inputs, std::string *error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<std::string> paths;
  fs::recursive_directory_iterator it(args.stack_info, ec), end;
  if (ec) {
    *error = args.stack_info + ": " + ec.message();
    return false;
  }
  for (; it != end; it.increment(ec)) {
    if (ec) {
      *error = args.stack_info + ": " + ec.message();
      return false;
    }
    if (it->path().extension() == ".ci" && it->is_regular_file(ec)) paths.push_back(it->path());
  }
  std::sort(paths.begin(), paths.end());
  for (const std::string &p : paths) {
    Bytes b;
    if (!read_file(p, &b, error)) return false;
    inputs->callgraph_files.emplace_back(p, std::string(b.begin(), b.end()));
  }
  inputs->rules_name = args.stack_rules.empty() ? "the declarations" : args.stack_rules;
  if (!args.stack_rules.empty()) {
    Bytes b;
    if (!read_file(args.stack_rules, &b, error)) return false;
    inputs->rules_text.assign(b.begin(), b.end());
  }
  return true;
}

int run_check(const Args &args) {
  Bytes elf, uf2;
  std::string error;
  if (!read_file(args.files[0], &elf, &error) || !read_file(args.files[1], &uf2, &error))
    return failed(error);
  std::vector<CheckLine> lines = check_board_image(args.chip, elf, uf2);
  if (!args.stack_info.empty()) {
    StackInputs inputs;
    if (!read_stack_inputs(args, &inputs, &error)) return failed(error);
    for (const CheckLine &l : check_stack(args.chip, elf, inputs)) lines.push_back(l);
  }
  bool all_ok = true;
  for (const CheckLine &line : lines) {
    // Each line names the file its check read, so a failure points at the file to look at.
    const bool about_uf2 = line.text.rfind("uf2:", 0) == 0;
    const bool about_elf = line.text.rfind("elf:", 0) == 0 || line.text.rfind("symbols:", 0) == 0;
    const std::string file = about_uf2   ? args.files[1] + ": "
                             : about_elf ? args.files[0] + ": "
                                         : std::string();
    printf("%s %s%s\n", line.ok ? "ok" : "FAIL", file.c_str(), line.text.c_str());
    all_ok = all_ok && line.ok;
  }
  return all_ok ? 0 : kExitFailed;
}

int run_info(const Args &args) {
  Bytes uf2;
  std::string error;
  if (!read_file(args.files[0], &uf2, &error)) return failed(error);
  for (const std::string &line : uf2_info(uf2)) printf("%s\n", line.c_str());
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      usage(stdout);
      return 0;
    }
  }
  Args args;
  std::string wrong = parse(argc, argv, &args);
  if (!wrong.empty()) return usage_error(wrong);

  struct Command {
    const char *name;
    bool needs_chip;
    size_t files;
    int (*run)(const Args &);
  };
  static const Command kCommands[] = {
      {"uf2", true, 2, run_uf2},
      {"check", true, 2, run_check},
      {"crc", true, 2, run_crc},
      {"info", false, 1, run_info},
  };
  for (const Command &c : kCommands) {
    if (args.command != c.name) continue;
    if (c.needs_chip && !args.has_chip) return usage_error(args.command + " needs --chip");
    if (!c.needs_chip && args.has_chip) return usage_error(args.command + " takes no --chip");
    if ((!args.stack_info.empty() || !args.stack_rules.empty()) && args.command != "check")
      return usage_error("--stack-info and --stack-rules are for check only");
    if (!args.stack_rules.empty() && args.stack_info.empty())
      return usage_error("--stack-rules needs --stack-info");
    if (args.command == "crc" && args.chip != Chip::rp2040)
      return usage_error("crc is for the rp2040 boot block only");
    if (args.files.size() != c.files)
      return usage_error(args.command + " takes " + std::to_string(c.files) + " file" +
                         (c.files > 1 ? "s" : "") + ", got " + std::to_string(args.files.size()));
    return c.run(args);
  }
  return usage_error("unknown command '" + args.command + "'");
}
