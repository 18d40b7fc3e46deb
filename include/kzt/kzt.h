/*
 * kzt.h - the synthesiser as a C library.
 *
 * A song is a module: a few kilobytes of bytes from which every sound is
 * synthesised at 44 100 Hz, 16-bit (or float) stereo. This header is all a
 * program needs to play one: open an engine from module bytes or song text,
 * pull samples in any amounts, ask what is heard when (ticks, bars, notes,
 * levels), seek, solo and mute, and - with the live library - play it on the
 * sound device and follow the frame that is heard.
 *
 * Libraries:
 *   libkzt       everything below except the kzt_live_* functions
 *                (CMake: kzt::kzt, pkg-config: kzt)
 *   libkzt-live  kzt_live_*: playback on the sound device through SDL2
 *                (CMake: kzt::live, pkg-config: kzt-live)
 *
 * Rules that hold for every function:
 *   - No function throws, aborts or exits on bad input: it returns a status
 *     (kzt_status) or a count of 0, and bad module bytes are refused with
 *     KZT_ERROR_MODULE before anything is built from them.
 *   - Frames are stereo frames (two samples); a buffer of N frames holds
 *     2 * N samples, left first.
 *   - Engines are independent: any number of them may live in one process
 *     and each may be used from its own thread. One engine is used by one
 *     thread at a time, except that the const functions (song facts,
 *     kzt_events) may be called from any thread while another renders it.
 *   - Ticks, bars and frames count from 0 at the start of the song.
 *
 * The header is C99 and C++ clean.
 */
#ifndef KZT_KZT_H
#define KZT_KZT_H

#include <stddef.h>
#include <stdint.h>

#define KZT_VERSION_MAJOR 1
#define KZT_VERSION_MINOR 0
#define KZT_VERSION_PATCH 0

#if defined(__GNUC__) && __GNUC__ >= 4
#define KZT_API __attribute__((visibility("default")))
#else
#define KZT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The output format: 44 100 frames a second, two channels. */
#define KZT_SAMPLE_RATE 44100
#define KZT_CHANNELS 2

/* What a function returns. */
typedef enum kzt_status {
  KZT_OK = 0,
  KZT_ERROR_ARGUMENT = 1, /* a null pointer, or a number out of range */
  KZT_ERROR_MODULE = 2,   /* the module bytes break a rule of the format */
  KZT_ERROR_SONG = 3,     /* the song text does not compile */
  KZT_ERROR_MEMORY = 4,   /* out of memory */
  KZT_ERROR_DEVICE = 5,   /* the sound device cannot be opened or started */
  KZT_ERROR_STOPPED = 6   /* a progress callback asked to stop */
} kzt_status;

/* Why an engine could not be opened. Every field is filled on failure. */
typedef struct kzt_error {
  int code;           /* a kzt_status */
  size_t offset;      /* KZT_ERROR_MODULE: the byte offset of the first problem */
  int line;           /* KZT_ERROR_SONG: line and column of the first mistake, from 1 */
  int column;
  char message[256];  /* one line of plain words, NUL-terminated */
} kzt_error;

/* An engine: one song being played. Opaque. */
typedef struct kzt_engine kzt_engine;

/* "1.0.0": the library's version, which may be newer than the header's. */
KZT_API const char* kzt_version(void);

/* A short English description of a kzt_status ("the module is invalid"). */
KZT_API const char* kzt_status_text(int status);

/* ---- Opening and closing ------------------------------------------------ */

/* Validates `size` bytes of a module and opens an engine that stands before
 * its first tick. The bytes are copied; the caller may free them at once.
 * On failure *engine is NULL and `error` (when not NULL) says why. */
KZT_API int kzt_open_module(const void* bytes, size_t size, kzt_engine** engine, kzt_error* error);

/* Compiles `length` bytes of song text and opens an engine for it. Machine
 * names, bars and sections come from the text. */
KZT_API int kzt_open_song(const char* text, size_t length, kzt_engine** engine, kzt_error* error);

/* Closes an engine and frees everything it holds. NULL is ignored. */
KZT_API void kzt_close(kzt_engine* engine);

/* ---- What the song knows ------------------------------------------------ */

typedef struct kzt_song_info {
  int64_t song_ticks;     /* the song's length in ticks (the module's SongLength) */
  int64_t song_frames;    /* frames of those ticks */
  int32_t ticks_per_bar;  /* the song text's bar, or four beats of the module's ticks per beat */
  int32_t ticks_per_beat; /* a quarter of a bar */
  int32_t bars;           /* bars begun within the song's length */
  int32_t bpm;            /* the tempo the song starts with */
  int32_t tpb;
  int32_t machines;       /* machine indices, the master (0) included */
  int32_t sections;       /* named sections (see kzt_section) */
} kzt_song_info;

