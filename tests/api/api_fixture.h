#pragma once
// What the tests of the C library share: the files of the build and the
// source tree, the module tool's render as the reference, and engines that
// close themselves.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "kzt/kzt.h"

namespace kzt::apitest {

struct EngineCloser {
  void operator()(kzt_engine* engine) const { kzt_close(engine); }
};
using EnginePtr = std::unique_ptr<kzt_engine, EngineCloser>;

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline std::string ShippedModulePath() { return KZT_MODULE_FILE; }
inline std::string SourcePath(const std::string& relative) { return std::string(KZT_SOURCE_DIR) + "/" + relative; }

inline EnginePtr OpenModuleFile(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFile(path);
  kzt_engine* engine = nullptr;
  kzt_error error{};
  EXPECT_EQ(kzt_open_module(bytes.data(), bytes.size(), &engine, &error), KZT_OK) << error.message;
  return EnginePtr(engine);
}

inline EnginePtr OpenSongFile(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFile(path);
  kzt_engine* engine = nullptr;
  kzt_error error{};
  EXPECT_EQ(kzt_open_song(reinterpret_cast<const char*>(bytes.data()), bytes.size(), &engine, &error), KZT_OK)
      << error.message;
  return EnginePtr(engine);
}

// The samples `kzt render INPUT ARGS` writes, after the 44-byte header.
// A file name of this test process's own: ctest runs the cases as separate
// processes side by side, and a shared name let one read another's render.
inline std::string ProcessTempFile(const std::string& name) {
  return testing::TempDir() + std::to_string(getpid()) + "_" + name;
}

inline std::vector<int16_t> ToolRender(const std::string& input, const std::string& args) {
  const std::string out = ProcessTempFile("kzt_api_reference.wav");
  const std::string command = std::string(KZT_TOOL) + " render '" + input + "' -o '" + out + "' " + args;
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  const std::vector<uint8_t> wav = ReadFile(out);
  std::remove(out.c_str());
  std::vector<int16_t> samples(wav.size() > 44 ? (wav.size() - 44) / 2 : 0);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<int16_t>(wav[44 + 2 * i] | (wav[45 + 2 * i] << 8));
  }
  return samples;
}

}  // namespace kzt::apitest
