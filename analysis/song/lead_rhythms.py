#!/usr/bin/python3
"""The rhythms of a melodic part, read from the compiled module's note column.

A bar's rhythm is one character per sixteenth: `x` a note starts, `-` the
note before goes on (a tie when it opens the bar), `.` silence after a
note-off. Counted over the bars in which the part sounds: the distinct
rhythms, the share of the two commonest, sixteenth pick-ups (notes starting
off the eighth grid), ties over the bar line, and the two-bar phrases
(from even bars) without a beat of rest.

    analysis/song/lead_rhythms.py data/tovrik__orvanta.song [--machine lead]
"""
import argparse
import collections

import songlib


def bar_rhythms(song, machine):
    per_bar = song.ticks_per_bar
    sixteenth = per_bar // 16
    state = ["."] * song.length  # per tick: x start, - held, . silent
    for track in song.notes(machine):
        sounding = False
        events = dict(track)
        for tick in range(song.length):
            byte = events.get(tick)
            if byte == 255:
                sounding = False
            elif byte:
                sounding = True
                state[tick] = "x"
                continue
            if sounding and state[tick] != "x":
                state[tick] = "-"
    rhythms = {}
    for bar in range(song.bars()):
        cells = state[bar * per_bar:(bar + 1) * per_bar]
        if all(c == "." for c in cells):
            continue
        text = ""
        for k in range(16):
            part = cells[k * sixteenth:(k + 1) * sixteenth]
            text += "x" if "x" in part else ("-" if "-" in part else ".")
        rhythms[bar] = text
    return rhythms, state


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("song")
    parser.add_argument("--machine", default="lead")
    args = parser.parse_args()
    song = songlib.Song(args.song)
    rhythms, state = bar_rhythms(song, args.machine)
    counts = collections.Counter(rhythms.values())
    bars = len(rhythms)
    top_two = sum(n for _, n in counts.most_common(2))
    pickups = sum(r[1::2].count("x") for r in rhythms.values())
    ties = sum(1 for r in rhythms.values() if r[0] == "-")
    beat = song.ticks_per_bar // 4
    no_rest = []
    for bar in sorted(rhythms):
        if bar % 2:
            continue
        cells = state[bar * song.ticks_per_bar:(bar + 2) * song.ticks_per_bar]
        longest = run = 0
        for c in cells:
            run = run + 1 if c == "." else 0
            longest = max(longest, run)
        if longest < beat:
            no_rest.append(bar)
    print("%s: %d bars, %d distinct bar rhythms, the two commonest cover %.0f %%"
          % (args.machine, bars, len(counts), 100.0 * top_two / max(1, bars)))
    print("sixteenth pick-ups: %d, ties over the bar line: %d" % (pickups, ties))
    print("two-bar phrases without a beat of rest: %d %s" % (len(no_rest), no_rest))
    for rhythm, n in counts.most_common():
        print("  %s  %2d" % (rhythm, n))


if __name__ == "__main__":
    main()
