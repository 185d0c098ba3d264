"""Generated beat material with exact beat and downbeat truth, for the beat
and downbeat activation graph (`training.beat_net`).

A clip is a pure function of (base seed, split, index): 30 s of one to
three layers on a beat grid, steady (60-200 BPM), ramped or with a step
change, in 2/4, 3/4, 4/4 or 6/8 (6/8 counted in dotted quarters, two beats a
bar, each split in three), often starting mid-bar. Layers: a click track
(accented downbeats), a drum pattern (synthesised kick, snare and hats, or a
GM drum kit), a bass line that changes with the bar, a melodic line on the
subdivisions with rests and syncopation (a GM program or an additive tone),
chords restruck on the bar. Conditions: clean, or noise at 0-30 dB SNR,
reverb. Truth lines: `<seconds> <beat in bar>` (1 on a downbeat).

The test split holds out the GM programs and drum kits, the additive
timbre and the noise kinds of training:

| | train, val | test |
|---|---|---|
| melodic programs | 0, 4, 11, 24, 56, 65, 71, 73, 80, 105 | 1, 6, 12, 26, 66, 81 |
| bass programs | 32, 33, 38 | 35, 39 |
| chord programs | 0, 4, 16, 48 | 5, 19, 49 |
| drum kits (bank 128) | 0, 16, 24 | 8, 25, 32, 40 |
| additive melody | saw-like or odd partials | geometric partials with vibrato |
| noise | white, brown, hum, band, machine | pink, babble |
"""

import os
import subprocess
import tempfile
import wave

import mido
import numpy as np

from .nvgen import dsp

MATERIAL_VERSION = "1"
BASE_SEED = 1
KIND_ID = 9
SPLIT_IDS = {"train": 1, "val": 2, "test": 3}
SECONDS = 30.0
SOUND_FONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
TICKS = 960  # per second (tempo 60)

POOLS = {
    "train": dict(melody=(0, 4, 11, 24, 56, 65, 71, 73, 80, 105), bass=(32, 33, 38),
                  chords=(0, 4, 16, 48), kits=(0, 16, 24), noises=("white", "brown", "hum", "band", "machine")),
    "test": dict(melody=(1, 6, 12, 26, 66, 81), bass=(35, 39), chords=(5, 19, 49),
                 kits=(8, 25, 32, 40), noises=("pink", "babble")),
}
POOLS["val"] = POOLS["train"]
METRES = {"2/4": (2, 2), "3/4": (3, 2), "4/4": (4, 2), "6/8": (2, 3)}  # beats a bar, subdivisions a beat


def clip_rng(split, index):
    return np.random.default_rng(np.random.SeedSequence([BASE_SEED, SPLIT_IDS[split], KIND_ID, int(index)]))


def beat_grid(rng, seconds):
    kind = rng.choice(("steady", "ramp", "change"), p=(0.6, 0.2, 0.2))
    a = float(np.exp(rng.uniform(np.log(60.0), np.log(200.0))))
    b = a
    if kind != "steady":
        for _ in range(20):
            b = a * float(np.exp(rng.uniform(-0.4, 0.4)))
            if 60.0 <= b <= 200.0 and abs(b / a - 1) > 0.08:
                break
        else:
            kind, b = "steady", a
    change = float(rng.uniform(0.3, 0.7)) * seconds
    t = float(rng.uniform(0.1, 1.5))
    times = []
    while t < seconds - 0.4:
        times.append(t)
        bpm = a if kind == "steady" else (a + (b - a) * t / seconds if kind == "ramp" else (a if t < change else b))
        t += 60.0 / bpm
    return np.array(times), kind, a, b


def env(n, tau, sr):
    return np.exp(-np.arange(n) / (tau * sr))


def add(out, at, sound, sr):
    i = int(round(at * sr))
    if i >= len(out) or i < 0:
        return
    j = min(len(out), i + len(sound))
    out[i:j] += sound[: j - i]


def synth_drums(rng, sr):
    kp, kd = float(rng.uniform(40, 70)), float(rng.uniform(0.05, 0.15))
    sp, sd = float(rng.uniform(150, 260)), float(rng.uniform(0.03, 0.09))

    def kick():
        n = int(0.3 * sr)
        t = np.arange(n) / sr
        f = kp + 100 * np.exp(-t / 0.03)
        return 0.9 * np.sin(2 * np.pi * np.cumsum(f) / sr) * env(n, kd, sr)

    def snare():
        n = int(0.2 * sr)
        return 0.4 * (rng.standard_normal(n) * env(n, sd, sr) + 0.5 * np.sin(2 * np.pi * sp * np.arange(n) / sr) * env(n, 0.03, sr))

    def hat():
        n = int(0.06 * sr)
        return 0.1 * np.diff(rng.standard_normal(n + 1)) * env(n, 0.012, sr)
    return kick, snare, hat


