// renderer: synthesises the embedded song from its first tick to its last and
// writes it to "tovrik__orvanta.wav" in the working directory.
#include <cstdio>
#include <string>

#include "data/embedded_module.h"
#include "engine/engine.h"
#include "machines/registry.h"
#include "renderer/wav_writer.h"

namespace {
constexpr char kOutputName[] = "tovrik__orvanta.wav";

// Ends the console's current line, then reports the failure as one line.
int Fail(const std::string& reason) {
  std::printf("\n");
  std::fflush(stdout);
  std::fprintf(stderr, "renderer: cannot write \"%s\": %s\n", kOutputName, reason.c_str());
  return 1;
}
}  // namespace

int main() {
  std::printf("\n");
  std::printf(" ( KZT-Module -> WAV                  )\n");
  std::printf(" ( Standalone version                 )\n");
  std::printf(" ( Tovrik/QXL @ %11s, %8s )\n", __DATE__, __TIME__);
  std::printf("\n");

  static kzt::Engine engine;
  kzt::SetupEngine(engine, kzt::kEmbeddedModule, kzt::MachineClasses());
  std::printf(" Output file is ( %s )\n\n", kOutputName);

  kzt::AtomicOutput output;
  std::string error;
  if (!output.Open(kOutputName, &error)) return Fail(error);
  std::printf(" Rendering WAV [");
  for (int i = 0; i < 60; ++i) std::putchar('.');
  std::printf("]\r Rendering WAV [");
  std::fflush(stdout);

  const auto star = [](int) {
    std::putchar('*');
    std::fflush(stdout);
  };
  if (!kzt::RenderWav(engine, output, engine.SongLength, 0, star, &error) || !output.Commit(&error)) {
    output.Abort();
    return Fail(error);
  }
  std::printf("*\n\n");
  return 0;
}
