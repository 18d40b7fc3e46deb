// Output pinned by SHA-256: two hand-built modules that between them use every
// machine type and mode, rendered at block sizes 1, 300 and whole ticks
// (tests/stored_output_modules.h).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/stored_output_modules.h"
#include "tests/sha256_hex.h"
#include "tests/test_support.h"

namespace kzt {
namespace {

using test::StoredCase;

class StoredOutput : public testing::TestWithParam<StoredCase> {};

TEST_P(StoredOutput, MatchesTheStoredHash) {
  const StoredCase& c = GetParam();
  test::TestEngine t(c.module().Build());
  const std::vector<float> out = test::RenderTicks(t.engine, c.ticks, c.blockFrames);
  // A silent or broken fixture would pin nothing.
  float peak = 0.0f;
  for (float v : out) peak = std::fmax(peak, std::fabs(v));
  ASSERT_GT(peak, 0.01f);
  ASSERT_TRUE(std::isfinite(peak));
  EXPECT_EQ(test::Sha256Hex(out.data(), out.size() * sizeof(float)), c.floatSha256);
}

INSTANTIATE_TEST_SUITE_P(EveryMachineType, StoredOutput, testing::ValuesIn(test::kStoredCases),
                         [](const testing::TestParamInfo<StoredCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kzt
