// Module validation and the kzt info / validate / render commands.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "data/embedded_module.h"
#include "engine/module_builder.h"
#include "engine/module_validate.h"
#include "tests/test_support.h"

namespace kzt {
namespace {

using test::BinaryPath;
using test::MakeTempDir;
using test::ReadFileBytes;
using test::RunProgram;
using test::SmallModule;
using test::WriteFileBytes;

TEST(ModuleValidation, ReportsEachBrokenRuleAtItsOffset) {
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> breakIt;
    size_t offset;
    const char* message;
  };
  const Case cases[] = {
      {"empty file", [](auto& m) { m.clear(); }, 0, "header runs past the end"},
      {"truncated header", [](auto& m) { m.resize(9); }, 0, "header runs past the end"},
      {"signature", [](auto& m) { m[2] = 'X'; }, 0, "signature"},
      {"zero BPM", [](auto& m) { m[4] = 0; }, 4, "BPM is 0"},
      {"zero TPB", [](auto& m) { m[5] = 0; }, 5, "TPB is 0"},
      {"slow tempo", [](auto& m) { m[4] = 1; m[5] = 29; }, 4, "at most 88200"},
      {"no machines", [](auto& m) { m[10] = 0; }, 10, "machine count is 0"},
      {"machine 0 not master", [](auto& m) { m[11] = 4; }, 11, "machine 0 has type 4"},
      {"second master", [](auto& m) { m[13] = 0; }, 13, "only machine 0 may be the master"},
      {"order entry too big", [](auto& m) { m[14] = 3; }, 14, "names machine 3"},
      {"order not ending in 0", [](auto& m) { m[16] = 2; }, 16, "does not end with machine 0"},
      {"connection source", [](auto& m) { m[18] = 7; }, 18, "has source 7"},
      {"connection destination", [](auto& m) { m[22] = 3; }, 22, "has destination 3"},
      {"master BPM entry 0", [](auto& m) { m[28] = 0; }, 28, "master track BPM entry 0 is 0"},
      {"master tempo too slow", [](auto& m) { m[28] = 60; }, 28, "more than twice the header's"},
      {"track count 11", [](auto& m) { m[35] = 11; }, 35, "track count 11"},
      {"truncated record", [](auto& m) { m.resize(m.size() - 1); }, 119, "pattern runs past the end"},
      {"row count too large", [](auto& m) { m[33] = 0xFF; m[34] = 0xFF; }, 36, "pattern runs past the end"},
      {"trailing bytes", [](auto& m) { m.push_back(0); }, 122, "1 bytes after the last machine record"},
  };
  const std::vector<uint8_t> valid = SmallModule();
  ASSERT_TRUE(ValidateModule(valid.data(), valid.size()).empty());
  ASSERT_EQ(valid.size(), 122u);
  for (const Case& c : cases) {
    std::vector<uint8_t> module = valid;
    c.breakIt(module);
    const auto problems = ValidateModule(module.data(), module.size());
    ASSERT_FALSE(problems.empty()) << c.name;
    bool found = false;
    for (const auto& p : problems) {
      if (p.offset == c.offset && p.message.find(c.message) != std::string::npos) found = true;
    }
    EXPECT_TRUE(found) << c.name << ": first problem at " << problems[0].offset << ": " << problems[0].message;
  }
}

TEST(ModuleValidation, AcceptsTheEmbeddedModuleAndUnusualButValidOnes) {
  EXPECT_TRUE(ValidateModule(kEmbeddedModule, kEmbeddedModuleSize).empty());
  ModuleBuilder b(30, 1, 0);  // 88 200 frames per tick, the slowest allowed
  b.AddMaster();
  b.AddEmpty(6);
  b.AddEmpty(200);
  b.AddMachine(kPolySynth, 0, 10);  // no rows, ten tracks
  b.AddMachine(kDrumSynth, 2, 5);
  b.SetOrder({4, 4, 3, 0, 0});  // not a permutation: allowed
  const std::vector<uint8_t> m = b.Build();
  const auto problems = ValidateModule(m.data(), m.size());
  EXPECT_TRUE(problems.empty()) << problems[0].message;
}

class ModuleTool : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir();
    valid_ = dir_ + "/song.kzt";
    WriteFileBytes(valid_, SmallModule());
  }
  test::CommandResult Kzt(std::vector<std::string> args) {
    args.insert(args.begin(), BinaryPath("kzt"));
    return RunProgram(args, dir_);
  }
  std::string dir_, valid_;
};

