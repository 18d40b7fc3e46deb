// kzt play MODULE|SONG [--from POS] [--to POS] [--loop] [--watch] [--solo NAMES] [--mute NAMES] [--threads N]
//          [--snapshot-ms MS] [--timing]
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine/module_format.h"
#include "platform/key_poll.h"
#include "player/stream_output.h"
#include "song/compiler.h"
#include "song/lexer.h"
#include "tools/kzt_common.h"
#include "tools/kzt_input.h"
#include "tools/kzt_options.h"
#include "tools/play_timeline.h"
#include "tools/play_watch.h"
#include "tools/play_writer.h"

namespace kzt::tool {
namespace {

constexpr char kUsage[] =
    "usage: kzt play MODULE|SONG [--from POS] [--to POS] [--loop] [--watch]\n"
    "                            [--solo NAME[,NAME...]] [--mute NAME[,NAME...]] [--threads N]\n"
    "                            [--snapshot-ms MS] [--timing]\n"
    "Plays MODULE (or the song source SONG) through the default sound device, a\n"
    "whole tick at a time, so what is heard is exactly what 'kzt render' writes.\n"
    "  --from POS   start there; POS is a bar (8), a bar and ticks into it (8.16)\n"
    "               or a tick (@260); the song before it is rendered silently first\n"
    "  --to POS     stop there, before that tick (default: the song's end)\n"
    "  --loop       repeat from --from to --to without a gap\n"
    "  --watch      recompile SONG whenever it is saved and go on with the new\n"
    "               version at the same tick; mistakes are shown and the old\n"
    "               version keeps playing\n"
    "  --solo NAMES, --mute NAMES  as for 'kzt render'\n"
    "  --threads N  threads that fast-forward (1..64, default one per core)\n"
    "  --snapshot-ms MS  song milliseconds between the engine states kept while\n"
    "               playing (0..3600000, default 10000; 0 keeps none): a jump,\n"
    "               a loop or a saved version starts from the last one before\n"
    "               it instead of the song's start\n"
    "  --timing     at the end, print on stderr how long the start and each\n"
    "               switch to a saved version took\n"
    "Keys: space pauses and resumes, [ and ] jump a section (or 8 bars) back and\n"
    "on, r starts again at --from, q or Esc quits. Bars count from 0 as in the\n"
    "song source; the status line shows bar.beat with beats from 1.\n"
    "SDL's variables (SDL_AUDIODRIVER, ...) choose the sound back end.\n";

// Each round of the console loop handles at most one key, looks for a save and redraws the status,
// so this pause limits it to about 33 rounds a second.
constexpr int kConsoleSleepMs = 30;

enum class KeyAction { kNone, kQuit, kPause, kBack, kForward, kRestart };

// What a key read by KeySession::ReadKey asks for. End of input, stop
// signals and a lone Esc quit.
KeyAction ActionOfKey(int key) {
  switch (key) {
    case ' ':
      return KeyAction::kPause;
    case '[':
      return KeyAction::kBack;
    case ']':
      return KeyAction::kForward;
    case 'r':
      return KeyAction::kRestart;
    case 'q':
    case kEscapeKey:
    case kInputEnded:
      return KeyAction::kQuit;
    default:
      return KeyAction::kNone;
  }
}

}  // namespace

// Reads the song and settles the range, then leaves the playing to the writer while this function
// runs the console: keys, saved sources and the status line. Everything that can be refused from
// the arguments or the song is checked before the sound device is opened.
int PlayCommand(int argc, char** argv) {
  std::string path, fromText, toText, soloList, muteList;
  bool loop = false, watch = false, timing = false;
  long long threads = DefaultThreadsOption();
  // Converts the writer's default from frames to milliseconds, the unit of the option; the value
  // is turned back into frames when the writer is made.
  long long snapshotMs = PlayWriter::kDefaultSnapshotSpacingFrames * 1000 / kSampleRate;
  const PlayWriter::Clock::time_point began = PlayWriter::Clock::now();
  // Kept in a variable, unlike in a command that only parses, because --watch and the positions
  // are checked after the song is read and report through the same UsageError.
  const CommandLine commandLine = CommandLine("play", kUsage, "MODULE")
                                      .Text("--from", &fromText, "--from needs a position")
                                      .Text("--to", &toText, "--to needs a position")
                                      .Flag("--loop", &loop)
                                      .Flag("--watch", &watch)
                                      .Flag("--timing", &timing)
                                      .SoloAndMute(&soloList, &muteList)
                                      .Count("--threads", 1, kMaxRenderThreads, &threads,
                                             "--threads needs a number from 1 to 64")
                                      .Count("--snapshot-ms", 0, 3600000, &snapshotMs,
                                             "--snapshot-ms needs a number from 0 to 3600000");
  const int parsed = commandLine.Parse(argc, argv, &path);
  if (parsed != CommandLine::kGoOn) return parsed;

  std::vector<uint8_t> bytes;
  std::string reason;
  if (!ReadWholeFile(path, &bytes, &reason)) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), reason.c_str());
    return kExitFailure;
  }
  // Has to look at the bytes before they are moved into LoadSongInput.
  if (watch && !LooksLikeSongSource(bytes)) return commandLine.UsageError("--watch needs a song source");
  SongInput input;
  const int loaded = LoadSongInput(path, std::move(bytes), &input);
  if (loaded != kExitOk) return loaded;
  // From here on `bytes` holds the playable module, not the file as read, and input.module has
  // been moved from. The names, source text and bar length in `input` are still used.
  bytes = std::move(input.module);
  // Not const, because recompile replaces it; the section jumps and the status line then follow
  // the bars of the new version.
  Timeline timeline = TimelineFromSource(input.sourceText, input.barTicks);
  RouteMask routes;
  const int routed = ResolveSoloAndMute(bytes, input.names, soloList, muteList, "play", path, &routes);
  if (routed != kExitOk) return routed;

  // The length in ticks is read from the module itself, and a negative one counts as 0.
  const int64_t songLength = std::max<int32_t>(0, ReadI32(bytes.data() + 6));
  PlayRange range;
  range.loop = loop;
  // `toTick` is the first tick not played. The song's length stays in force when --to is absent,
  // since `position` leaves its target alone for an empty text.
  range.toTick = songLength;
  // Both ends take the same forms; --to may lie past the song's end (the
  // engine plays on after it, as the player does).
  const auto position = [&](const char* option, const std::string& text, int64_t maxTick, int64_t* tick) {
    if (text.empty() || ParsePlayPosition(text, timeline.ticksPerBar, maxTick, tick)) return true;
    std::string message = std::string(option) + " needs BAR, BAR.TICK or @TICK";
    // Only a limit equal to the song's length is worth naming; the one for --to is merely the
    // largest 32-bit tick.
    if (maxTick == songLength) message += " within the song (" + std::to_string(songLength) + " ticks)";
    commandLine.UsageError(message);
    return false;
  };
  if (!position("--from", fromText, songLength, &range.fromTick) ||
      !position("--to", toText, INT32_MAX, &range.toTick)) {
    return kExitUsage;
  }
  // Equal ends are refused too, because the end is not played: --from 8 --to 8 covers no tick.
  // This also stops a song of length 0 unless --to extends it, and ensures that the last playable
  // tick is not before the first.
  if (range.toTick <= range.fromTick) return commandLine.UsageError("nothing to play: --to must lie after --from");

  const PlayWriter::Clock::time_point songRead = PlayWriter::Clock::now();

  // The writer sets up the engine and fast-forwards it while the sound
  // device is opened here: a sound server may take a while to answer.
  StreamOutput output;
  // `output` is declared before the writer and so outlives it. The snapshot spacing becomes frames
  // here: at 44100 Hz, 10000 ms would be 441000. The product is formed in long long, as an hour of
  // milliseconds times such a rate exceeds 32 bits.
  PlayWriter writer(output, bytes, routes, range, static_cast<int>(threads), snapshotMs * kSampleRate / 1000);
  writer.Start();
  std::string error;
  if (!OpenSoundOutput(output, &error)) {
    // The writer is already running by now, so it is stopped before this early return.
    writer.Stop();
    std::fprintf(stderr, "kzt play: cannot open the sound device: %s\n", error.c_str());
    return kExitFailure;
  }
  const PlayWriter::Clock::time_point deviceOpen = PlayWriter::Clock::now();
  // Comes after the successful open, because the writer was started before there was a device to
  // play to.
  writer.DeviceOpened();

  // A closed output must not kill the program with the terminal in key mode.
