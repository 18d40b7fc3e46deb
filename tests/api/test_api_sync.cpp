// The sync events of the C library: every note and drum hit of a song at its
// tick and frame, the bars, beats and sections, the levels of the machines,
// and the callback form.
#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "engine/engine.h"
#include "engine/machine_catalogue.h"
#include "machines/registry.h"
#include "tests/api/api_fixture.h"

namespace kzt::apitest {
namespace {

// Checks the library's events and timing against other sources: hand-written lists for a small
// song, the rows the engine applies, sums over the tempo map, and events collected by a callback
// during rendering. Queries take spans in frames, start included and end left out, with
// kzt_tick_frame turning ticks into frames. Events come back in order, so lists are compared by
// position as well as content. For bars, beats and sections the `track` field carries an index.
constexpr unsigned kPatternKinds = KZT_EVENT_MASK(KZT_EVENT_NOTE_ON) | KZT_EVENT_MASK(KZT_EVENT_NOTE_OFF) |
                                   KZT_EVENT_MASK(KZT_EVENT_DRUM);

// The first call passes no buffer and only counts; the second fills a vector of that size and must
// report the same number. A span without events gives an empty vector.
std::vector<kzt_event> Events(const kzt_engine* engine, int64_t from, int64_t to, unsigned kinds) {
  std::vector<kzt_event> events(kzt_events(engine, from, to, kinds, nullptr, 0));
  EXPECT_EQ(kzt_events(engine, from, to, kinds, events.data(), events.size()), events.size());
  return events;
}

// Three generators with notes, a note-off per track and drum hits, two
// sections.
constexpr char kSmallSong[] = R"(# Sections (bars):
#   0- 1  start
#   2- 3  end
#
song bpm=120 tpb=8 bar=16 length=4
machine lead MonoSynth
machine pad  PolySynth tracks=2
machine kick DrumSynth
route lead -> master
route pad -> master
route kick -> master

pattern line for lead step=4
  note
  C-4
  off
  E-4

pattern chord for pad step=8
  note1 | note2
  C-4   | G-4
  .     | off

pattern hits for kick step=2
  tone | noise
  200  | .
  .    | 90

arrange lead pad   kick
  0     line chord hits
  2     .    .     hits
)";

TEST(ApiSync, EveryNoteOfTheSourceAtItsTickAndFrame) {
  kzt_engine* raw = nullptr;
  kzt_error error{};
  // sizeof counts the closing zero byte of the literal, which is not part of the song text. The
  // ASSERT ends the test on failure before EnginePtr takes ownership; after that, `raw` is only a
  // borrowed pointer.
  ASSERT_EQ(kzt_open_song(kSmallSong, sizeof kSmallSong - 1, &raw, &error), KZT_OK) << error.message;
  EnginePtr engine(raw);
  const int lead = kzt_find_machine(raw, "lead"), pad = kzt_find_machine(raw, "pad"), kick = kzt_find_machine(raw, "kick");
  // tick, kind, machine, track, note, velocity. Notes are octave * 16 + semitone.
  using Row = std::tuple<int64_t, int, int, int, int, int>;
  // C-4 is 4 * 16 + 1 = 65, so semitones count from 1; G-4 is 72 and E-4 is 69. Events of one tick
  // come in machine order, then by track. The last two rows are `hits` placed again at bar 2,
  // which is tick 32.
  const std::vector<Row> expected = {
      {0, KZT_EVENT_NOTE_ON, lead, 0, 65, 0}, {0, KZT_EVENT_NOTE_ON, pad, 0, 65, 0},
      {0, KZT_EVENT_NOTE_ON, pad, 1, 72, 0},  {0, KZT_EVENT_DRUM, kick, 0, 0, 200},
      {2, KZT_EVENT_DRUM, kick, 2, 0, 90},    {4, KZT_EVENT_NOTE_OFF, lead, 0, 0, 0},
      {8, KZT_EVENT_NOTE_ON, lead, 0, 69, 0}, {8, KZT_EVENT_NOTE_OFF, pad, 1, 0, 0},
      {32, KZT_EVENT_DRUM, kick, 0, 0, 200},  {34, KZT_EVENT_DRUM, kick, 2, 0, 90},
  };
  std::vector<Row> got;
  // 2646000 / 960 is 2756.25, cut to 2756 by integer division, so tick 2 starts at frame 5512.
  const int framesPerTick = 2646000 / (120 * 8);
  for (const kzt_event& e : Events(raw, 0, kzt_tick_frame(raw, 64), kPatternKinds)) {
    got.emplace_back(e.tick, e.kind, e.machine, e.track, e.note, e.velocity);
    EXPECT_EQ(e.frame, e.tick * framesPerTick);
  }
  EXPECT_EQ(got, expected);

  // Bars, beats and sections over the whole song; a span is half open.
  std::vector<std::tuple<int64_t, int, int>> marks;  // tick, kind, track
  for (const kzt_event& e : Events(raw, 0, kzt_tick_frame(raw, 64), KZT_EVENTS_ALL & ~kPatternKinds)) {
    marks.emplace_back(e.tick, e.kind, e.track);
  }
  std::vector<std::tuple<int64_t, int, int>> expectedMarks;
  // Events that share a tick come as section, bar, beat. Tick 32 gives section 1, bar 2 and beat
  // 0; tick 20 gives only a beat, with index 20 % 16 / 4 = 1.
  for (int64_t tick = 0; tick < 64; tick += 4) {
    if (tick % 32 == 0) expectedMarks.emplace_back(tick, KZT_EVENT_SECTION, static_cast<int>(tick / 32));
    if (tick % 16 == 0) expectedMarks.emplace_back(tick, KZT_EVENT_BAR, static_cast<int>(tick / 16));
    expectedMarks.emplace_back(tick, KZT_EVENT_BEAT, static_cast<int>(tick % 16 / 4));
  }
  EXPECT_EQ(marks, expectedMarks);
  // Starting at frame 1 leaves out the events of tick 0, and the end, frame 11024, is where tick 4
  // starts. That leaves just the drum hit of tick 2.
  EXPECT_EQ(Events(raw, 1, framesPerTick * 4, KZT_EVENTS_ALL).size(), 1u);  // the beat of tick 4 is outside
  EXPECT_TRUE(Events(raw, 100, 50, KZT_EVENTS_ALL).empty());

  kzt_song_info info{};
  ASSERT_EQ(kzt_get_song_info(raw, &info), KZT_OK);
  EXPECT_EQ(info.song_ticks, 64);
  EXPECT_EQ(info.ticks_per_bar, 16);
  EXPECT_EQ(info.bars, 4);
  EXPECT_EQ(info.sections, 2);
  int32_t bar = -1;
  const char* name = nullptr;
  // Section names come from the comment header at the top of the song text, and bars count from 0:
  // the entry for bars 2 to 3 gives bar 2 and "end".
  ASSERT_EQ(kzt_section(raw, 1, &bar, &name), KZT_OK);
  EXPECT_EQ(bar, 2);
  EXPECT_STREQ(name, "end");
  kzt_machine_info machine{};
  ASSERT_EQ(kzt_machine(raw, pad, &machine), KZT_OK);
  EXPECT_STREQ(machine.type, "PolySynth");
  EXPECT_EQ(machine.tracks, 2);
  EXPECT_EQ(machine.generator, 1);
}

// The engine's own rows as it applies them, tick by tick: an independent
// reading of what the library derives from the module's columns.
TEST(ApiSync, ShippedSongNotesAreTheRowsTheEngineApplies) {
  const std::vector<uint8_t> module = ReadFile(ShippedModulePath());
  EnginePtr api = OpenSongFile(SourcePath("data/tovrik__orvanta.song"));
  auto engine = std::make_unique<Engine>();
  SetupEngine(*engine, module.data(), MachineClasses());
  using Hit = std::tuple<int64_t, int64_t, int, int, int, int>;  // frame, tick, kind, machine, track, byte
  std::vector<Hit> expected;
  int64_t frame = 0;
  for (int64_t tick = 0; tick < engine->SongLength; ++tick) {
    AdvanceTick(*engine);
    for (int m = 0; m < engine->MachineCount; ++m) {
      Pattern* rows = engine->machines[m] ? engine->machines[m]->RowPattern() : nullptr;
      const uint8_t type = engine->machineTypes[m];
      // A machine counts only when it is a generator, is active at this tick and has just applied
      // this row: once AdvanceTick has applied row `tick`, rowIndex is tick + 1.
      if (rows == nullptr || !IsGenerator(type) || rows->rowIndex != tick + 1 || !engine->ActiveAt(m, tick)) continue;
      const uint8_t* row = rows->rows->data() + static_cast<size_t>(tick) * rows->stride;
      const MachineTypeEntry& entry = *FindMachineType(type);
      // Rises for empty trigger columns too, so a hit's track is the place of its column: a hit in
      // the third one alone has track 2.
      int trigger = 0;
      for (size_t j = 0; j < entry.bytes.size(); ++j) {
        if (entry.bytes[j].kind == ColumnKind::kTrigger) {
          if (row[j] != 0) expected.emplace_back(frame, tick, KZT_EVENT_DRUM, m, trigger, row[j]);
          ++trigger;
        } else if (entry.bytes[j].kind == ColumnKind::kNote && row[j] != 0) {
          expected.emplace_back(frame, tick, row[j] == 255 ? KZT_EVENT_NOTE_OFF : KZT_EVENT_NOTE_ON, m, 0, row[j]);
        }
      }
      if (entry.notePerTrack) {
        // The slot's bytes past the row are 0, so only real tracks count.
        for (int k = 0; k + static_cast<int>(entry.bytes.size()) < rows->stride; ++k) {
          const uint8_t note = row[entry.bytes.size() + k];
          if (note != 0) expected.emplace_back(frame, tick, note == 255 ? KZT_EVENT_NOTE_OFF : KZT_EVENT_NOTE_ON, m, k, note);
        }
      }
    }
    // Added after the tick's events, which belong to its first frame, and read anew each tick so
    // that a tempo change moves the later frames.
    frame += engine->SamplesPerTick;
  }
  ReleaseEngine(*engine);
  std::vector<Hit> got;
  for (const kzt_event& e : Events(api.get(), 0, frame, kPatternKinds)) {
    // The library reports a note-off with note 0, while the row byte is 255, so it is turned back
    // into 255 before the lists are compared.
    got.emplace_back(e.frame, e.tick, e.kind, e.machine, e.track, e.kind == KZT_EVENT_DRUM ? e.velocity : (e.kind == KZT_EVENT_NOTE_ON ? e.note : 255));
  }
  EXPECT_GT(got.size(), 1000u);
  EXPECT_EQ(got, expected);

  // The bars of the source: 32 ticks each, and the sections it names.
  kzt_song_info info{};
  kzt_get_song_info(api.get(), &info);
  EXPECT_EQ(info.ticks_per_bar, 32);
  EXPECT_EQ(info.ticks_per_beat, 8);
  EXPECT_EQ(info.bars, 142);
  const std::vector<kzt_event> bars = Events(api.get(), 0, info.song_frames, KZT_EVENT_MASK(KZT_EVENT_BAR));
  ASSERT_EQ(bars.size(), 142u);
  for (const kzt_event& b : bars) {
    EXPECT_EQ(b.tick, b.track * 32);
    EXPECT_EQ(b.frame, kzt_tick_frame(api.get(), b.tick));
  }
  const std::vector<kzt_event> sections = Events(api.get(), 0, info.song_frames, KZT_EVENT_MASK(KZT_EVENT_SECTION));
  ASSERT_EQ(static_cast<int>(sections.size()), info.sections);
  ASSERT_GE(sections.size(), 3u);
  const char* name = nullptr;
  int32_t bar = 0;
  kzt_section(api.get(), 1, &bar, &name);
  EXPECT_STREQ(name, "groove");
  EXPECT_EQ(bar, 8);
  EXPECT_EQ(sections[1].tick, 8 * 32);
}

TEST(ApiSync, TempoMapFollowsTheMasterTrack) {
  const std::string song = SourcePath("examples/drum_machine.song");
  EnginePtr engine = OpenSongFile(song);
  std::vector<kzt_tempo> map(kzt_tempo_map(engine.get(), nullptr, 0));
  ASSERT_GE(map.size(), 3u);
  kzt_tempo_map(engine.get(), map.data(), map.size());
  EXPECT_EQ(map[0].tick, 0);
  EXPECT_EQ(map[0].frame, 0);
  int64_t frame = 0;
  for (size_t i = 0; i + 1 < map.size(); ++i) {
    // An entry holds until the next one's tick, so each start frame is the sum of the spans before
    // it: 16 ticks of 2756 frames would add 44096.
    frame += (map[i + 1].tick - map[i].tick) * map[i].frames_per_tick;
    EXPECT_EQ(map[i + 1].frame, frame);
    EXPECT_EQ(map[i + 1].frames_per_tick, 2646000 / (map[i + 1].bpm * map[i + 1].tpb));
  }
  kzt_song_info info{};
  kzt_get_song_info(engine.get(), &info);
  EXPECT_EQ(static_cast<size_t>(2 * info.song_frames), ToolRender(song, "").size());
  // kzt_frame_tick must give the tick that contains the frame: it starts at or before the frame,
  // and the next one starts after it. The last value lies past the song's end, where ticks must
  // still go on.
  for (int64_t f : {int64_t{0}, int64_t{12345}, info.song_frames - 1, info.song_frames + 99999}) {
    const int64_t tick = kzt_frame_tick(engine.get(), f);
    EXPECT_LE(kzt_tick_frame(engine.get(), tick), f);
    EXPECT_GT(kzt_tick_frame(engine.get(), tick + 1), f);
  }
}

TEST(ApiSync, LevelsAndTheCallbackAsTheEngineRenders) {
  EnginePtr engine = OpenSongFile(SourcePath("examples/drum_machine.song"));
  ASSERT_EQ(kzt_set_levels(engine.get(), 1), KZT_OK);
  std::vector<kzt_event> heard;
  const kzt_event_fn collect = [](void* user, const kzt_event* e) {
    static_cast<std::vector<kzt_event>*>(user)->push_back(*e);
  };
  ASSERT_EQ(kzt_set_event_callback(engine.get(), KZT_EVENTS_ALL, collect, &heard), KZT_OK);
  std::vector<int16_t> samples(2 * 1000);
  // Steps of 1000 frames overshoot this: 133 calls end at 133000, not 132300, so the later checks
  // use kzt_position instead.
  const int64_t frames = 3 * 44100;
  while (kzt_position(engine.get()) < frames) kzt_render_s16(engine.get(), samples.data(), 1000);

  // The callback saw what a query of the same frames gives, in order.
  const std::vector<kzt_event> queried = Events(engine.get(), 0, kzt_position(engine.get()), KZT_EVENTS_ALL);
  ASSERT_EQ(heard.size(), queried.size());
  for (size_t i = 0; i < heard.size(); ++i) {
    EXPECT_EQ(std::tie(heard[i].frame, heard[i].kind, heard[i].machine, heard[i].track),
              std::tie(queried[i].frame, queried[i].kind, queried[i].machine, queried[i].track));
    if (i > 0) {
      EXPECT_GE(heard[i].frame, heard[i - 1].frame);
    }
  }
  // Every tick rendered has the kick's level; it sounds after each hit.
  const int kick = kzt_find_machine(engine.get(), "kick");
  int ticks = 0, loud = 0;
  for (const kzt_event& e : queried) {
    if (e.kind != KZT_EVENT_LEVEL || e.machine != kick) continue;
    ++ticks;
    EXPECT_EQ(e.frames, kzt_tick_frame(engine.get(), e.tick + 1) - e.frame);
    EXPECT_GE(e.peak, e.rms);
    if (e.rms > 0.01f) ++loud;
  }
  // The position minus 1 is the last frame handed out. Its tick plus one is the number of ticks
  // begun, including one handed out only in part.
  EXPECT_EQ(ticks, kzt_frame_tick(engine.get(), kzt_position(engine.get()) - 1) + 1);
  EXPECT_GT(loud, 5);
}

}  // namespace
}  // namespace kzt::apitest
