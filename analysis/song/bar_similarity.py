#!/usr/bin/python3
"""How much the song moves, bar by bar, from the rendered mix.

Each bar is described by its level in 24 bands (40 Hz to 16 kHz, log-spaced)
in each of its 16 sixteenths, in dB; every one of these 384 figures is
standardised over the song's bars, and two bars are as similar as the cosine
of their vectors (1 the same, 0 unrelated).

- bar to bar 8 later: the mean over a range of bars and the longest run at
  0.9 or more;
- phrases: the mean similarity of each 8-bar phrase to the one before, bar by
  bar;
- change score at each section start: the similarity within the last (up
  to 4) bars of the section before and within the first (up to 4) bars of
  the section, less the similarity across the boundary, halved (0 no
  change, up to 1).

    analysis/song/bar_similarity.py data/tovrik__orvanta.song [--from 48] [--to 119]
"""
import argparse

import numpy as np

import songlib

BANDS = 24
STEPS = 16


def bar_features(song, mono):
    edges = 40.0 * (16000.0 / 40.0) ** (np.arange(BANDS + 1) / BANDS)
    features = []
    for bar in range(song.bars()):
        a, b = song.bar_frame(bar), song.bar_frame(bar + 1)
        steps = np.array_split(mono[a:b], STEPS)
        rows = []
        for step in steps:
            spectrum = np.abs(np.fft.rfft(step * np.hanning(len(step)))) ** 2
            freqs = np.fft.rfftfreq(len(step), 1.0 / songlib.RATE)
            rows.append([spectrum[(freqs >= lo) & (freqs < hi)].sum() for lo, hi in zip(edges, edges[1:])])
        features.append(songlib.db(np.array(rows) + 1e-10).ravel())
    f = np.array(features)
    f = (f - f.mean(axis=0)) / (f.std(axis=0) + 1e-9)
    return f / (np.linalg.norm(f, axis=1, keepdims=True) + 1e-12)


def change_score(sim, start, previous, following, width=4):
    """The change at bar `start`, between the section that began at bar
    `previous` and the one that runs up to bar `following` (excluded)."""
    before = range(max(previous, start - width), start)
    after = range(start, min(following, start + width))

    def within(block):
        pairs = [sim[i, j] for i in block for j in block if i < j]
        return np.mean(pairs) if pairs else 1.0

    across = np.mean([sim[i, j] for i in before for j in after])
    return (0.5 * (within(before) + within(after)) - across) / 2.0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("song")
    parser.add_argument("--from", dest="first", type=int, default=48)
    parser.add_argument("--to", dest="last", type=int, default=119)
    args = parser.parse_args()
    song = songlib.Song(args.song)
    left, right = songlib.rendered(args.song)
    sim = bar_features(song, (left + right) / 2)
    sim = sim @ sim.T

    pairs = [(b, sim[b, b + 8]) for b in range(args.first - 8, args.last - 7)]
    values = [v for _, v in pairs]
    run = longest = 0
    for _, v in pairs:
        run = run + 1 if v >= 0.9 else 0
        longest = max(longest, run)
    print("bar to bar 8 later, bars %d-%d: mean %.2f, longest run at >= 0.9: %d bars"
          % (args.first, args.last, np.mean(values), longest))
    print("  per bar: " + " ".join("%d:%.2f" % (b + 8, v) for b, v in pairs))
    print("phrase against the one before:")
    for start in range(40, args.last - 6, 8):
        phrase = np.mean([sim[start + k, start - 8 + k] for k in range(8)])
        print("  %3d-%3d vs %3d-%3d  %.2f" % (start, start + 7, start - 8, start - 1, phrase))
    print("change score at section starts:")
    starts = [bar for bar, _ in song.sections] + [song.bars()]
    for k, (bar, name) in enumerate(song.sections):
        if k == 0:
            continue
        print("  %3d %-10s %.2f" % (bar, name, change_score(sim, bar, starts[k - 1], starts[k + 1])))


if __name__ == "__main__":
    main()
