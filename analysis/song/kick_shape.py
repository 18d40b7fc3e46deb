#!/usr/bin/python3
"""The kick's shape, from a solo render of the kick machine through its
effects: its pitch over time (from the spacing of zero crossings), its level
over time (10 ms RMS), when its weight below 150 Hz peaks, and how fast it
falls. The hits are the kick's full-level triggers with nothing else within
300 ms, averaged sample by sample.

    analysis/song/kick_shape.py data/tovrik__orvanta.song [--machine kick] [--bars 32-46]
"""
import argparse
import math

import numpy as np

import songlib

SPAN_S = 0.3


def butter_lowpass(x, cutoff):
    """Two cascaded second-order Butterworth low-passes (bilinear)."""
    w = math.tan(math.pi * cutoff / songlib.RATE)
    norm = 1.0 / (1.0 + math.sqrt(2.0) * w + w * w)
    b0 = w * w * norm
    b1, b2 = 2.0 * b0, b0
    a1 = 2.0 * (w * w - 1.0) * norm
    a2 = (1.0 - math.sqrt(2.0) * w + w * w) * norm
    y = x
    for _ in range(2):
        out = np.zeros_like(y)
        x1 = x2 = y1 = y2 = 0.0
        for i, v in enumerate(y):
            o = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2
            x2, x1, y2, y1 = x1, v, y1, o
            out[i] = o
        y = out
    return y


def envelope_db(x, window_s=0.010):
    """RMS level in dB of a window centred on every millisecond."""
    half = int(window_s * songlib.RATE / 2)
    power = np.concatenate(([0.0], np.cumsum(x * x)))
    times = np.arange(0, len(x), songlib.RATE // 1000)
    levels = []
    for t in times:
        a, b = max(0, t - half), min(len(x), t + half)
        levels.append(songlib.db((power[b] - power[a]) / max(1, b - a)))
    return times / songlib.RATE, np.array(levels)


def pitch_track(x):
    """(time, frequency) from the half periods between zero crossings."""
    crossings = []
    for i in range(1, len(x)):
        if (x[i - 1] < 0.0) != (x[i] < 0.0):
            crossings.append(i - 1 + x[i - 1] / (x[i - 1] - x[i]))
    track = []
    for a, b in zip(crossings, crossings[1:]):
        track.append(((a + b) / 2 / songlib.RATE, songlib.RATE / (2.0 * (b - a))))
    return track


def frequency_at(track, t):
    near = [f for (u, f) in track if abs(u - t) <= 0.004]
    return float(np.median(near)) if near else float("nan")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("song")
    parser.add_argument("--machine", default="kick")
    parser.add_argument("--bars", default="32-46")
    args = parser.parse_args()
    song = songlib.Song(args.song)
    first, last = (int(v) for v in args.bars.split("-"))
    left, right = songlib.rendered(args.song, solo=args.machine)
    mono = (left + right) / 2
    span = int(SPAN_S * songlib.RATE)
    triggers = song.triggers(args.machine)
    top = max(sum(levels) for _, levels in triggers)
    starts = []
    for k, (tick, levels) in enumerate(triggers):
        if sum(levels) != top or not first * song.ticks_per_bar <= tick < (last + 1) * song.ticks_per_bar:
            continue
        before = triggers[k - 1][0] if k else -10**9
        after = triggers[k + 1][0] if k + 1 < len(triggers) else 10**9
        if (tick - before) * song.frames_per_tick < span or (after - tick) * song.frames_per_tick < span:
            continue
        starts.append(tick * song.frames_per_tick)
    if not starts:
        raise SystemExit("no isolated full-level hit in bars %s" % args.bars)
    hit = np.mean([mono[s:s + span] for s in starts], axis=0)

    times, level = envelope_db(hit)
    low = butter_lowpass(hit, 150.0)
    _, low_level = envelope_db(low)
    track = pitch_track(hit)

    def level_at(ms):
        return float(level[ms])

    peak_ms = int(np.argmax(level))
    fall20 = next((ms for ms in range(peak_ms, len(level)) if level[ms] <= level[peak_ms] - 20.0
                   and all(level[ms:] <= level[peak_ms] - 20.0)), None)
    below120 = next((u for (u, f) in track if f < 120.0 and u > 0.002), None)
    # Where the kick rests: the pitch weighted by level, 35 to 100 ms.
    rest = [(f, 10 ** (level[int(u * 1000)] / 20)) for (u, f) in track if 0.035 <= u <= 0.100]
    rest_hz = sum(f * w for f, w in rest) / sum(w for _, w in rest) if rest else float("nan")

    print("kick: %d isolated hits of bars %s averaged" % (len(starts), args.bars))
    print("time ms   pitch Hz   level dB   below-150 dB")
    for ms in (2, 5, 10, 15, 20, 25, 30, 40, 50, 60, 80, 100, 150, 200):
        print("%7d %10.0f %10.1f %14.1f" % (ms, frequency_at(track, ms / 1000), level_at(ms), low_level[ms]))
    print("pitch below 120 Hz from      %s ms" % ("%.1f" % (below120 * 1000) if below120 is not None else "never"))
    print("pitch while resting (35-100) %.1f Hz" % rest_hz)
    print("weight below 150 Hz peaks at %d ms" % int(np.argmax(low_level)))
    print("level at 100 ms - at 10 ms   %.1f dB" % (level_at(100) - level_at(10)))
    print("falls 20 dB from its peak by %s ms" % (fall20 if fall20 is not None else ">300"))


if __name__ == "__main__":
    main()
