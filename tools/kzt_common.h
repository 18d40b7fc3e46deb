#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/solo_mute.h"

namespace kzt::song {
struct CompiledSong;
struct Diagnostic;
}

namespace kzt::tool {

// Exit statuses of the module tool.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // invalid input, failed write
inline constexpr int kExitUsage = 2;    // unknown option, missing argument

// --threads: at most this many rendering threads; by default one per core.
inline constexpr int kMaxRenderThreads = 64;
int DefaultThreadsOption();

// The most bytes an input is read: the largest module the format can
// describe is about 451 MB; a song source is text, far below that.
inline constexpr long long kMaxModuleBytes = 512LL * 1024 * 1024;
inline constexpr long long kMaxSongBytes = 64LL * 1024 * 1024;

// Reads a whole file of at most `limit` bytes. On failure returns false with
// a reason ("No such file or directory", "is a directory", "file is too
// large (more than 64 MB)"). Reading stops as soon as the limit is passed,
// so an endless device or pipe is refused after `limit` bytes.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* reason,
                   long long limit = kMaxModuleBytes);

// At most this many mistakes of a song are printed, then
// "SONG: too many errors, stopping".
inline constexpr size_t kMostErrorsShown = 20;

// Prints the mistakes of the song source at `path` to stderr, one
// "SONG:LINE:COL: message" line each, at most kMostErrorsShown of them.
void PrintSongErrors(const std::string& path, const std::vector<song::Diagnostic>& errors);

// Reports an output that could not be written: `kzt CMD: cannot write
// "OUT": reason`, or `kzt CMD: cannot write standard output: reason` for "-".
void PrintWriteFailure(const char* command, const std::string& path, const std::string& reason);

// How many problems of an invalid module are printed.
enum class Report { kEveryProblem, kFirstProblem };

// Reads and validates a module file, printing problems to stderr as
// "PATH: offset N: message" (or "PATH: reason" when it cannot be read).
// Returns kExitOk, or the status to exit with: `ioStatus` when the file
// cannot be read, kExitFailure when it is invalid.
int LoadModule(const std::string& path, std::vector<uint8_t>* bytes, int ioStatus,
               Report report = Report::kFirstProblem);

// `path` with its extension (if its file name has one) replaced by
// `extension` (".wav").
std::string ReplaceExtension(const std::string& path, const char* extension);

// Parses a whole non-negative decimal number no larger than `max`.
bool ParseCount(const std::string& text, long long max, long long* value);

// Reads and compiles a song source, printing every error to stderr as
// "PATH:LINE:COL: message" (or "PATH: reason" when it cannot be read).
bool CompileSongFile(const std::string& path, song::CompiledSong* compiled);

// A module file starts with its signature; a song source is text.
bool LooksLikeSongSource(const std::vector<uint8_t>& bytes);

// Resolves a comma-separated list of machine indices and names; on failure
// `unknown` is the first item that names no machine.
bool ResolveMachines(const std::string& list, const std::vector<std::string>& names, std::vector<int>* indices,
                     std::string* unknown);

// The route mask of --solo and --mute (engine/solo_mute.h).
using kzt::SoloAndMuteMask;

// Command entry points; argv[0] is the command name.
int InfoCommand(int argc, char** argv);
int ValidateCommand(int argc, char** argv);
int RenderCommand(int argc, char** argv);
int CompileCommand(int argc, char** argv);
int DecompileCommand(int argc, char** argv);
int PlayCommand(int argc, char** argv);
int WebCommand(int argc, char** argv);
// Built only when the measuring libraries were found.
int MeasureCommand(int argc, char** argv);
int GraphCommand(int argc, char** argv);
int ReportCommand(int argc, char** argv);

}  // namespace kzt::tool
