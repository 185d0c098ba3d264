"""Sampled instruments: a monophonic melody of one General MIDI program
rendered by fluidsynth with the GM sound font, and chords for the chord
classifier.

A note starts at its note-on plus the program's attack delay, measured once
per program and sample rate on an isolated note (the first sample within
30 dB of that note's peak); it ends at its note-off."""

import functools
import os
import subprocess
import tempfile
import wave

import mido
import numpy as np

from . import singer

SOUND_FONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
TICKS = 960          # per beat; at 60 bpm one tick is 1/960 s
TEMPO = 1_000_000    # microseconds per beat (60 bpm)

# Playable MIDI ranges of the programs the splits use.
RANGES = {0: (40, 84), 24: (40, 76), 25: (40, 76), 40: (55, 84), 41: (48, 79), 56: (52, 82),
          57: (40, 70), 65: (49, 80), 66: (44, 75), 68: (58, 84), 70: (40, 67), 71: (50, 84),
          73: (60, 84), 74: (60, 84)}


def _seconds_to_ticks(s):
    return int(round(s * TICKS))


def render(events, program, sr, seconds):
    """events: list of (on s, off s, [midi, ...], velocity). Returns mono
    float64 samples of `seconds` seconds."""
    mid = mido.MidiFile(ticks_per_beat=TICKS)
    tr = mido.MidiTrack()
    mid.tracks.append(tr)
    tr.append(mido.MetaMessage("set_tempo", tempo=TEMPO, time=0))
    tr.append(mido.Message("program_change", program=program, channel=0, time=0))
    msgs = []
    for on, off, keys, vel in events:
        for k in keys:
            msgs.append((_seconds_to_ticks(on), 1, mido.Message("note_on", note=int(k), velocity=int(vel))))
            msgs.append((_seconds_to_ticks(off), 0, mido.Message("note_off", note=int(k), velocity=0)))
    msgs.sort(key=lambda m: (m[0], m[1]))
    last = 0
    for tick, _o, m in msgs:
        tr.append(m.copy(time=tick - last))
        last = tick
    tr.append(mido.MetaMessage("end_of_track", time=_seconds_to_ticks(seconds) - last + TICKS))
    with tempfile.TemporaryDirectory(prefix="nvgen-") as d:
        mpath, wpath = os.path.join(d, "m.mid"), os.path.join(d, "o.wav")
        mid.save(mpath)
        subprocess.run(["fluidsynth", "-ni", "-q", "-R", "0", "-C", "0", "-g", "0.5", "-r", str(sr),
                        "-T", "wav", "-O", "s16", "-F", wpath, SOUND_FONT, mpath],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with wave.open(wpath) as w:
            ch = w.getnchannels()
            x = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64) / 32768.0
    x = x.reshape(-1, ch).mean(axis=1)
    n = int(round(seconds * sr))
    out = np.zeros(n)
    out[: min(n, x.size)] = x[:n]
    return out


@functools.lru_cache(maxsize=None)
def attack_delay(program, sr, key=60):
    """Seconds from note-on to the first sample within 30 dB of the note's
    peak, on an isolated note of the program."""
    x = render([(0.1, 0.6, [key], 100)], program, sr, 1.0)
    peak = np.max(np.abs(x))
    if peak <= 0:
        return 0.0
    first = int(np.argmax(np.abs(x) >= peak * 10 ** (-30 / 20)))
    return max(0.0, first / sr - 0.1)


def melody(rng, program, sr, seconds):
    lo, hi = RANGES.get(program, (48, 79))
    t = rng.uniform(0.2, 0.5)
    key = int(rng.integers(lo + 2, hi - 2))
    events, notes = [], []
    delay = attack_delay(program, sr)
    while t < seconds - 0.3:
        dur = float(np.exp(rng.uniform(np.log(0.08), np.log(1.5))))
        vel = int(rng.integers(60, 120))
        events.append((t, t + dur, [key], vel))
        notes.append({"onset": t + delay, "offset": t + dur, "midi": float(key), "target": key,
                      "join": "instrument"})
        gap = 0.0 if rng.random() < 0.35 else rng.uniform(0.03, 0.4)
        t += dur + gap
        step = int(rng.choice((-7, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 7)))
        key = int(np.clip(key + step, lo, hi))
    total = t + 0.6
    x = render(events, program, sr, total)
    n = x.size
    cls = np.zeros(n, dtype=np.uint8)
    for nt in notes:
        a, b = int(nt["onset"] * sr), min(n, int(nt["offset"] * sr))
        cls[a:b] = singer.PITCHED_STEADY
        cls[a:min(b, a + int(0.025 * sr))] = singer.PITCHED_TRANSITION
    peak = np.max(np.abs(x)) + 1e-12
    active = np.abs(x) > peak * 1e-3
    return x, active, cls, notes


def chord(rng, program, sr, root, quality, seconds=2.0):
    """One chord of the given root (0-11, C = 0) and quality ("maj" or
    "min"), voiced in a random inversion and octave."""
    third = 4 if quality == "maj" else 3
    base = 48 + root + 12 * int(rng.integers(0, 2))
    keys = [base, base + third, base + 7]
    inv = int(rng.integers(0, 3))
    for i in range(inv):
        keys[i] += 12
    if rng.random() < 0.5:
        keys.append(base - 12)
    x = render([(0.05, seconds - 0.2, keys, int(rng.integers(70, 110)))], program, sr, seconds)
    return x
