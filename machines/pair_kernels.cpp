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

// A kernel for the classes at the two slots: `work` works them together
// and gives what each Work returned. Refused (nothing worked) when a slot
// holds another class.
template <typename First, typename Second, void (*work)(First&, float*, Second&, float*, int, int&, int&)>
bool Kernel(Machine& first, float* firstBuffer, Machine& second, float* secondBuffer, int frames, int& firstProduced,
            int& secondProduced) {
  auto* a = dynamic_cast<First*>(&first);
  auto* b = dynamic_cast<Second*>(&second);
  if (a == nullptr || b == nullptr) return false;
  work(*a, firstBuffer, *b, secondBuffer, frames, firstProduced, secondProduced);
  return true;
}

void TwoPolySynths(PolySynth& a, float* aBuffer, PolySynth& b, float* bBuffer, int frames, int& aProduced,
                   int& bProduced) {
  aProduced = a.WorkPair(b, aBuffer, bBuffer, frames, bProduced);
}

void TwoEqualizers(Equalizer& a, float* aBuffer, Equalizer& b, float* bBuffer, int frames, int& aProduced,
                   int& bProduced) {
  aProduced = bProduced = a.WorkPair(b, aBuffer, bBuffer, frames);
}

void EqualizerThenFilter(Equalizer& equalizer, float* equalizerBuffer, Filter& filter, float* filterBuffer, int frames,
                         int& firstProduced, int& secondProduced) {
  WorkEqualizerBesideFilter(equalizer, equalizerBuffer, filter, filterBuffer, frames);
  firstProduced = secondProduced = 1;
}

void FilterThenEqualizer(Filter& filter, float* filterBuffer, Equalizer& equalizer, float* equalizerBuffer, int frames,
                         int& firstProduced, int& secondProduced) {
  WorkEqualizerBesideFilter(equalizer, equalizerBuffer, filter, filterBuffer, frames);
  firstProduced = secondProduced = 1;
}

void TwoFilters(Filter& a, float* aBuffer, Filter& b, float* bBuffer, int frames, int& aProduced, int& bProduced) {
  aProduced = bProduced = a.WorkPair(b, aBuffer, bBuffer, frames);
}

constexpr PairKind kPairs[] = {
    {kPolySynth, kPolySynth, Kernel<PolySynth, PolySynth, TwoPolySynths>},
    {kEqualizer, kEqualizer, Kernel<Equalizer, Equalizer, TwoEqualizers>},
    {kEqualizer, kFilter, Kernel<Equalizer, Filter, EqualizerThenFilter>},
    {kFilter, kEqualizer, Kernel<Filter, Equalizer, FilterThenEqualizer>},
    {kFilter, kFilter, Kernel<Filter, Filter, TwoFilters>},
};

}  // namespace

const std::span<const PairKind> kLockstepPairs = kPairs;

}  // namespace kzt
