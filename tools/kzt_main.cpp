// kzt: the module tool. Looks at, checks, renders, compiles and decompiles modules.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/kzt_common.h"

namespace {

#ifndef KZT_HAVE_ANALYSIS
#if defined(_WIN32)
// The measuring libraries are not cross-built for Windows.
constexpr const char* kNotBuiltSummary = "(not available on Windows: use the Linux kzt)";
int NotBuilt(int, char** argv) {
  std::fprintf(stderr, "kzt %s: not available on Windows; the Linux kzt measures and reports\n", argv[0]);
  return kzt::tool::kExitFailure;
}
#else
constexpr const char* kNotBuiltSummary = "(not built: needs libebur128-dev, libfftw3-dev, libpng-dev)";
int NotBuilt(int, char** argv) {
  std::fprintf(stderr,
               "kzt %s: this kzt was built without the measuring libraries; install libebur128-dev,\n"
               "libfftw3-dev and libpng-dev and build again\n",
               argv[0]);
  return kzt::tool::kExitFailure;
}
#endif
#endif

struct Command {
  const char* name;
  int (*run)(int, char**);
  const char* summary;
};

constexpr Command kCommands[] = {
    {"info", kzt::tool::InfoCommand, "show a module's header, machines, order, connections"},
    {"validate", kzt::tool::ValidateCommand, "check a module against every rule of the format"},
    {"render", kzt::tool::RenderCommand, "render a module (or a song source) to a WAV file"},
    {"compile", kzt::tool::CompileCommand, "compile a song source into a module"},
    {"decompile", kzt::tool::DecompileCommand, "write a song source for a module"},
#ifdef KZT_WITH_PLAY
    {"play", kzt::tool::PlayCommand, "play a module (or a song source) live, from any bar, in a loop"},
#endif
    {"web", kzt::tool::WebCommand, "write one HTML page that plays (and with --edit edits) the song in a browser"},
    {"graph", kzt::tool::GraphCommand, "print the routing graph in Graphviz DOT"},
#ifdef KZT_HAVE_ANALYSIS
    {"report", kzt::tool::ReportCommand, "write one HTML page: routing, arrangement, levels, spectrum, loudness"},
    {"measure", kzt::tool::MeasureCommand, "loudness, peaks, bands and stereo figures of a song or WAV"},
#else
    {"report", NotBuilt, kNotBuiltSummary},
    {"measure", NotBuilt, kNotBuiltSummary},
#endif
};

void PrintUsage(std::FILE* out) {
  std::fprintf(out, "usage: kzt COMMAND [OPTIONS] ...\n\ncommands:\n");
  for (const Command& c : kCommands) std::fprintf(out, "  %-10s %s\n", c.name, c.summary);
  std::fprintf(out, "\n'kzt COMMAND --help' describes a command.\n");
}

bool standardOutputIsTerminal = false;

// Every command's standard output is checked here, once it has ended: the
// last buffered bytes are flushed and the stream closed, and a failure at any
// point (a full disk, /dev/full, a closed pipe) turns success into status 1
// with one line. A command that failed already has said why.
int FinishStandardOutput(const char* command, int status) {
  // play's standard output on a terminal is its status line, not output: a
  // closed terminal stops it like a key, with status 0.
  if (!std::strcmp(command, "play") && standardOutputIsTerminal) return status;
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  int reason = errno;
  const bool failedEarlier = std::ferror(stdout) != 0;
  errno = 0;
  const bool closed = std::fclose(stdout) == 0;
  if (flushed && closed && !failedEarlier) return status;
  if (flushed && !closed) reason = errno;
  if (status != kzt::tool::kExitOk) return status;
  std::fprintf(stderr, "kzt %s: cannot write standard output: %s\n", command,
               reason != 0 ? std::strerror(reason) : "a write failed");
  return kzt::tool::kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
  standardOutputIsTerminal = isatty(STDOUT_FILENO) != 0;
  if (argc < 2) {
    PrintUsage(stderr);
    return kzt::tool::kExitUsage;
  }
  if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "help")) {
    PrintUsage(stdout);
    return FinishStandardOutput("help", kzt::tool::kExitOk);
  }
  for (const Command& c : kCommands) {
    if (!std::strcmp(argv[1], c.name)) return FinishStandardOutput(c.name, c.run(argc - 1, argv + 1));
  }
  std::fprintf(stderr, "kzt: unknown command '%s'\n", argv[1]);
  PrintUsage(stderr);
  return kzt::tool::kExitUsage;
}
