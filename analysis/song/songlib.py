"""Shared helpers of the song measurements: compile and render a song with
kzt, read the module's rows, the song's machine names and sections, and the
rendered WAV as numpy arrays.

Every script here takes the song source as its argument and finds kzt in
build/tools/ (or in $KZT)."""
import json
import os
import re
import struct
import subprocess
import sys
import tempfile
import wave

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
KZT = os.environ.get("KZT", os.path.join(ROOT, "build", "tools", "kzt"))
RATE = 44100

ROW_LENGTH = {1: 17, 2: 2, 3: 11, 4: 3, 5: 10, 8: 3, 9: 9}
NO_CHANGE = 255


def kzt(*args):
    """Runs kzt and returns its standard output; stops the script on failure."""
    done = subprocess.run([KZT, *args], capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit("kzt %s failed: %s" % (" ".join(args), done.stderr.strip()))
    return done.stdout


class Song:
    """The compiled module of a song source: header, machine names and types,
    every machine's rows (row-major), and the sections of its comment block."""

    def __init__(self, path):
        self.path = path
        with tempfile.TemporaryDirectory() as tmp:
            module = os.path.join(tmp, "song.kzt")
            kzt("compile", path, "-o", module)
            with open(module, "rb") as f:
                m = f.read()
        self.bpm, self.tpb = m[4], m[5]
        self.length = struct.unpack_from("<i", m, 6)[0]
        n = m[10]
        self.types = list(m[11:11 + n])
        cursor = 11 + 2 * n
        cursor += 1 + 3 * m[cursor]
        self.rows = [None] * n
        self.windows = [None] * n
        for i in range(n):
            t = self.types[i]
            if t == 0:
                cursor += 2 + 3 * struct.unpack_from("<H", m, cursor)[0]
                continue
            if t == 6 or t > 9:
                continue
            start, end, count = struct.unpack_from("<HHH", m, cursor)
            tracks = m[cursor + 6]
            width = 17 + tracks if t == 7 else ROW_LENGTH[t]
            data = np.frombuffer(m, dtype=np.uint8, count=count * width, offset=cursor + 7)
            self.rows[i] = data.reshape(width, count).T  # rows[tick, byte]
            self.windows[i] = (start, end)
            cursor += 7 + count * width
        self.frames_per_tick = int(RATE * 60 // (self.bpm * self.tpb))
        text = open(path, encoding="utf-8").read()
        header = re.search(r"^song\b.*\bbar=(\d+)", text, re.M)
        self.ticks_per_bar = int(header.group(1)) if header else 4 * self.tpb
        self.names = ["master"] + re.findall(r"^machine\s+(\S+)", text, re.M)
        self.sections = parse_sections(text)

    def index(self, name):
        return self.names.index(name)

    def bar_frame(self, bar):
        return int(bar * self.ticks_per_bar * self.frames_per_tick)

    def bars(self):
        return self.length // self.ticks_per_bar

    def notes(self, name):
        """Note events of a PolySynth, per track: lists of (tick, byte), byte
        255 for a note-off."""
        i = self.index(name)
        rows = self.rows[i]
        events = []
        for track in range(rows.shape[1] - 17):
            column = rows[:, 17 + track]
            ticks = np.nonzero(column)[0]
            events.append([(int(t), int(column[t])) for t in ticks])
        return events

    def triggers(self, name):
        """Ticks at which a DrumSynth starts any of its three sounds, with the
        levels of tone, body and noise."""
        rows = self.rows[self.index(name)]
        trig = rows[:, 14:17].astype(int)
        trig[trig == NO_CHANGE] = 0
        ticks = np.nonzero(trig.sum(axis=1))[0]
        return [(int(t), tuple(int(v) for v in trig[t])) for t in ticks]


def parse_sections(text):
    """The `Sections` comment block: [(first bar, name)]."""
    sections = []
    inside = False
    for line in text.splitlines():
        if re.match(r"#\s*Sections", line):
            inside = True
            continue
        if inside:
            found = re.match(r"#\s+(\d+)(?:\s*-\s*(\d+))?\s+([A-Za-z][\w-]*)", line)
            if found:
                sections.append((int(found.group(1)), found.group(3)))
            elif not re.match(r"#\s{3,}", line):
                break
    return sections


def render(path, out, solo=None, mute=None):
    args = ["render", path, "-o", out]
    if solo:
        args += ["--solo", solo]
    if mute:
        args += ["--mute", mute]
    kzt(*args)


def read_wav(path):
    """The WAV's frames as float arrays (left, right), full scale 1."""
    with wave.open(path, "rb") as w:
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64) / 32768.0
    return data[0::2], data[1::2]


def rendered(path, solo=None, mute=None):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "out.wav")
        render(path, out, solo, mute)
        return read_wav(out)


def measure(path, *args):
    return json.loads(kzt("measure", path, "--json", *args))


def db(x):
    return 10.0 * np.log10(np.maximum(x, 1e-20))