KZT_API int kzt_get_song_info(const kzt_engine* engine, kzt_song_info* info);

/* The first frame of tick `tick` (tick 0 starts at frame 0). Past the song
 * the last tempo holds. -1 for a negative tick or a NULL engine. */
KZT_API int64_t kzt_tick_frame(const kzt_engine* engine, int64_t tick);

/* The tick that frame `frame` lies in; -1 for a negative frame. */
KZT_API int64_t kzt_frame_tick(const kzt_engine* engine, int64_t frame);

/* One tempo of the tempo map: from tick `tick` (frame `frame`) on, each
 * tick is `frames_per_tick` frames long. */
typedef struct kzt_tempo {
  int64_t tick;
  int64_t frame;
  int32_t bpm;
  int32_t tpb;
  int32_t frames_per_tick;
} kzt_tempo;

/* Writes up to `capacity` entries of the tempo map, one for tick 0 and one
 * for every tick at which the frames per tick change, and returns how many
 * there are in all (call with capacity 0 to count them). */
KZT_API size_t kzt_tempo_map(const kzt_engine* engine, kzt_tempo* out, size_t capacity);

/* Section `index` (0 .. sections - 1, by start bar) of a song text's
 * "Sections" comment block: its first bar and its name (valid until the
 * engine is closed). */
KZT_API int kzt_section(const kzt_engine* engine, int index, int32_t* start_bar, const char** name);

typedef struct kzt_machine_info {
  const char* name;  /* the song text's name, or type and index ("poly3") for a module */
  const char* type;  /* "PolySynth", "Master", ...; "" for an index without a machine */
  int generator;     /* 1 for machines that make sound of their own */
  int tracks;        /* tracks of a generator (the drum's: tone, body, noise) */
} kzt_machine_info;

/* Facts about machine `index`; strings live as long as the engine. */
KZT_API int kzt_machine(const kzt_engine* engine, int index, kzt_machine_info* info);

/* The index of the machine named `name`, or -1. */
KZT_API int kzt_find_machine(const kzt_engine* engine, const char* name);

/* ---- Rendering ---------------------------------------------------------- */

/* Renders the next `frames` frames into `out` (2 * frames samples) and
 * returns `frames` (0 on a bad argument). The engine renders whole ticks and
 * hands them out in the caller's amounts, so any sequence of calls gives
 * the same samples, byte for byte, as `kzt render`; past the song's length
 * it plays on (echoes ring out, then silence). */
KZT_API size_t kzt_render_s16(kzt_engine* engine, int16_t* out, size_t frames);

/* The same as floats: the 16-bit scale divided by 32 768, before the
 * 16-bit conversion's truncation and clipping. */
KZT_API size_t kzt_render_f32(kzt_engine* engine, float* out, size_t frames);

/* Frames handed out since the start of the song: the next frame rendered. */
KZT_API int64_t kzt_position(const kzt_engine* engine);

/* Renders each tick's machines on `threads` threads (1 by default), with
 * identical output. Returns the threads in use. */
KZT_API int kzt_set_threads(kzt_engine* engine, int threads);

/* Progress of a long job: `done` of `total` frames. Returning nonzero stops
 * the job with KZT_ERROR_STOPPED. */
typedef int (*kzt_progress_fn)(void* user, int64_t done, int64_t total);

/* Renders the whole song (song_frames frames) from its start into `out`,
 * which holds `capacity` frames, calling `progress` (may be NULL) after
 * each tick. KZT_ERROR_ARGUMENT when the song does not fit. Afterwards the
 * engine stands at the song's end, and seeks within the song are fast. */
KZT_API int kzt_render_song(kzt_engine* engine, int16_t* out, size_t capacity, kzt_progress_fn progress,
                            void* user);

/* ---- Seeking ------------------------------------------------------------ */

/* Moves the engine to the start of tick `tick`, as if it had rendered every
 * frame before it: what follows is what a render from the start gives
 * there. The engine keeps states of the song every few seconds of what it
 * has passed (seeks and kzt_render_song), so a seek renders silently at
 * most a few seconds from the nearest one. */
KZT_API int kzt_seek_tick(kzt_engine* engine, int64_t tick);

/* The same to the start of bar `bar`. */
KZT_API int kzt_seek_bar(kzt_engine* engine, int64_t bar);

/* Runs through the whole song silently, keeping the states that make every
 * later seek fast; the engine's position is kept. */
KZT_API int kzt_prepare_seeking(kzt_engine* engine, kzt_progress_fn progress, void* user);

