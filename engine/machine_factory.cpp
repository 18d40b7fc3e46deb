/*
 * Turns a module's type byte into a new machine object that the caller owns, built from the
 * record's row count and pattern bytes.
 */
#include "engine/machine_factory.h"

#include "machines/effects/chorus.h"
#include "machines/effects/distortion.h"
#include "machines/effects/equalizer.h"
#include "machines/effects/filter.h"
#include "machines/effects/stereo_delay.h"
#include "machines/generators/drum_synth.h"
#include "machines/generators/mono_synth.h"
#include "machines/generators/poly_synth.h"

namespace kzt {

std::unique_ptr<Machine> CreateMachine(uint8_t type, int rowCount, const uint8_t* pattern,
                                       uint8_t trackCount) {
  switch (type) {
    case kDrumSynth: return std::make_unique<DrumSynth>(rowCount, pattern);
    case kDistortion: return std::make_unique<Distortion>(rowCount, pattern);
    case kMonoSynth: return std::make_unique<MonoSynth>(rowCount, pattern);
    case kFilter: return std::make_unique<Filter>(rowCount, pattern);
    case kStereoDelay: return std::make_unique<StereoDelay>(rowCount, pattern);
    // This type's row length depends on the track count: 17 named bytes plus one note byte per
    // track, so 3 tracks make rows of 20 bytes.
    case kPolySynth: return std::make_unique<PolySynth>(rowCount, pattern, trackCount);
    case kChorus: return std::make_unique<Chorus>(rowCount, pattern);
    case kEqualizer: return std::make_unique<Equalizer>(rowCount, pattern);
    // The master's byte 0 lands here too, so null is an ordinary result.
    default: return nullptr;
  }
}

}  // namespace kzt
