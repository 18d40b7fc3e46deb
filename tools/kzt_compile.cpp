// kzt compile SONG [-o MODULE] and kzt decompile MODULE [-o SONG].
#include <cstdio>
#include <string>
#include <vector>

#include "platform/atomic_output.h"
#include "tools/kzt_common.h"
#include "tools/kzt_options.h"
#include "song/compiler.h"
#include "song/decompiler.h"

namespace kzt::tool {
namespace {

constexpr char kCompileUsage[] =
    "usage: kzt compile SONG [-o MODULE]\n"
    "Compiles a song source into a module file. Every mistake is printed as\n"
    "'SONG:LINE:COLUMN: message'; then nothing is written.\n"
    "  -o MODULE   output file (default: SONG with its extension replaced by .kzt;\n"
    "              '-': standard output)\n"
    "Exit status: 0 compiled, 1 errors in the song or unreadable/unwritable file,\n"
    "2 usage error.\n";

constexpr char kDecompileUsage[] =
    "usage: kzt decompile MODULE [-o SONG]\n"
    "Writes a song source for a module; compiling it gives the module's bytes\n"
    "back exactly. Machines are named after their type and index (poly1, drum2,\n"
    "delay5, ...), as 'kzt render --solo' accepts them.\n"
    "  -o SONG   output file (default and '-': standard output)\n"
    "Exit status: 0 written, 1 invalid module or unreadable/unwritable file,\n"
    "2 usage error.\n";

// Parses "CMD INPUT [-o OUTPUT]"; returns CommandLine::kGoOn to go on, else
// the exit status.
int ParseInputOutput(int argc, char** argv, const char* usage, std::string* input, std::string* output) {
  // Both callers pass an empty `output` and treat one that is still empty as "no -o given", each
  // with its own default.
  return CommandLine(argv[0], usage, "input").Text("-o", output, "-o needs a file name").Parse(argc, argv, input);
}

// Writes `bytes` so that the file appears whole or not at all ("-":
// standard output).
bool WriteOutput(const char* command, const std::string& path, const void* bytes, size_t size) {
  AtomicOutput output;
  std::string error;
  // The first step that fails leaves its reason in `error` and skips the rest. Commit has to come
  // last: it is what lets the file appear, so it may run only after all bytes were written.
  if (!output.Open(path, &error) || !output.Write(bytes, size, &error) || !output.Commit(&error)) {
    // Runs whichever step failed, Open included.
    output.Abort();
    PrintWriteFailure(command, path, error);
    return false;
  }
  return true;
}

}  // namespace

bool CompileSongFile(const std::string& path, song::CompiledSong* compiled) {
  std::vector<uint8_t> text;
  std::string reason;
  // Passes the 64 MB limit for songs in place of the default 512 MB for modules.
  if (!ReadWholeFile(path, &text, &reason, kMaxSongBytes)) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), reason.c_str());
    return false;
  }
  std::vector<song::Diagnostic> errors;
  // The view carries its length because the buffer has no terminating zero. It points into `text`,
  // which must stay unchanged during the call.
  if (!song::CompileSong(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), compiled, &errors)) {
    PrintSongErrors(path, errors);
    return false;
  }
  return true;
}

int CompileCommand(int argc, char** argv) {
  std::string input, output;
  const int parsed = ParseInputOutput(argc, argv, kCompileUsage, &input, &output);
  // Any other value is already the exit status.
  if (parsed != CommandLine::kGoOn) return parsed;
  // "songs/a.txt" gives "songs/a.kzt"; a name without an extension gets ".kzt" appended.
  if (output.empty()) output = ReplaceExtension(input, ".kzt");
  song::CompiledSong compiled;
  // The whole song is compiled before the output is opened, so a song with errors leaves an
  // existing module file as it was.
  if (!CompileSongFile(input, &compiled)) return kExitFailure;
  return WriteOutput("compile", output, compiled.module.data(), compiled.module.size()) ? kExitOk : kExitFailure;
}

int DecompileCommand(int argc, char** argv) {
  std::string input, output;
  const int parsed = ParseInputOutput(argc, argv, kDecompileUsage, &input, &output);
  if (parsed != CommandLine::kGoOn) return parsed;
  std::vector<uint8_t> bytes;
  const int status = LoadModule(input, &bytes, kExitFailure);
  if (status != kExitOk) return status;
  const std::string text = song::DecompileModule(bytes.data(), bytes.size());
  // "-" also makes PrintWriteFailure speak of standard output instead of quoting an empty file
  // name.
  const std::string target = output.empty() ? std::string(1, '-') : output;  // standard output by default
  return WriteOutput("decompile", target, text.data(), text.size()) ? kExitOk : kExitFailure;
}

}  // namespace kzt::tool