#if defined(SIGPIPE)
  signal(SIGPIPE, SIG_IGN);
#endif
  KeySession keys;
  keys.Begin();

  std::unique_ptr<SourceWatch> sourceWatch;
  if (watch) {
    sourceWatch = std::make_unique<SourceWatch>(path);
    if (!sourceWatch->Ok()) {
      std::fprintf(stderr, "kzt play: cannot watch %s for changes\n", path.c_str());
      return kExitFailure;
    }
  }
  // Recompiles the saved source; the message shown under the status line,
  // empty when the new version plays.
  struct Save {
    PlayWriter::Clock::time_point seen, compiled;
  };
  std::vector<Save> saves;  // those that compiled
  // Returns before touching the timeline or the writer on every failure, which is what keeps the
  // old version playing. It expects the loop to have pushed an entry to `saves` already, and fills
  // in that entry's compile time.
  const auto recompile = [&]() -> std::string {
    std::vector<uint8_t> text;
    std::string why;
    if (!ReadWholeFile(path, &text, &why)) return path + ": " + why;
    song::CompiledSong compiled;
    std::vector<song::Diagnostic> errors;
    const std::string source(text.begin(), text.end());
    if (!song::CompileSong(source, &compiled, &errors)) {
      // Only the first mistake is shown, as there is a single line for the message.
      return errors.empty() ? path + ": cannot compile" : song::FormatDiagnostic(path, errors.front());
    }
    std::vector<int> newSolo, newMute;
    std::string missing;
    // The names are looked up again because the new version may have other machines or a different
    // order, which would make the old routes mute the wrong ones.
    if ((!soloList.empty() && !ResolveMachines(soloList, compiled.machineNames, &newSolo, &missing)) ||
        (!muteList.empty() && !ResolveMachines(muteList, compiled.machineNames, &newMute, &missing))) {
      return path + ": no machine '" + missing + "' any more for --solo or --mute";
    }
    timeline = TimelineFromSource(source, compiled.barTicks);
    // The mask is computed from the module's data, so this has to come before the module is moved
    // into Replace.
    const RouteMask newRoutes = SoloAndMuteMask(compiled.module.data(), newSolo, newMute);
    writer.Replace(std::move(compiled.module), newRoutes);
    saves.back().compiled = PlayWriter::Clock::now();
    return "";
  };
  int exitStatus = kExitOk;
  {
    bool paused = false;
    std::string shown, problem;
    // Ends when the writer finishes or fails, or when a key asks to quit.
    while (!writer.Finished() && !writer.Failed()) {
      if (keys.KeyWaiting()) {
        const KeyAction action = ActionOfKey(keys.ReadKey());
        if (action == KeyAction::kQuit) break;
        const PlayWriter::Heard heard = writer.Position();
        // The end of the range is exclusive, so the last tick a jump may reach is one below it.
        const int64_t last = range.toTick - 1;
        // While looping, a jump back stops at --from. Otherwise it may go back to the song's
        // start, even if playing began later.
        const int64_t first = range.loop ? range.fromTick : 0;
        switch (action) {
          case KeyAction::kPause:
            paused = !paused;
            writer.SetPaused(paused);
            break;
          case KeyAction::kBack:
            writer.JumpTo(SectionStep(timeline, heard.tick, -1, first, last));
            break;
          case KeyAction::kForward:
            writer.JumpTo(SectionStep(timeline, heard.tick, +1, first, last));
            break;
          case KeyAction::kRestart:
            writer.JumpTo(range.fromTick);
            break;
          default:
            break;
        }
      }
      if (sourceWatch && sourceWatch->Saved()) {
        const std::string before = problem;
        // The time is taken before compiling, so --timing counts the compile as part of the delay.
        // The entry is removed again if the new version is rejected, which leaves only versions
        // handed to the writer.
        saves.push_back(Save{PlayWriter::Clock::now(), {}});
        problem = recompile();
        if (!problem.empty()) saves.pop_back();
        // The message goes on the line below the status line, which the
        // cursor then returns to; an empty one clears it.
        if (problem != before) {
          // Moves down a line, erases it, writes the message, then goes up one line and back to
          // the first column, where the next status overwrites the old one.
          std::fprintf(stdout, "\n\x1b[2K%s\x1b[1A\r", problem.c_str());
        }
      }
      // Read afresh, since a key or a new version handled above may have changed the position or
      // the pause.
      const PlayWriter::Heard heard = writer.Position();
      std::string status = FormatStatus(timeline, heard.tick, heard.songFrame, heard.paused);
      int failedTries = 0;
      if (writer.DeviceLost(&failedTries)) {
        status += failedTries == 0 ? "  sound device lost, reopening it"
                                   : "  sound device lost, waiting for it (" + std::to_string(failedTries) + " tries)";
      }
      // Blanks over what a longer line before left behind.
      const size_t width = std::max(status.size(), shown.size());
      shown = status;
      status.resize(width, ' ');
      std::fprintf(stdout, "%s\r", status.c_str());
      // The status ends in a carriage return, not a line feed, so a line-buffered terminal would
      // not show it without the flush.
      std::fflush(stdout);
      std::this_thread::sleep_for(std::chrono::milliseconds(kConsoleSleepMs));
    }
    // Asked before Stop, so that it tells how things stood while playing.
    const bool stillLost = writer.DeviceLost();
    writer.Stop();
    // The terminal is restored before the final line break and any error message are printed.
    keys.Restore();
    std::fputs("\n", stdout);
    std::fflush(stdout);
    // A playback that could not start is reported first. Otherwise, quitting while the device is
    // still lost counts as a failure, although the user ended the program.
    if (writer.Failed()) {
      std::fprintf(stderr, "kzt play: cannot start playback: %s\n", writer.PlaybackError().c_str());
      exitStatus = kExitFailure;
    } else if (stillLost) {
      const std::string& why = output.recovery->LastError();
      std::fprintf(stderr, "kzt play: the sound device was lost and did not come back%s%s\n",
                   why.empty() ? "" : ": ", why.c_str());
      exitStatus = kExitFailure;
    }
  }
  // Closed only after Stop, when the writer no longer plays to it.
  CloseSoundOutput(output);
  if (timing) {
    const PlayWriter::Timings& times = writer.TimingsAfterStop();
    const auto ms = [](PlayWriter::Clock::time_point from, PlayWriter::Clock::time_point to) {
      // A step that was never reached has a default time point and prints as -1, instead of a
      // meaningless difference from the clock's epoch.
      return to == PlayWriter::Clock::time_point{} ? -1.0 : std::chrono::duration<double, std::milli>(to - from).count();
    };
    std::fprintf(stderr,
                 "kzt play: ms after the start: song read %.0f, engine set up %.0f, device open %.0f, "
                 "%lld ticks fast-forwarded %.0f, playback started %.0f, first frames taken by the device %.0f\n",
                 ms(began, songRead), ms(began, times.engineSetUp), ms(began, deviceOpen),
                 static_cast<long long>(times.fastForwardTicks), ms(began, times.fastForwarded),
                 ms(began, times.deviceStarted), ms(began, times.firstFramesTaken));
    for (const PlayWriter::Timings::Switch& change : times.switches) {
      // The save it came from: the last one that compiled before it.
      const Save* save = nullptr;
      for (const Save& candidate : saves) {
        // The saves are in the order they were seen, so the last match is the latest one. With
        // saves seen at 5 s and 9 s, a switch at 7 s belongs to the first and one at 9.4 s to the
        // second.
        if (candidate.seen <= change.switched) save = &candidate;
      }
      // Without an earlier save there is no moment to count from, so the switch gets no line.
      if (save == nullptr) continue;
      std::fprintf(stderr, "kzt play: ms after a save was seen: compiled %.0f, switched %.0f, taken by the device %.0f\n",
                   ms(save->seen, save->compiled), ms(save->seen, change.switched), ms(save->seen, change.taken));
    }
  }
  return exitStatus;
}

}  // namespace kzt::tool