TEST_F(ModuleTool, UsageErrorsExitWithTwo) {
  const std::vector<std::vector<std::string>> calls = {
      {},
      {"frobnicate"},
      {"info"},
      {"validate", "a", "b"},
      {"render", valid_, "--bogus"},
      {"render", valid_, "--ticks"},
      {"render", valid_, "--ticks", "x"},
      {"render", valid_, "--block", "0"},
      {"render", valid_, "--block", "88201"},
      {"render", valid_, "-o"},
      {"info", "--verbose", valid_},
  };
  for (const auto& call : calls) {
    const auto result = Kzt(call);
    EXPECT_EQ(result.status, 2) << (call.empty() ? "(none)" : call[0]);
    EXPECT_NE(result.err.find("usage: kzt"), std::string::npos) << result.err;
  }
  for (const char* command : {"info", "validate", "render"}) {
    const auto result = Kzt({command, "--help"});
    EXPECT_EQ(result.status, 0) << command;
    EXPECT_NE(result.out.find(std::string("usage: kzt ") + command), std::string::npos);
  }
}

TEST_F(ModuleTool, ValidateReportsProblemsAndStatus) {
  auto result = Kzt({"validate", valid_});
  EXPECT_EQ(result.status, 0) << result.err;
  std::vector<uint8_t> broken = SmallModule();
  broken[35] = 11;
  WriteFileBytes(dir_ + "/broken.kzt", broken);
  result = Kzt({"validate", dir_ + "/broken.kzt"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, dir_ + "/broken.kzt: offset 35: machine 1 has track count 11 (at most 10)\n");
  result = Kzt({"validate", dir_ + "/missing.kzt"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, dir_ + "/missing.kzt: No such file or directory\n");
  result = Kzt({"validate", dir_});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, dir_ + ": is a directory\n");
}

TEST_F(ModuleTool, InfoDescribesTheModule) {
  const auto result = Kzt({"info", valid_});
  ASSERT_EQ(result.status, 0) << result.err;
  for (const char* expected : {"130 BPM, 9 ticks per beat, 2261 frames per tick", "PolySynth     2      4  19  0-65535",
                               "order        1 2 0", "1 -> 2    amount 255", "master track 1 entries",
                               "bytes read   122 of 122"}) {
    EXPECT_NE(result.out.find(expected), std::string::npos) << expected << "\n" << result.out;
  }
}

TEST_F(ModuleTool, RenderWritesTheSameBytesAsTheRenderer) {
  const std::string module = dir_ + "/embedded.kzt";
  WriteFileBytes(module, std::vector<uint8_t>(kEmbeddedModule, kEmbeddedModule + kEmbeddedModuleSize));
  ASSERT_EQ(Kzt({"render", module}).status, 0);  // default output: embedded.wav
  ASSERT_EQ(RunProgram({BinaryPath("renderer")}, dir_).status, 0);
  const auto fromTool = ReadFileBytes(dir_ + "/embedded.wav");
  ASSERT_EQ(fromTool.size(), 41095980u);
  EXPECT_TRUE(fromTool == ReadFileBytes(dir_ + "/tovrik__orvanta.wav"));
}

TEST_F(ModuleTool, RenderTicksAndOutputs) {
  auto result = Kzt({"render", valid_, "--ticks", "10", "--block", "300", "-o", "ten.wav"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(ReadFileBytes(dir_ + "/ten.wav").size(), 44u + 4u * 2261u * 10u);
  // A device is written in place and stays a device.
  result = Kzt({"render", valid_, "-o", "/dev/null"});
  EXPECT_EQ(result.status, 0) << result.err;
  struct stat info;
  ASSERT_EQ(stat("/dev/null", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
  result = Kzt({"render", valid_, "-o", "/dev/full"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "kzt render: cannot write \"/dev/full\": No space left on device\n");
  ASSERT_EQ(stat("/dev/full", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
}

TEST_F(ModuleTool, InvalidModuleNeverReachesTheEngine) {
  std::vector<uint8_t> broken = SmallModule();
  broken[18] = 9;  // connection source out of range: would index past the buffers
  WriteFileBytes(dir_ + "/broken.kzt", broken);
  const auto result = Kzt({"render", dir_ + "/broken.kzt"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("offset 18: connection 0 has source 9"), std::string::npos) << result.err;
  struct stat info;
  EXPECT_NE(stat((dir_ + "/broken.wav").c_str(), &info), 0);
}

}  // namespace
}  // namespace kzt
