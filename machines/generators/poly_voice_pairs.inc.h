#pragma once
// The lockstep pairs of a poly synth's voices: two voices planned ahead
// (envelopes and filter coefficients per frame) and then stepped with their
// filters side by side in the lanes of one SvfLanes, in chunks of
// PairPlan::kFrames frames; within one synth, and between the lone voices of
// two synths (PolySynth::WorkPair). Part of poly_synth.cpp, which includes it
// once where the voice loop it plans with is defined: the pair loops are
// compiled with the voice loop, in the same file, as before they had a file
// of their own.
namespace kzt {

namespace {

// The signal path of one voice of a planned pair through the chunk: its
// oscillators in locals, each frame's coefficient and gain read from its lane
// of the plan. Frames that only this voice adds step its filter alone.
struct PlannedVoice {
  PolyVoice& voice;
  const PolyVoice::PairPlan& plan;
  const int lane;
  OscillatorPair oscillators;

  PlannedVoice(PolyVoice& v, const PolyVoice::PairPlan& p, int l)
      : voice(v),
        plan(p),
        lane(l),
        oscillators(WaveRow(v.owner.params[PolySynth::kOsc1Wave]), WaveRow(v.owner.params[PolySynth::kOsc2Wave]),
                    v.osc1Phase, v.osc2Phase, static_cast<double>(v.osc1Step) * v.bendFactor,
                    static_cast<double>(v.osc2Step) * v.bendFactor, v.osc1Level, v.osc2Level) {}

  int AddFrames() const { return plan.addFrames[lane]; }

  // Frames `first` to AddFrames() alone, then the end step when the release
  // ran out, as RenderFrames takes them; the state goes back to the voice.
  template <int Mode>
  void Finish(float* out, int first) {
    Svf& filter = voice.filter;
    float low = filter.low, high = filter.high, band = filter.band;
    const double damping = filter.damping;
    const auto filtered = [&](int i, auto checkReduced) -> double {
      const float x = static_cast<float>(oscillators.template Mix<decltype(checkReduced)::value>() * kMixScale);
      return SvfStepIn<Mode>(plan.coefficient[2 * i + lane], damping, low, high, band, filter.spare, x);
    };
    const auto addFrames = [&](auto checkReduced) {
      for (int i = first; i < AddFrames(); ++i) {
        const int at = 2 * i + lane;
        AddToFrame(out + 2 * i, filtered(i, checkReduced) * plan.level[at] * plan.scale[at]);
        oscillators.Advance();
      }
    };
    if (oscillators.StaysUnreduced(AddFrames() - first)) {
      addFrames(std::false_type{});
    } else {
      addFrames(std::true_type{});
    }
    if (plan.endStep[lane]) filtered(AddFrames(), std::true_type{});
    voice.osc1Phase = oscillators.Phase1();
    voice.osc2Phase = oscillators.Phase2();
    filter.low = low;
    filter.high = high;
    filter.band = band;
    filter.notch = SvfNotchOf(filter);
  }
};

// Two voices' oscillator mixes, lane 0 the first's: each exactly its Mix.
template <bool CheckReduced>
SvfLanes::Pair MixesOf(const OscillatorPair& first, const OscillatorPair& second) {
#if defined(__SSE2__)
  if (CheckReduced && (first.NeedsReducing() || second.NeedsReducing())) [[unlikely]] {
    return SvfLanes::Make(first.ReducedMix(), second.ReducedMix());
  }
  const __m128d a = first.Weighted();
  const __m128d b = second.Weighted();
  return _mm_add_pd(_mm_unpacklo_pd(a, b), _mm_unpackhi_pd(a, b));
#else
  return SvfLanes::Make(first.Mix<CheckReduced>(), second.Mix<CheckReduced>());
#endif
}

// Lane 0 of `first` beside lane 1 of `second`.
SvfLanes::Pair LanesOf(SvfLanes::Pair first, SvfLanes::Pair second) {
#if defined(__SSE2__)
  return _mm_move_sd(second, first);
#else
  return SvfLanes::Make(SvfLanes::Lane0(first), SvfLanes::Lane1(second));
#endif
}

// Two planned voices, the first adding into `firstOut` and the second into
// `secondOut` (the same buffer for two voices of one synth). While both add,
// their filters step in the two lanes of SvfLanes (each lane exactly the
// voice's own step; the filter mode only picks a lane's output), fed by the
// two voices' oscillator mixes, and every frame gets the first voice's sample
// and then the second's, as when each voice renders the chunk in turn (every
// frame's sums are independent of the others').
template <int FirstMode, int SecondMode>
[[gnu::flatten]] void PlayVoicePair(PolyVoice& a, PolyVoice& b, const PolyVoice::PairPlan& plan, float* firstOut,
                                    float* secondOut) {
  PlannedVoice first(a, plan, 0);
  PlannedVoice second(b, plan, 1);
  const int together = std::min(first.AddFrames(), second.AddFrames());
  // Outside the release every scale is 1, and y x level x 1 is y x level.
  const auto lockstep = [&](auto checkReduced, auto scaled) {
    constexpr bool kCheck = decltype(checkReduced)::value;
    constexpr bool kScaled = decltype(scaled)::value;
    SvfLanes filters(a.filter, b.filter);
    const SvfLanes::Pair mixScales = SvfLanes::Make(kMixScale, kMixScale);
    for (int i = 0; i < together; ++i) {
      const SvfLanes::Pair mixes = MixesOf<kCheck>(first.oscillators, second.oscillators);
      filters.SetCoefficients(SvfLanes::Load(plan.coefficient + 2 * i));
      filters.Step(SvfLanes::Round(SvfLanes::Mul(mixes, mixScales)));
      SvfLanes::Pair outputs;
      if constexpr (FirstMode == SecondMode) {
        outputs = filters.Output<FirstMode>();
      } else {
        outputs = LanesOf(filters.Output<FirstMode>(), filters.Output<SecondMode>());
      }
      SvfLanes::Pair samples = SvfLanes::Mul(outputs, SvfLanes::Load(plan.level + 2 * i));
      if constexpr (kScaled) samples = SvfLanes::Mul(samples, SvfLanes::Load(plan.scale + 2 * i));
      AddToFrame(firstOut + 2 * i, SvfLanes::Lane0(samples));
      AddToFrame(secondOut + 2 * i, SvfLanes::Lane1(samples));
      first.oscillators.Advance();
      second.oscillators.Advance();
    }
    filters.Store(a.filter, b.filter);
  };
  const bool unreduced = first.oscillators.StaysUnreduced(together) && second.oscillators.StaysUnreduced(together);
  if (plan.releasing[0] || plan.releasing[1]) {
    unreduced ? lockstep(std::false_type{}, std::true_type{}) : lockstep(std::true_type{}, std::true_type{});
  } else {
    unreduced ? lockstep(std::false_type{}, std::false_type{}) : lockstep(std::true_type{}, std::false_type{});
  }
  first.Finish<FirstMode>(firstOut, together);
  second.Finish<SecondMode>(secondOut, together);
}

}  // namespace

// A synth's flagged voices through one Work in chunks of PairPlan::kFrames
// frames. In each chunk the voices still live pair up in summing order, two
// at a time in lockstep; an odd one out is left to the caller, which renders
// it alone or beside another synth's odd one out.
struct PolySynth::VoiceChunks {
  PolySynth& synth;
  float* buf;
  const int* order;
  int count;
  PolyVoice::Envelope envelopes[kMaxVoices];
  bool ended[kMaxVoices] = {};

