#!/usr/bin/python3
"""Where parts stop: ringing notes and the ending.

- ringing: for every PolySynth, the bars of its window that no placement of
  the `arrange` rows covers, from the second bar after a placement ends (one
  bar is left for releases and echoes), must be under -60 dB RMS solo;
- clean edges: every generator's solo (with its effects) over the 50 ms
  before its window closes, which should be under -60 dBFS;
- the ending: the last drum hit, the time from it until the mix stays under
  -40 dBFS RMS (100 ms windows), each part's last note, and stretches of
  more than one second of silence (every sample within +-64) between 2 s and
  230 s.

    analysis/song/edges.py data/tovrik__orvanta.song
"""
import argparse
import re

import numpy as np

import songlib

NOTE_NAMES = ["B-", "C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-", "C-", "C#", "D-"]


def note_name(byte):
    octave, semitone = byte >> 4, byte & 15
    return "%s%d" % (NOTE_NAMES[semitone], octave - (1 if semitone == 0 else 0))


def pattern_lengths(text):
    lengths = {}
    lines = text.splitlines()
    k = 0
    while k < len(lines):
        head = re.match(r"pattern\s+(\S+)\s+for\s+\S+(.*)", lines[k])
        if not head:
            k += 1
            continue
        step = int(re.search(r"step=(\d+)", head.group(2)).group(1)) if "step=" in head.group(2) else 1
        fixed = re.search(r"length=(\d+)", head.group(2))
        k += 2  # the column line
        rows = 0
        while k < len(lines) and lines[k].strip() and not lines[k].lstrip().startswith("#"):
            rows += 1
            k += 1
        lengths[head.group(1)] = int(fixed.group(1)) if fixed else rows * step
    for name, body in re.findall(r"^sequence\s+(\S+)\s*=\s*(.+)$", text, re.M):
        total = 0
        for item in body.split("#")[0].split():
            part, _, times = item.partition("*")
            total += lengths[part] * int(times or 1)
        lengths[name] = total
    return lengths


def placements(text, ticks_per_bar):
    """{machine: [(first tick, end tick)]} from the arrange blocks."""
    lengths = pattern_lengths(text)
    placed = {}
    machines = None
    for line in text.splitlines():
        words = line.split("#")[0].split()
        if words[:1] == ["arrange"]:
            machines = words[1:]
            continue
        if machines is None:
            continue
        if not words or not re.match(r"^[\d@]", words[0]):
            if line.strip() and not line.lstrip().startswith("#"):
                machines = None
            continue
        pos = words[0]
        if pos.startswith("@"):
            start = int(pos[1:])
        else:
            bar, _, ticks = pos.partition("+")
            start = int(bar) * ticks_per_bar + int(ticks or 0)
        for machine, cell in zip(machines, words[1:]):
            if cell == ".":
                continue
            part, _, times = cell.partition("*")
            placed.setdefault(machine, []).append((start, start + lengths[part] * int(times or 1)))
    return placed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("song")
    args = parser.parse_args()
    song = songlib.Song(args.song)
    text = open(args.song, encoding="utf-8").read()
    placed = placements(text, song.ticks_per_bar)
    per_bar = song.ticks_per_bar

    print("ringing (bars uncovered by placements, one bar of tail allowed; RMS solo, dB):")
    for i, name in enumerate(song.names):
        if song.types[i] != 7 or name not in placed:
            continue
        start, end = song.windows[i]
        covered = set()
        for a, b in placed[name]:
            covered.update(range(a // per_bar, (b + per_bar - 1) // per_bar))
        check = [bar for bar in range(start // per_bar, end // per_bar)
                 if bar not in covered and bar - 1 not in covered]
        if not check:
            continue
        left, right = songlib.rendered(args.song, solo=name)
        loud = []
        for bar in check:
            a, b = song.bar_frame(bar), song.bar_frame(bar + 1)
            rms = songlib.db(np.mean((left[a:b] ** 2 + right[a:b] ** 2) / 2))
            if rms > -60.0:
                loud.append("%d:%.0f" % (bar, rms))
        print("  %-8s %2d bars checked, over -60 dB: %s" % (name, len(check), " ".join(loud) or "none"))

    print("level of each generator in the 50 ms before its window closes (solo, dBFS RMS):")
    levels = []
    for i, name in enumerate(song.names):
        if song.types[i] not in (1, 3, 7):
            continue
        end = song.windows[i][1] * song.frames_per_tick
        left, right = songlib.rendered(args.song, solo=name)
        a = max(0, end - songlib.RATE // 20)
        levels.append("%s %.0f" % (name, songlib.db(np.mean((left[a:end] ** 2 + right[a:end] ** 2) / 2))))
    print("  " + ", ".join(levels))

    last_hit = max(tick for i, t in enumerate(song.types) if t == 1
                   for tick, _ in song.triggers(song.names[i]))
    left, right = songlib.rendered(args.song)
    window = songlib.RATE // 10
    power = (left ** 2 + right ** 2) / 2
    n = len(power) // window
    levels = songlib.db(power[:n * window].reshape(n, window).mean(axis=1))
    loud = np.nonzero(levels >= -40.0)[0]
    quiet_s = (loud[-1] + 1) * window / songlib.RATE
    hit_s = last_hit * song.frames_per_tick / songlib.RATE
    print("last drum hit: bar %d (%.2f s); the mix stays under -40 dB RMS from %.2f s: %.1f s later"
          % (last_hit // per_bar, hit_s, quiet_s, quiet_s - hit_s))

    print("last notes:")
    for i, name in enumerate(song.names):
        if song.types[i] != 7:
            continue
        onsets = [(t, b) for track in song.notes(name) for t, b in track if b != 255]
        if onsets:
            tick, byte = max(onsets)
            print("  %-8s bar %3d.%02d %s" % (name, tick // per_bar, tick % per_bar, note_name(byte)))

    quiet = np.maximum(np.abs(left), np.abs(right)) <= 64 / 32768.0
    first, last = 2 * songlib.RATE, min(len(quiet), 230 * songlib.RATE)
    longest = run = 0
    for q in quiet[first:last]:
        run = run + 1 if q else 0
        longest = max(longest, run)
    print("longest silence between 2 s and 230 s: %.2f s" % (longest / songlib.RATE))


if __name__ == "__main__":
    main()
