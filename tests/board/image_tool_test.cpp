// The zeb-image command line as the board build runs it: usage errors, the uf2/check/crc/info
// commands on files, and no output left behind when a command fails.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "tests/board/image_fixture.h"
#include "tests/tool_process.h"
#include "tools/zeb-image/crc32.h"

namespace {

using namespace zebimg;
using zebtest::run_tool;

class ImageTool : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zeb-image-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string put(const std::string &name, const Bytes &data) {
    std::ofstream(dir + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
    return dir + "/" + name;
  }
  zebtest::ToolRun run(const std::vector<std::string> &args) {
    return run_tool("zeb-image", args, "", dir);
  }
  std::string dir;
};

TEST_F(ImageTool, UsageErrorsExitWithStatus2) {
  const struct {
    std::vector<std::string> args;
    const char *message;
  } cases[] = {
      {{}, "no command given"},
      {{"convert", "a", "b"}, "unknown command 'convert'"},
      {{"uf2", "a.bin", "a.uf2"}, "uf2 needs --chip"},
      {{"uf2", "--chip", "rp2060", "a.bin", "a.uf2"}, "got 'rp2060'"},
      {{"uf2", "--chip"}, "--chip needs rp2040 or rp2350"},
      {{"uf2", "--chip", "rp2040", "--force", "a.bin", "a.uf2"}, "unknown option '--force'"},
      {{"check", "--chip", "rp2350", "a.elf"}, "check takes 2 files, got 1"},
      {{"crc", "--chip", "rp2350", "a.bin", "b.bin"}, "crc is for the rp2040 boot block only"},
      {{"info", "--chip", "rp2040", "a.uf2"}, "info takes no --chip"},
      {{"check", "--chip", "rp2350", "--stack-rules", "r.txt", "a.elf", "a.uf2"},
       "--stack-rules needs --stack-info"},
      {{"uf2", "--chip", "rp2350", "--stack-info", "d", "a.bin", "a.uf2"},
       "--stack-info and --stack-rules are for check only"},
      {{"check", "--chip", "rp2350", "a.elf", "a.uf2", "--stack-info"},
       "--stack-info needs a directory"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    const zebtest::ToolRun r = run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("usage:"), std::string::npos);
  }
  const zebtest::ToolRun help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("zeb-image check --chip"), std::string::npos);
}

TEST_F(ImageTool, WritesChecksAndDescribesAnImage) {
  const Bytes image = imagetest::good_image(Chip::rp2350);
  const std::string bin = put("zeb.bin", image), elf = put("zeb.elf", imagetest::elf_of(image));
  const std::string uf2 = dir + "/zeb.uf2";
  ASSERT_EQ(run({"uf2", "--chip", "rp2350", bin, uf2}).status, 0);

  zebtest::ToolRun r = run({"check", "--chip", "rp2350", elf, uf2});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ok " + uf2 + ": uf2: 4 blocks"), std::string::npos) << r.out;

  r = run({"check", "--chip", "rp2040", elf, uf2});  // the other chip's checks
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("FAIL " + uf2 + ": uf2: block at offset 0x0"), std::string::npos) << r.out;

  // The stack analysis asked for, with no call-graph files under the directory: its line fails.
  std::filesystem::create_directory(dir + "/objects");
  r = run({"check", "--chip", "rp2350", "--stack-info", dir + "/objects", elf, uf2});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("FAIL stack: no call-graph files (.ci)"), std::string::npos) << r.out;

  r = run({"info", uf2});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("family rp2350-arm-s (0xe48bff59): 4 blocks"), std::string::npos) << r.out;
}

TEST_F(ImageTool, CrcPatchesTheBootBlock) {
  Bytes image = imagetest::good_image(Chip::rp2040);
  image[252] ^= 0xff;
  const std::string in = put("raw.bin", image), out = dir + "/patched.bin";
  ASSERT_EQ(run({"crc", "--chip", "rp2040", in, out}).status, 0);
  const std::string patched = zebtest::slurp(out);
  ASSERT_EQ(patched.size(), image.size());
  patch_boot2_crc(image);
  EXPECT_EQ(patched, std::string(image.begin(), image.end()));
}

TEST_F(ImageTool, FailuresNameTheFileAndLeaveNoOutput) {
  const std::string empty = put("empty.bin", {}), missing = dir + "/missing.bin";
  const std::string out = dir + "/out.uf2";
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"uf2", "--chip", "rp2040", empty, out}, empty + ": the image is empty"},
      {{"uf2", "--chip", "rp2040", missing, out}, missing + ": No such file"},
      {{"crc", "--chip", "rp2040", empty, out}, empty + ": 0 bytes, shorter than the 256-byte"},
      {{"uf2", "--chip", "rp2040", put("x.bin", {1}), dir + "/no/such/dir.uf2"}, "dir.uf2.tmp: "},
      {{"check", "--chip", "rp2040", "--stack-info", dir, "--stack-rules", missing, empty, empty},
       missing + ": No such file"},
      {{"check", "--chip", "rp2040", "--stack-info", missing, empty, empty},
       missing + ": No such file"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    const zebtest::ToolRun r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_FALSE(std::filesystem::exists(out + ".tmp"));
  }
}

}  // namespace