  VoiceChunks(PolySynth& s, float* b, const int* voiceOrder, int voiceCount)
      : synth(s), buf(b), order(voiceOrder), count(voiceCount) {
    for (int k = 0; k < count; ++k) envelopes[k] = synth.voices[order[k]].ConvertParams();
  }

  int NextLive(int k) const {
    while (k < count && ended[k]) ++k;
    return k;
  }

  // The pairs of the chunk of `frames` frames from frame `first`; returns
  // the odd one out (its place in `order`), or -1.
  template <int Mode>
  int RenderPairs(int first, int frames, PolyVoice::PairPlan& plan) {
    for (int a = NextLive(0); a < count;) {
      const int b = NextLive(a + 1);
      if (b == count) return a;
      Plan<Mode>(a, frames, plan, 0);
      Plan<Mode>(b, frames, plan, 1);
      PlayVoicePair<Mode, Mode>(Voice(a), Voice(b), plan, Out(first), Out(first));
      a = NextLive(b + 1);
    }
    return -1;
  }

  // Voice `k` of `order` alone through the chunk.
  template <int Mode>
  void RenderAlone(int k, int first, int frames) {
    ended[k] = Voice(k).RenderFrames<Mode>(Out(first), frames, envelopes[k]);
  }

  // Voice `k` of `order` planned into lane `lane` of `plan`.
  template <int Mode>
  void Plan(int k, int frames, PolyVoice::PairPlan& plan, int lane) {
    ended[k] = Voice(k).RenderFrames<Mode, true>(nullptr, frames, envelopes[k], &plan, lane);
  }

  float* Out(int first) const { return buf + 2 * first; }
  PolyVoice& Voice(int k) const { return synth.voices[order[k]]; }
};

template <int Mode>
void PolySynth::RenderVoicesInPairs(float* buf, int frames, const int* order, int count) {
  VoiceChunks voices(*this, buf, order, count);
  PolyVoice::PairPlan plan;
  for (int first = 0; first < frames; first += PolyVoice::PairPlan::kFrames) {
    const int chunk = std::min(PolyVoice::PairPlan::kFrames, frames - first);
    const int alone = voices.RenderPairs<Mode>(first, chunk, plan);
    if (alone >= 0) voices.RenderAlone<Mode>(alone, first, chunk);
  }
}

template <int Mode, int SecondMode>
void PolySynth::RenderBesidePartner(VoiceChunks& voices, VoiceChunks& partnerVoices, int frames) {
  PolyVoice::PairPlan plan;
  for (int first = 0; first < frames; first += PolyVoice::PairPlan::kFrames) {
    const int chunk = std::min(PolyVoice::PairPlan::kFrames, frames - first);
    const int alone = voices.RenderPairs<Mode>(first, chunk, plan);
    const int partnerAlone = partnerVoices.RenderPairs<SecondMode>(first, chunk, plan);
    if (alone >= 0 && partnerAlone >= 0) {
      voices.Plan<Mode>(alone, chunk, plan, 0);
      partnerVoices.Plan<SecondMode>(partnerAlone, chunk, plan, 1);
      PlayVoicePair<Mode, SecondMode>(voices.Voice(alone), partnerVoices.Voice(partnerAlone), plan, voices.Out(first),
                                      partnerVoices.Out(first));
    } else if (alone >= 0) {
      voices.RenderAlone<Mode>(alone, first, chunk);
    } else if (partnerAlone >= 0) {
      partnerVoices.RenderAlone<SecondMode>(partnerAlone, first, chunk);
    }
  }
}

}  // namespace kzt
