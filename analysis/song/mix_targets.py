#!/usr/bin/python3
"""The mix figures a draft of the song is held to, from `kzt measure`:
loudness, true peak, band shares, DC, flat runs, samples held at the bus
clipper's ceiling per section, contrast between sections, width, and the
lead against the mix and against the other melodic parts.

Section names are the song's (`Sections` comment): drop, breakdown, climax
and the bar before the drop are looked up by name.

    analysis/song/mix_targets.py data/tovrik__orvanta.song
"""
import argparse

import songlib

MELODIC = ["riff", "counter", "pad2", "arp", "chords", "pad"]


def lufs_of(report, first, last):
    return songlib.measure(report, "--from", str(first), "--to", str(last))["whole"]["integrated_lufs"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("song")
    args = parser.parse_args()
    m = songlib.measure(args.song)
    whole = m["whole"]
    sections = {s["name"]: s for s in m["sections"]}
    bars = m["bars"]
    print("integrated %.2f LUFS, true peak %.2f dBTP, flat runs %d, at 16-bit limits %d"
          % (whole["integrated_lufs"], whole["true_peak_dbtp"], whole["flat_runs"], whole["full_scale_samples"]))
    bands = whole["bands"]
    print("bands of the song: <60 %.1f %%, 60-200 %.1f %%, 2k-6k %.2f %%"
          % (100 * bands["<60"]["share"], 100 * bands["60-200"]["share"], 100 * bands["2k-6k"]["share"]))
    print("section     LUFS   dBTP  atPeak  peak dBFS  |DC| max   S/M dB  corr<150  20-40 %")
    for s in m["sections"]:
        print("%-10s %6.2f %6.2f %7d %9.2f %9.6f %8.2f %8.3f %7.2f"
              % (s["name"], s["integrated_lufs"] or -99, s["true_peak_dbtp"], s["peak_samples"], s["sample_peak_dbfs"],
                 max(abs(v) for v in s["dc_offset"]), s["side_to_mid_db"], s["low_correlation"],
                 100 * s["bands"]["20-40"]["share"]))
    drop, climax = sections["drop"], sections["climax"]
    print("breakdown under drop: %.2f LU" % (drop["integrated_lufs"] - sections["breakdown"]["integrated_lufs"]))
    print("bar %d under bar %d: %.2f LU" % (drop["first_bar"] - 1, drop["first_bar"],
                                           bars[drop["first_bar"]]["lufs"] - bars[drop["first_bar"] - 1]["lufs"]))
    print("climax over drop: %.2f LU; 2-6 kHz %+.2f dB" % (
        climax["integrated_lufs"] - drop["integrated_lufs"],
        climax["bands"]["2k-6k"]["level_db"] - drop["bands"]["2k-6k"]["level_db"]))
    c0 = climax["first_bar"]
    before = lufs_of(args.song, c0 - 2, c0 - 1)
    print("climax over its two bars before (%d-%d): %.2f LU" % (c0 - 2, c0 - 1, climax["integrated_lufs"] - before))
    lead_drop = songlib.measure(args.song, "--from", str(drop["first_bar"]), "--to", str(drop["last_bar"]),
                                "--solo", "lead")["whole"]["integrated_lufs"]
    print("lead solo in the drop %.2f LUFS against the mix %.2f: %.2f LU under"
          % (lead_drop, drop["integrated_lufs"], drop["integrated_lufs"] - lead_drop))
    span = ["--from", str(c0), "--to", str(climax["last_bar"])]
    lead = songlib.measure(args.song, *span, "--solo", "lead")["whole"]["integrated_lufs"]
    others = {}
    for name in MELODIC:
        others[name] = songlib.measure(args.song, *span, "--solo", name)["whole"]["integrated_lufs"]
    loudest = max(others, key=lambda n: others[n] if others[n] is not None else -99)
    print("climax solos: lead %.2f; %s; lead over the loudest other (%s): %.2f LU"
          % (lead, ", ".join("%s %.2f" % (n, v) for n, v in others.items() if v is not None), loudest,
             lead - others[loudest]))


if __name__ == "__main__":
    main()