/* ---- Solo and mute ------------------------------------------------------ */

/* A muted machine is still processed, but its output is not routed on.
 * With any machine soloed, the generators whose sound reaches no soloed
 * machine are muted too. Takes effect at the next tick. */
KZT_API int kzt_set_mute(kzt_engine* engine, int machine, int muted);
KZT_API int kzt_set_solo(kzt_engine* engine, int machine, int soloed);

/* ---- Sync --------------------------------------------------------------- */

typedef enum kzt_event_kind {
  KZT_EVENT_SECTION = 0,  /* a named section starts: track = section index */
  KZT_EVENT_BAR = 1,      /* a bar starts: track = bar number */
  KZT_EVENT_BEAT = 2,     /* a beat starts: track = beat in the bar, 0..3 */
  KZT_EVENT_NOTE_ON = 3,  /* a synth starts a note: machine, track, note (1..254) */
  KZT_EVENT_NOTE_OFF = 4, /* a synth ends its note: machine, track */
  KZT_EVENT_DRUM = 5,     /* a drum hit: machine, track (0 tone, 1 body, 2 noise), velocity = level 1..254 */
  KZT_EVENT_LEVEL = 6     /* a machine's level over one tick: machine, frames, rms, peak */
} kzt_event_kind;

/* Masks of kinds for the `kinds` arguments. */
#define KZT_EVENT_MASK(kind) (1u << (kind))
#define KZT_EVENTS_ALL 0x7Fu

typedef struct kzt_event {
  int64_t frame;    /* the frame at which it is heard */
  int64_t tick;     /* the tick it belongs to */
  int32_t kind;     /* a kzt_event_kind */
  int32_t machine;  /* the machine, or -1 for sections, bars and beats */
  int32_t track;    /* see kzt_event_kind */
  int32_t note;     /* note byte, 0 where there is none */
  int32_t velocity; /* 0 where the machine has no velocity */
  int32_t frames;   /* KZT_EVENT_LEVEL: the frames measured */
  float rms;        /* KZT_EVENT_LEVEL: of the machine's own output, full scale 1.0 */
  float peak;
} kzt_event;

/* Writes the events of `kinds` whose frame lies in [from, to) into `out`,
 * in frame order (at one frame: section, bar, beat, then the machines'
 * events by machine), at most `capacity` of them, and returns how many
 * there are in all. Sections, bars, beats, notes and drum hits come from
 * the module and are known for any span, before or after it is rendered.
 * Levels are known for the ticks this engine rendered recently (the last
 * several seconds) while kzt_set_levels is on. */
KZT_API size_t kzt_events(const kzt_engine* engine, int64_t from, int64_t to, unsigned kinds, kzt_event* out,
                          size_t capacity);

/* Measures every machine's level per tick while rendering (off by default:
 * it costs a little time). */
KZT_API int kzt_set_levels(kzt_engine* engine, int on);

typedef void (*kzt_event_fn)(void* user, const kzt_event* event);

/* Calls `callback` from inside each kzt_render_* for the events of `kinds`
 * in the frames it hands out, in order. NULL removes it. */
KZT_API int kzt_set_event_callback(kzt_engine* engine, unsigned kinds, kzt_event_fn callback, void* user);

/* ---- Live playback (libkzt-live) ---------------------------------------- */

/* Playback of an engine on the default sound device. The engine renders on
 * the library's own thread from its position on; while it plays, only the
 * const functions and kzt_live_* may be called on it. */
typedef struct kzt_live kzt_live;

/* Opens the sound device and starts playing `engine` from its position.
 * SDL's variables (SDL_AUDIODRIVER, ...) choose the device. */
KZT_API int kzt_live_start(kzt_engine* engine, kzt_live** live, kzt_error* error);

/* Pauses (1) or resumes (0) the sound; the heard position stands still
 * while paused. */
KZT_API int kzt_live_pause(kzt_live* live, int paused);

/* The frame heard now: the frames the device played, less what it still
 * holds (its latency), advanced smoothly between the device's steps. */
KZT_API int64_t kzt_live_position(kzt_live* live);

/* Calls `callback` for the events of `kinds` heard since the last poll (or
 * the start), up to the frame heard now, on the caller's thread; returns
 * how many. */
KZT_API size_t kzt_live_poll(kzt_live* live, unsigned kinds, kzt_event_fn callback, void* user);

/* Stops the sound, closes the device and frees `live`. The engine is the
 * caller's again, standing where the rendering stood (ahead of what was
 * heard; seek to go on from elsewhere). NULL is ignored. */
KZT_API void kzt_live_stop(kzt_live* live);

#ifdef __cplusplus
}
#endif

#endif /* KZT_KZT_H */
