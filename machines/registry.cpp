/*
 * Turns a machine type byte and its pattern rows into a machine object, and hands out one registry
 * that joins this factory with the lockstep pair kernels. The static asserts tie the catalogue's
 * column names to the enums with which the machine classes index their row bytes, so a mismatch
 * stops the build instead of feeding a byte to the wrong parameter. At run time MachineClasses
 * gives out the registry; its CreateMachine first checks that the type has a machine record, then
 * WithMachineClass picks the class in a switch and passes it to a generic lambda as an empty tag.
 * A new machine class needs a case in that switch as well as its asserts.
 */
#include "machines/registry.h"

#include "dsp/svf.h"
#include "dsp/wave_tables.h"
#include "machines/effects/chorus.h"
#include "machines/effects/distortion.h"
#include "machines/effects/equalizer.h"
#include "machines/effects/filter.h"
#include "machines/effects/stereo_delay.h"
#include "machines/generators/drum_synth.h"
#include "machines/generators/mono_synth.h"
#include "machines/generators/poly_synth.h"
#include "dsp/build_options.h"
#include "machines/pair_kernels.h"

#include <cstdlib>
#include <initializer_list>
#include <type_traits>
#include <string_view>
#include <utility>

namespace kzt {
namespace {


// True when the catalogue gives `type` rows of `rowLength` named bytes and
// names each parameter of the machine's enum at the enum's index.
constexpr bool CatalogueMatches(MachineType type, int rowLength,
                                std::initializer_list<std::pair<std::string_view, int>> parameters) {
  const int index = MachineTypeIndex(type);
  // The index test has to come first, since the other two operands subscript the catalogue with
  // it; a negative subscript in a constant expression is a compile error, not a false result.
  if (index < 0 || !kMachineTypes[index].machine || static_cast<int>(kMachineTypes[index].bytes.size()) != rowLength) {
    return false;
  }
  // Inside the loop `index` is the enum's value from the list and hides the catalogue index above.
  // Each pair is looked up by name, so the order of the list doesn't matter.
  for (const auto& [column, index] : parameters) {
    if (ByteIndex(type, column) != index) return false;
  }
  return true;
}

static_assert(CatalogueMatches(kDrumSynth, DrumSynth::kRowLength,
                               {{"sweep_pitch", DrumSynth::kToneSweepPitch},
                                {"tone_pitch", DrumSynth::kToneEndPitch},
                                {"sweep_time", DrumSynth::kToneSweepTime},
                                {"sweep_shape", DrumSynth::kToneSweepShape},
                                {"tone_decay", DrumSynth::kToneDecayTime},
                                {"tone_shape", DrumSynth::kToneDecayShape},
                                {"body_pitch", DrumSynth::kBodyStartPitch},
                                {"body_mix", DrumSynth::kBodyMix},
                                {"fall_time", DrumSynth::kBodyPitchTime},
                                {"fall_shape", DrumSynth::kBodyPitchShape},
                                {"body_decay", DrumSynth::kBodyDecayTime},
                                {"body_shape", DrumSynth::kBodyDecayShape},
                                {"noise_decay", DrumSynth::kNoiseDecayTime},
                                {"noise_shape", DrumSynth::kNoiseDecayShape},
                                {"tone", DrumSynth::kToneTrigger},
                                {"body", DrumSynth::kBodyTrigger},
                                {"noise", DrumSynth::kNoiseTrigger}}));
static_assert(CatalogueMatches(kDistortion, Distortion::kRowLength,
                               {{"drive", Distortion::kDrive}, {"clip", Distortion::kClipLevel}}));
// The note is a named byte here and counts in the row length, unlike the poly synth, whose note
// bytes come after the named ones.
static_assert(CatalogueMatches(kMonoSynth, MonoSynth::kRowLength,
                               {{"wave1", MonoSynth::kOsc1Wave},
                                {"wave2", MonoSynth::kOsc2Wave},
                                {"level1", MonoSynth::kOsc1Level},
                                {"level2", MonoSynth::kOsc2Level},
                                {"detune", MonoSynth::kOsc2Detune},
                                {"filter", MonoSynth::kFilterMode},
                                {"cutoff", MonoSynth::kCutoffBase},
                                {"resonance", MonoSynth::kResonance},
                                {"env_time", MonoSynth::kFilterEnvTime},
                                {"env_depth", MonoSynth::kFilterEnvDepth},
                                {"note", MonoSynth::kNoteByte}}));
static_assert(CatalogueMatches(kFilter, Filter::kRowLength,
                               {{"mode", Filter::kMode}, {"cutoff", Filter::kCutoff}, {"resonance", Filter::kResonance}}));
// Swapping a left and a right column in the catalogue would leave the row length unchanged; it is
// the index comparison that catches it.
static_assert(CatalogueMatches(kStereoDelay, StereoDelay::kRowLength,
                               {{"dry_l", StereoDelay::kDryLeft},
                                {"dry_r", StereoDelay::kDryRight},
                                {"wet_l", StereoDelay::kWetLeft},
                                {"wet_r", StereoDelay::kWetRight},
                                {"length_l", StereoDelay::kLengthLeft},
                                {"length_r", StereoDelay::kLengthRight},
                                {"feedback_l", StereoDelay::kFeedbackLeft},
                                {"feedback_r", StereoDelay::kFeedbackRight}}));
// The PolySynth's named bytes are its parameters; the note bytes follow.
static_assert(CatalogueMatches(kPolySynth, PolySynth::kParamCount,
                               {{"bend", PolySynth::kPitchBend},
                                {"wave1", PolySynth::kOsc1Wave},
                                {"wave2", PolySynth::kOsc2Wave},
                                {"level1", PolySynth::kOsc1Level},
                                {"level2", PolySynth::kOsc2Level},
                                {"detune", PolySynth::kOsc2Detune},
                                {"attack", PolySynth::kAttackTime},
                                {"decay", PolySynth::kDecayTime},
                                {"sustain", PolySynth::kSustainLevel},
                                {"hold", PolySynth::kHoldTime},
                                {"release", PolySynth::kReleaseTime},
                                {"filter", PolySynth::kFilterType},
                                {"cutoff", PolySynth::kCutoffBase},
                                {"resonance", PolySynth::kResonance},
                                {"env_time", PolySynth::kFilterEnvTime},
                                {"env_shape", PolySynth::kFilterEnvShape},
                                {"env_depth", PolySynth::kFilterEnvDepth}}));
// Ten tracks make the longest row: 17 global bytes + 10 notes = 27, which just fills a slot.
// Another parameter or a higher track limit needs a larger kRowSlot, or the rows copied into the
// slots would overlap.
static_assert(RowLength(kPolySynth, kMaxTrackCount) <= PolySynth::kRowSlot);
static_assert(CatalogueMatches(kChorus, Chorus::kRowLength,
                               {{"rate", Chorus::kRate}, {"depth", Chorus::kDepth}, {"mix", Chorus::kMixMode}}));
static_assert(CatalogueMatches(kEqualizer, Equalizer::kRowLength,
                               {{"low_gain", Equalizer::kLowGain},
                                {"mid_gain", Equalizer::kMidGain},
                                {"high_gain", Equalizer::kHighGain},
                                {"low_freq", Equalizer::kLowCutoff},
                                {"low_res", Equalizer::kLowResonance},
                                {"mid_freq", Equalizer::kMidCutoff},
                                {"mid_res", Equalizer::kMidResonance},
                                {"high_freq", Equalizer::kHighCutoff},
                                {"high_res", Equalizer::kHighResonance}}));

// The symbols of the wave and filter-mode columns are the wave table rows
// and the filter modes.
static_assert(std::size(kWaveNames) == kWaveRowCount && kWaveNames[kWaveSilence] == "silence" &&
              kWaveNames[kWaveTriangle] == "triangle" && kWaveNames[kWaveNoise] == "noise");
// Notch is the last mode, so its value + 1 is the number of names, counting entry 0. A mode added
// after it has to move this bound along with the names.
static_assert(std::size(kFilterModeNames) == kSvfNotch + 1 && kFilterModeNames[kSvfLowPass] == "lp" &&
              kFilterModeNames[kSvfNotch] == "notch");

// Each class's traits say it is a generator exactly when the catalogue does.
static_assert(DrumSynth::kTraits.generator == IsGenerator(kDrumSynth) &&
              MonoSynth::kTraits.generator == IsGenerator(kMonoSynth) &&
              PolySynth::kTraits.generator == IsGenerator(kPolySynth) &&
              Distortion::kTraits.generator == IsGenerator(kDistortion) &&
              Filter::kTraits.generator == IsGenerator(kFilter) &&
              StereoDelay::kTraits.generator == IsGenerator(kStereoDelay) &&
              Chorus::kTraits.generator == IsGenerator(kChorus) &&
              Equalizer::kTraits.generator == IsGenerator(kEqualizer));

// Calls `body` with std::type_identity of the machine class made for `type`;
// the one list of machine classes by type. `type` must have a machine.
template <typename Body>
decltype(auto) WithMachineClass(uint8_t type, Body&& body) {
  // The return type is deduced from all the cases together, so `body` must return the same type
  // for every class. The tag is an empty object: choosing a class constructs no machine.
  switch (type) {
    case kDrumSynth: return body(std::type_identity<DrumSynth>{});
    case kDistortion: return body(std::type_identity<Distortion>{});
    case kMonoSynth: return body(std::type_identity<MonoSynth>{});
    case kFilter: return body(std::type_identity<Filter>{});
    case kStereoDelay: return body(std::type_identity<StereoDelay>{});
    case kPolySynth: return body(std::type_identity<PolySynth>{});
    case kChorus: return body(std::type_identity<Chorus>{});
    case kEqualizer: return body(std::type_identity<Equalizer>{});
    // Also reached when a type has a machine record but no case above, so the two must be extended
    // together.
    default: std::abort();  // no machine is made for the other types
  }
}

}  // namespace

// The caller owns the result, which is null for a type without a machine record. `trackCount`
// matters only to the poly synth.
std::unique_ptr<Machine> CreateMachine(uint8_t type, int rowCount, const uint8_t* pattern,
                                       uint8_t trackCount) {
  // This must come before the switch, which aborts on a type it doesn't list.
  if (!HasMachineRecord(type)) return nullptr;
  // The return type is spelled out because each class would otherwise yield its own unique_ptr
  // type, and the switch needs a single one.
  return WithMachineClass(type, [&](auto machineClass) -> std::unique_ptr<Machine> {
    using Class = typename decltype(machineClass)::type;
    // The branch not taken is discarded at compile time for each class, so the other classes need
    // no constructor that takes a track count.
    if constexpr (std::is_same_v<Class, PolySynth>) {
      // The track count also sets the pattern's size. With 4 rows and 3 tracks it holds 4 x (17 +
      // 3) = 80 bytes, and track 1's note in row 2 is at 2 + (17 + 1) x 4 = 74.
      return std::make_unique<PolySynth>(rowCount, pattern, trackCount);
    } else {
      return std::make_unique<Class>(rowCount, pattern);
    }
  });
}

// The registry is built on the first call and lives until the program ends, so callers may keep
// the reference.
const MachineRegistry& MachineClasses() {
#if KZT_COMPACT
  // Every machine is worked alone (pair_kernels.cpp is not compiled).
  static const MachineRegistry kRegistry{CreateMachine, {}};
#else
  // The pair kernels cast to the same classes the factory makes for those types. If a type here
  // were given another class, its kernel would refuse the pair and return false with nothing
  // worked.
  static const MachineRegistry kRegistry{CreateMachine, kLockstepPairs};
#endif
  return kRegistry;
}

}  // namespace kzt
