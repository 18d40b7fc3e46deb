// The C functions of kzt.h over the engine handle (api/api_engine.h). No
// exception leaves them: every entry catches and turns it into a status.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "api/api_engine.h"
#include "engine/module_validate.h"
#include "kzt/kzt.h"
#include "song/compiler.h"

namespace {

// Checks the arguments of the C calls and passes them on to a kzt_engine. Opening turns module
// bytes or song text into a module, which Open wraps in a handle that the caller owns until
// kzt_close. Calls that can fail report it by a status, by a count of 0 or by -1, depending on
// what they return. Names given out point into the handle's facts and last only as long as the
// handle.
#define KZT_STRING2(x) #x
// The extra step expands the argument before # quotes it. With a major version of 2 this gives
// "2", where KZT_STRING2 alone would give "KZT_VERSION_MAJOR".
#define KZT_STRING(x) KZT_STRING2(x)
constexpr char kVersion[] =
    KZT_STRING(KZT_VERSION_MAJOR) "." KZT_STRING(KZT_VERSION_MINOR) "." KZT_STRING(KZT_VERSION_PATCH);

// Returns `code` so that a caller can fill in the error and return in one statement. The error may
// be null, and snprintf cuts a message too long for its field and still ends it with a zero.
int Fail(kzt_error* error, int code, const std::string& message, size_t offset = 0, int line = 0, int column = 0) {
  if (error != nullptr) {
    error->code = code;
    error->offset = offset;
    error->line = line;
    error->column = column;
    std::snprintf(error->message, sizeof error->message, "%s", message.c_str());
  }
  return code;
}

void Succeed(kzt_error* error) {
  if (error != nullptr) *error = kzt_error{};
}

// Runs `body`, turning an exception into a status.
template <typename Body>
int Guarded(Body&& body) {
  // The body's own status passes through unchanged. Only the status is made here; a caller that
  // has a kzt_error must fill it in itself.
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return KZT_ERROR_MEMORY;
  } catch (...) {
    return KZT_ERROR_ARGUMENT;
  }
}

// Until release() the unique_ptr owns the handle, so an exception from Init frees it and leaves
// *engine as the caller set it, which is null in both open functions.
int Open(std::vector<uint8_t> module, const std::vector<std::string>& names, int64_t barTicks,
         const std::string& text, kzt_engine** engine, kzt_error* error) {
  auto handle = std::make_unique<kzt_engine>();
  handle->Init(std::move(module), names, barTicks, text);
  *engine = handle.release();
  Succeed(error);
  return KZT_OK;
}

// Hands out frames that fit a size_t count and a 64-bit position.
bool FrameCountFits(size_t frames) { return uint64_t{frames} <= (uint64_t{1} << 40); }

}  // namespace

