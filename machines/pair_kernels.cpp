#include "machines/pair_kernels.h"

#include <cstddef>

#include "dsp/svf_lanes.h"
#include "machines/effects/equalizer.h"
#include "machines/effects/filter.h"
#include "machines/generators/poly_synth.h"

namespace kzt {
namespace {

// An equalizer's block and a filter's block of the same length at once,
// each exactly as its own Work would. Two silent blocks (which may take
// either machine's settled-filter shortcut), empty ones and a filter mode
// that steps nothing go through each machine's own Work; a silent block
// beside a sounding one is stepped in full: stepping a settled filter gives
// what the shortcut gives, and the pair costs about what the equalizer costs
// alone.
void WorkEqualizerBesideFilter(Equalizer& equalizer, float* buf, Filter& filter, float* filterBuf, int frames) {
  const size_t end = 2 * static_cast<size_t>(frames > 0 ? frames : 0);
  if (frames <= 0 || !filter.Steps() || (AllZeroSamples(buf, end) && AllZeroSamples(filterBuf, end))) {
    equalizer.Work(buf, frames);
    filter.Work(filterBuf, frames);
    return;
  }
  SvfLanes filterChannels(filter.leftSvf, filter.rightSvf);
  equalizer.WorkBesideFilter(buf, filterChannels, filter.mode(), filterBuf, frames);
  filterChannels.Store(filter.leftSvf, filter.rightSvf);
}

// The kernels by the classes at the two slots.
bool TwoPolySynths(Machine& first, float* firstBuffer, Machine& second, float* secondBuffer, int frames,
                   int& firstProduced, int& secondProduced) {
  auto* a = dynamic_cast<PolySynth*>(&first);
  auto* b = dynamic_cast<PolySynth*>(&second);
  if (a == nullptr || b == nullptr) return false;
  firstProduced = a->WorkPair(*b, firstBuffer, secondBuffer, frames, secondProduced);
  return true;
}

bool TwoEqualizers(Machine& first, float* firstBuffer, Machine& second, float* secondBuffer, int frames,
                   int& firstProduced, int& secondProduced) {
  auto* a = dynamic_cast<Equalizer*>(&first);
  auto* b = dynamic_cast<Equalizer*>(&second);
  if (a == nullptr || b == nullptr) return false;
  firstProduced = secondProduced = a->WorkPair(*b, firstBuffer, secondBuffer, frames);
  return true;
}

bool EqualizerThenFilter(Machine& first, float* firstBuffer, Machine& second, float* secondBuffer, int frames,
                         int& firstProduced, int& secondProduced) {
  auto* equalizer = dynamic_cast<Equalizer*>(&first);
  auto* filter = dynamic_cast<Filter*>(&second);
  if (equalizer == nullptr || filter == nullptr) return false;
  WorkEqualizerBesideFilter(*equalizer, firstBuffer, *filter, secondBuffer, frames);
  firstProduced = secondProduced = 1;
  return true;
}

bool FilterThenEqualizer(Machine& first, float* firstBuffer, Machine& second, float* secondBuffer, int frames,
                         int& firstProduced, int& secondProduced) {
  auto* filter = dynamic_cast<Filter*>(&first);
  auto* equalizer = dynamic_cast<Equalizer*>(&second);
  if (equalizer == nullptr || filter == nullptr) return false;
  WorkEqualizerBesideFilter(*equalizer, secondBuffer, *filter, firstBuffer, frames);
  firstProduced = secondProduced = 1;
  return true;
}

bool TwoFilters(Machine& first, float* firstBuffer, Machine& second, float* secondBuffer, int frames,
                int& firstProduced, int& secondProduced) {
  auto* a = dynamic_cast<Filter*>(&first);
  auto* b = dynamic_cast<Filter*>(&second);
  if (a == nullptr || b == nullptr) return false;
  firstProduced = secondProduced = a->WorkPair(*b, firstBuffer, secondBuffer, frames);
  return true;
}

constexpr PairKind kPairs[] = {
    {kPolySynth, kPolySynth, TwoPolySynths},
    {kEqualizer, kEqualizer, TwoEqualizers},
    {kEqualizer, kFilter, EqualizerThenFilter},
    {kFilter, kEqualizer, FilterThenEqualizer},
    {kFilter, kFilter, TwoFilters},
};

}  // namespace

const std::span<const PairKind> kLockstepPairs = kPairs;

}  // namespace kzt