def additive_note(rng, f, dur, level, sr, style):
    n = max(1, int(dur * sr))
    t = np.arange(n) / sr
    vib = 25.0 * np.sin(2 * np.pi * 5.5 * t) if style == "geometric" else 0.0
    phase = 2 * np.pi * np.cumsum(f * 2.0 ** (vib / 1200.0)) / sr
    x = np.zeros(n)
    for h in range(1, 10):
        if f * h > 0.45 * sr:
            break
        if style == "odd" and h % 2 == 0:
            continue
        x += (0.65 ** (h - 1) if style == "geometric" else 1.0 / h) * np.sin(h * phase)
    att = np.minimum(1.0, np.arange(n) / (0.006 * sr))
    return level * x * att * env(n, max(dur, 0.05) * 0.6, sr)


def render_midi(channels, sr, seconds):
    """channels: list of (channel, program, bank, events [(on, off, key, vel)])."""
    mid = mido.MidiFile(ticks_per_beat=TICKS)
    tr = mido.MidiTrack()
    mid.tracks.append(tr)
    tr.append(mido.MetaMessage("set_tempo", tempo=1_000_000, time=0))
    msgs = []
    for ch, program, bank, events in channels:
        if bank:
            msgs.append((0, 0, mido.Message("control_change", channel=ch, control=0, value=bank)))
        msgs.append((0, 0, mido.Message("program_change", channel=ch, program=program)))
        for on, off, key, vel in events:
            msgs.append((int(round(on * TICKS)), 2, mido.Message("note_on", channel=ch, note=int(key), velocity=int(vel))))
            msgs.append((int(round(off * TICKS)), 1, mido.Message("note_off", channel=ch, note=int(key), velocity=0)))
    msgs.sort(key=lambda m: (m[0], m[1]))
    last = 0
    for tick, _o, m in msgs:
        tr.append(m.copy(time=tick - last))
        last = tick
    tr.append(mido.MetaMessage("end_of_track", time=max(0, int(seconds * TICKS) - last) + TICKS))
    with tempfile.TemporaryDirectory(prefix="nvbeat-") as d:
        mpath, wpath = os.path.join(d, "m.mid"), os.path.join(d, "o.wav")
        mid.save(mpath)
        subprocess.run(["fluidsynth", "-ni", "-q", "-R", "0", "-C", "0", "-g", "0.6", "-r", str(sr),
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


def make_clip(split, index, snr_db=None, clean=None):
    """(samples, rate, truth dict). `snr_db` forces noise of the split's
    kinds at that SNR and `clean` forces no noise; by default the split's
    mix of conditions."""
    rng = clip_rng(split, index)
    pool = POOLS[split]
    sr = 44100 if split == "test" else 22050
    metre = str(rng.choice(list(METRES), p=(0.15, 0.25, 0.45, 0.15)))
    per_bar, sub = METRES[metre]
    beats, tempo_kind, bpm_a, bpm_b = beat_grid(rng, SECONDS)
    first_pos = int(rng.integers(0, per_bar))
    pos = (np.arange(beats.size) + first_pos) % per_bar
    period = np.diff(beats, append=beats[-1] + (beats[-1] - beats[-2]))
    layers = set()
    while not layers:
        for name, p in (("click", 0.25), ("drums", 0.55), ("bass", 0.45), ("melody", 0.55), ("chords", 0.3)):
            if rng.random() < p:
                layers.add(name)
    if layers <= {"chords"}:
        layers.add("melody")
    n = int(SECONDS * sr)
    x = np.zeros(n)
    midi = []
    if "click" in layers:
        fa, fb = float(rng.uniform(1200, 2500)), float(rng.uniform(700, 1200))
        for b, q in zip(beats, pos):
            m = int(0.03 * sr)
            add(x, b, (0.8 if q == 0 else 0.45) * np.sin(2 * np.pi * (fa if q == 0 else fb) * np.arange(m) / sr) * env(m, 0.006, sr), sr)
    if "drums" in layers:
        kit_events = []
        sampled = rng.random() < (0.6 if split == "test" else 0.4)
        kick, snare, hat = synth_drums(rng, sr)
        for b, q, p in zip(beats, pos, period):
            hits = []
            if q == 0 or (per_bar == 4 and q == 2 and rng.random() < 0.8):
                hits.append(("kick", b))
            elif per_bar >= 2:
                hits.append(("snare", b))
            for s in range(sub if rng.random() < 0.8 else 1):
                hits.append(("hat", b + s * p / sub))
            if rng.random() < 0.15:
                hits.append(("kick", b + p * (sub - 1) / sub))  # a syncopated kick
            for kind, at in hits:
                if sampled:
                    key = {"kick": 36, "snare": 38, "hat": 42}[kind]
                    kit_events.append((at, at + 0.1, key, int(rng.integers(70, 120))))
                else:
                    add(x, at, {"kick": kick, "snare": snare, "hat": hat}[kind](), sr)
        if sampled:
            midi.append((9, int(rng.choice(pool["kits"])), 0, kit_events))
    roots = [int(v) for v in rng.integers(0, 12, size=64)]
    bar_of = np.cumsum(pos == 0) - (1 if pos[0] == 0 else 0)
    if "bass" in layers:
        ev = []
        for i, (b, q, p) in enumerate(zip(beats, pos, period)):
            r = 36 + roots[bar_of[i] % 64]
            if q == 0:
                ev.append((b, b + p * 0.9, r, 110))
            elif rng.random() < 0.5:
                ev.append((b, b + p * 0.8, r + int(rng.choice((0, 7, 12))), 80))
        midi.append((1, int(rng.choice(pool["bass"])), 0, ev))
    if "chords" in layers:
        ev = []
        for i, (b, q, p) in enumerate(zip(beats, pos, period)):
            if q == 0:
                r = 60 + roots[bar_of[i] % 64] % 12
                third = 3 if rng.random() < 0.5 else 4
                for k in (r, r + third, r + 7):
                    ev.append((b, b + p * per_bar * 0.95, k, 70))
        midi.append((2, int(rng.choice(pool["chords"])), 0, ev))
    if "melody" in layers:
        synth = rng.random() < 0.3
        style = "geometric" if split == "test" else str(rng.choice(("saw", "odd")))
        ev = []
        key = int(rng.integers(60, 76))
        for i, (b, q, p) in enumerate(zip(beats, pos, period)):
            for s in range(sub):
                if rng.random() < 0.25:
                    continue
                if s > 0 and rng.random() < 0.4:
                    continue
                key = int(np.clip(key + rng.choice((-4, -2, -1, 0, 1, 2, 3, 5)), 55, 84))
                accent = 1.0 if s == 0 and q == 0 else (0.8 if s == 0 else 0.6)
                at = b + s * p / sub
                ev.append((at, at + p / sub * 0.9, key, int(120 * accent)))
        if synth:
            for on, off, k, v in ev:
                add(x, on, additive_note(rng, 440.0 * 2 ** ((k - 69) / 12), off - on, 0.25 * v / 127, sr, style), sr)
        else:
            midi.append((0, int(rng.choice(pool["melody"])), 0, ev))
    if midi:
        y = render_midi(midi, sr, SECONDS)
        if np.max(np.abs(x)) > 0:
            y = y / (np.max(np.abs(y)) + 1e-12) * np.max(np.abs(x)) * float(rng.uniform(0.5, 1.5))
        x = x + y
    cond = {"noise": None, "snr_db": None, "rt60": None}
    if rng.random() < 0.3:
        cond["rt60"] = float(rng.uniform(0.2, 1.0))
        x = dsp.add_reverb(x, rng, sr, cond["rt60"], float(rng.uniform(0.1, 0.4)))
    noisy = (not clean) and (snr_db is not None or rng.random() < 0.6)
    kind = str(rng.choice(pool["noises"]))
    level = float(rng.uniform(0.0, 30.0))
    if noisy:
        peak = np.max(np.abs(x)) + 1e-12
        active = np.abs(x) > peak * 1e-3
        cond["noise"], cond["snr_db"] = kind, float(snr_db if snr_db is not None else level)
        x = dsp.mix_at_snr(x, active, dsp.noise(kind, rng, x.size, sr), cond["snr_db"])
    x = x * (10 ** (float(rng.uniform(-12, -1)) / 20) / (np.max(np.abs(x)) + 1e-12))
    truth = {"material_version": MATERIAL_VERSION, "seed": BASE_SEED, "split": split, "index": int(index),
             "sample_rate": sr, "metre": metre, "tempo": tempo_kind, "bpm": [bpm_a, bpm_b],
             "layers": sorted(layers), "condition": cond,
             "beats": [[float(b), int(q) + 1] for b, q in zip(beats, pos)]}
    return x, sr, truth


def write_clip(base, x, sr, truth):
    from .nvgen import clips
    clips.write_wav(base + ".wav", x, sr)
    with open(base + ".beats", "w") as f:
        for b, q in truth["beats"]:
            f.write(f"{b:.6f} {q}\n")
        f.write(f"steady {1 if truth['tempo'] == 'steady' else 0}\n")
    import json
    with open(base + ".truth.json", "w") as f:
        json.dump(truth, f)