extern "C" {

const char* kzt_version(void) { return kVersion; }

// The texts are literals: they outlive any handle and must not be freed.
const char* kzt_status_text(int status) {
  switch (status) {
    case KZT_OK: return "no error";
    case KZT_ERROR_ARGUMENT: return "an argument is missing or out of range";
    case KZT_ERROR_MODULE: return "the module is invalid";
    case KZT_ERROR_SONG: return "the song text does not compile";
    case KZT_ERROR_MEMORY: return "out of memory";
    case KZT_ERROR_DEVICE: return "the sound device cannot be used";
    case KZT_ERROR_STOPPED: return "stopped by the progress callback";
    default: return "unknown status";
  }
}

// *engine is cleared before the other checks, so after a failure the caller holds null and not an
// old pointer. The bytes are copied, and the caller may free them once this returns.
int kzt_open_module(const void* bytes, size_t size, kzt_engine** engine, kzt_error* error) {
  if (engine == nullptr) return Fail(error, KZT_ERROR_ARGUMENT, "no place for the engine");
  *engine = nullptr;
  if (bytes == nullptr && size != 0) return Fail(error, KZT_ERROR_ARGUMENT, "no module bytes");
  const int status = Guarded([&] {
    const auto* data = static_cast<const uint8_t*>(bytes);
    std::vector<uint8_t> module(data, data + size);
    // Must come before Open, since kzt_engine::Init expects a validated module. Of several
    // problems only the first is reported, its offset both in the message and in the error's
    // field.
    const std::vector<kzt::ModuleProblem> problems = kzt::ValidateModule(module.data(), module.size());
    if (!problems.empty()) {
      return Fail(error, KZT_ERROR_MODULE, "offset " + std::to_string(problems.front().offset) + ": " +
                                               problems.front().message, problems.front().offset);
    }
    // Machine names, bar length and source text come with a compiled song; bare module bytes bring
    // none, so empty values and 0 are passed.
    return Open(std::move(module), {}, 0, "", engine, error);
  });
  // Guarded returned only the status for this case, so the error is filled in here.
  if (status == KZT_ERROR_MEMORY) return Fail(error, status, "out of memory");
  return status;
}

int kzt_open_song(const char* text, size_t length, kzt_engine** engine, kzt_error* error) {
  if (engine == nullptr) return Fail(error, KZT_ERROR_ARGUMENT, "no place for the engine");
  *engine = nullptr;
  if (text == nullptr && length != 0) return Fail(error, KZT_ERROR_ARGUMENT, "no song text");
  const int status = Guarded([&] {
    // A null text gets this far only with length 0; the literal gives the constructor a valid
    // pointer to read nothing from.
    const std::string source(text == nullptr ? "" : text, length);
    kzt::song::CompiledSong compiled;
    std::vector<kzt::song::Diagnostic> errors;
    if (!kzt::song::CompileSong(source, &compiled, &errors)) {
      // Falls back to an empty diagnostic if the compiler failed without listing an error, as
      // front() needs an element.
      const kzt::song::Diagnostic first = errors.empty() ? kzt::song::Diagnostic{} : errors.front();
      return Fail(error, KZT_ERROR_SONG,
                  std::to_string(first.where.line) + ":" + std::to_string(first.where.column) + ": " + first.message,
                  0, first.where.line, first.where.column);
    }
    return Open(std::move(compiled.module), compiled.machineNames, compiled.barTicks, source, engine, error);
  });
  if (status == KZT_ERROR_MEMORY) return Fail(error, status, "out of memory");
  return status;
}

// Deleting null does nothing, so closing a null handle is allowed.
void kzt_close(kzt_engine* engine) { delete engine; }

int kzt_get_song_info(const kzt_engine* engine, kzt_song_info* info) {
  if (engine == nullptr || info == nullptr) return KZT_ERROR_ARGUMENT;
  const kzt::api::SongFacts& f = engine->facts();
  info->song_ticks = f.songTicks();
  info->song_frames = engine->songFrames();
  info->ticks_per_bar = static_cast<int32_t>(f.barTicks());
  info->ticks_per_beat = static_cast<int32_t>(f.beatTicks());
  // Rounds up so that a last, partly filled bar counts: with 16 ticks per bar, 64 ticks make 4
  // bars and 65 make 5.
  info->bars = static_cast<int32_t>((f.songTicks() + f.barTicks() - 1) / f.barTicks());
  info->bpm = f.startBpm();
  info->tpb = f.startTpb();
  info->machines = static_cast<int32_t>(f.machines().size());
  info->sections = static_cast<int32_t>(f.sections().size());
  return KZT_OK;
}

// Returns -1 for a bad argument, which no tick's frame can be. The upper limit is 2^40 ticks.
int64_t kzt_tick_frame(const kzt_engine* engine, int64_t tick) {
  if (engine == nullptr || tick < 0 || tick > (int64_t{1} << 40)) return -1;
  return engine->facts().TickFrame(tick);
}

int64_t kzt_frame_tick(const kzt_engine* engine, int64_t frame) {
  if (engine == nullptr || frame < 0 || frame > (int64_t{1} << 50)) return -1;
  return engine->facts().FrameTick(frame);
}

// Returns the size of the whole map, even if `capacity` let fewer entries be copied. A caller can
// pass a null `out` first to learn how much room it needs.
size_t kzt_tempo_map(const kzt_engine* engine, kzt_tempo* out, size_t capacity) {
  if (engine == nullptr) return 0;
  const std::vector<kzt_tempo>& map = engine->facts().tempoMap();
  if (out != nullptr) std::copy_n(map.begin(), std::min(capacity, map.size()), out);
  return map.size();
}

// Either output may be null if the caller does not want it. The name is not copied and must not be
// used after kzt_close.
int kzt_section(const kzt_engine* engine, int index, int32_t* start_bar, const char** name) {
  if (engine == nullptr || index < 0 || index >= static_cast<int>(engine->facts().sections().size())) {
    return KZT_ERROR_ARGUMENT;
  }
  const kzt::api::SectionStart& s = engine->facts().sections()[index];
  if (start_bar != nullptr) *start_bar = static_cast<int32_t>(s.bar);
  if (name != nullptr) *name = s.name.c_str();
  return KZT_OK;
}

int kzt_machine(const kzt_engine* engine, int index, kzt_machine_info* info) {
  if (engine == nullptr || info == nullptr || index < 0 ||
      index >= static_cast<int>(engine->facts().machines().size())) {
    return KZT_ERROR_ARGUMENT;
  }
  const kzt::api::MachineFacts& m = engine->facts().machines()[index];
  info->name = m.name.c_str();
  info->type = m.type;
  info->generator = m.generator ? 1 : 0;
  info->tracks = m.tracks;
  return KZT_OK;
}

// The comparison is exact, and if several machines share a name the lowest index wins.
int kzt_find_machine(const kzt_engine* engine, const char* name) {
  if (engine == nullptr || name == nullptr) return -1;
  const auto& machines = engine->facts().machines();
  for (size_t i = 0; i < machines.size(); ++i) {
    if (machines[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

// `out` needs room for 2 * frames samples, as each frame is a stereo pair. The result is either 0,
// with nothing rendered, or the full count; the end of the song does not shorten it.
size_t kzt_render_s16(kzt_engine* engine, int16_t* out, size_t frames) {
  if (engine == nullptr || (out == nullptr && frames != 0) || !FrameCountFits(frames)) return 0;
  engine->RenderPcm16(out, static_cast<int64_t>(frames));
  return frames;
}

size_t kzt_render_f32(kzt_engine* engine, float* out, size_t frames) {
  if (engine == nullptr || (out == nullptr && frames != 0) || !FrameCountFits(frames)) return 0;
  engine->RenderFloat(out, static_cast<int64_t>(frames));
  return frames;
}

int64_t kzt_position(const kzt_engine* engine) { return engine == nullptr ? -1 : engine->position(); }

int kzt_set_threads(kzt_engine* engine, int threads) {
  if (engine == nullptr) return 0;
  // Stays 0 if SetThreads throws, so 0 tells the caller that the call failed.
  int used = 0;
  Guarded([&] {
    used = engine->SetThreads(threads);
    return KZT_OK;
  });
  return used;
}

int kzt_render_song(kzt_engine* engine, int16_t* out, size_t capacity, kzt_progress_fn progress, void* user) {
  if (engine == nullptr || out == nullptr) return KZT_ERROR_ARGUMENT;
  // Both sides count frames, so `out` holds twice `capacity` samples. The check comes before the
  // seek, and a buffer too small leaves the position untouched.
  if (capacity < static_cast<uint64_t>(engine->songFrames())) return KZT_ERROR_ARGUMENT;
  return Guarded([&] { return engine->RenderSong(out, progress, user) ? KZT_OK : KZT_ERROR_STOPPED; });
}

int kzt_seek_tick(kzt_engine* engine, int64_t tick) {
  // Ticks beyond the table render silently; a limit keeps a mistaken
  // request from running for hours.
  if (engine == nullptr || tick < 0 || tick > engine->facts().songTicks() + (int64_t{1} << 20)) {
    return KZT_ERROR_ARGUMENT;
  }
  return Guarded([&] {
    engine->SeekTick(tick);
    return KZT_OK;
  });
}

int kzt_seek_bar(kzt_engine* engine, int64_t bar) {
  // The limit keeps the product below within 64 bits for bars shorter than 2^31 ticks.
  // kzt_seek_tick then applies its own, tighter range: bar 3 of 16-tick bars asks it for tick 48.
  if (engine == nullptr || bar < 0 || bar > (int64_t{1} << 32)) return KZT_ERROR_ARGUMENT;
  return kzt_seek_tick(engine, bar * engine->facts().barTicks());
}

// A nonzero result from `progress` stops the pass. The position is put back in both cases, and
// states kept up to then still serve later seeks.
int kzt_prepare_seeking(kzt_engine* engine, kzt_progress_fn progress, void* user) {
  if (engine == nullptr) return KZT_ERROR_ARGUMENT;
  return Guarded([&] { return engine->PrepareSeeking(progress, user) ? KZT_OK : KZT_ERROR_STOPPED; });
}

int kzt_set_mute(kzt_engine* engine, int machine, int muted) {
  // The index is checked here because SetMute adds it to its list without looking at it.
  if (engine == nullptr || machine < 0 || machine >= static_cast<int>(engine->facts().machines().size())) {
    return KZT_ERROR_ARGUMENT;
  }
  return Guarded([&] {
    engine->SetMute(machine, muted != 0);
    return KZT_OK;
  });
}

int kzt_set_solo(kzt_engine* engine, int machine, int soloed) {
  if (engine == nullptr || machine < 0 || machine >= static_cast<int>(engine->facts().machines().size())) {
    return KZT_ERROR_ARGUMENT;
  }
  return Guarded([&] {
    engine->SetSolo(machine, soloed != 0);
    return KZT_OK;
  });
}

// Covers frames from `from` up to but not including `to`. Events beyond `capacity` are counted but
// not stored, so a result above `capacity` means the array was too short. Level events come only
// from ticks the level store can still read, so rendering between two calls can change the count.
size_t kzt_events(const kzt_engine* engine, int64_t from, int64_t to, unsigned kinds, kzt_event* out,
                  size_t capacity) {
  if (engine == nullptr) return 0;
  size_t count = 0;
  engine->VisitEvents(from, to, kinds, [&](const kzt_event& e) {
    if (out != nullptr && count < capacity) out[count] = e;
    ++count;
  });
  return count;
}

// The first switch to on makes the level store; switching off stops the gathering but keeps the
// store.
int kzt_set_levels(kzt_engine* engine, int on) {
  if (engine == nullptr) return KZT_ERROR_ARGUMENT;
  engine->SetLevels(on != 0);
  return KZT_OK;
}

// Replaces any earlier callback, and a null one turns reporting off. It is called from inside the
// render calls, on their thread, with `user` handed back unchanged.
int kzt_set_event_callback(kzt_engine* engine, unsigned kinds, kzt_event_fn callback, void* user) {
  if (engine == nullptr) return KZT_ERROR_ARGUMENT;
  engine->SetCallback(kinds, callback, user);
  return KZT_OK;
}

}  // extern "C"
