"""Wider chord material for the chord classifier, and an independent judge
set whose progressions, instruments, voicings, arpeggio patterns and noises
the training material never holds.

A clip is a pure function of (base seed, set, index). Every clip is detuned
by a uniform -40 to +40 cents (sampled programs are rendered in tune and
resampled, which shortens them by the same ratio; the chord times are
scaled with them), its chords last whole beats of a tempo of 60-160 BPM,
and it is block chords (held or restruck on the beat) or an arpeggio.

| | training and validation | judge |
|---|---|---|
| progressions | random roots and qualities, each chord a new one | diatonic progressions of a key (V major in minor) |
| instruments | GM programs of TRAIN_PROGRAMS; additive tones with 1/h or odd-only partials | GM programs of JUDGE_PROGRAMS; additive tones with geometric partials and vibrato |
| voicings | close root position, first inversion, close over an octave bass, open (root, fifth, tenth), close seventh | second inversion, doubled spread (root, octave, tenth, twelfth), drop two (fifth below, root, third, octave) |
| arpeggios | up, down, up and down, in eighths | Alberti (bottom, top, middle, top), a shuffled order, in sixteenths |
| noise | clean, or white, hum, brown, band, machine at 10-40 dB SNR; reverb | clean, or pink, babble at 10-40 dB SNR; reverb |
"""

import numpy as np

from .nvgen import GENERATOR_VERSION, clips, dsp

MATERIAL_VERSION = "3"
BASE_SEED = 1
SECONDS = 16.0
KIND_ID = 8  # seed coordinate of this material
SET_IDS = {"wide-train": 1, "wide-val": 2, "judge": 4}

TRAIN_PROGRAMS = (0, 2, 4, 6, 11, 16, 19, 24, 26, 40, 42, 48, 52, 56, 61, 65, 71, 73, 88)
JUDGE_PROGRAMS = (1, 5, 17, 25, 46, 49, 57, 89)
TRAIN_NOISES = ("white", "hum", "brown", "band", "machine")
JUDGE_NOISES = ("pink", "babble")
TRAIN_VOICINGS = ("close", "first_inversion", "octave_bass", "open", "seventh")
JUDGE_VOICINGS = ("second_inversion", "doubled_spread", "drop_two")
TRAIN_ARPEGGIOS = ("up", "down", "up_down")
JUDGE_ARPEGGIOS = ("alberti", "shuffled")

MAJOR = (0, 2, 4, 5, 7, 9, 11)
MINOR = (0, 2, 3, 5, 7, 8, 10)
# Scale degrees (0-6) of the judge's progressions.
PROGRESSIONS = {
    False: ((0, 5, 3, 4), (0, 3, 4, 0), (1, 4, 0, 5), (0, 4, 5, 3), (0, 2, 3, 4), (5, 3, 0, 4)),
    True: ((0, 5, 2, 6), (0, 3, 4, 0), (0, 6, 5, 4), (3, 4, 0, 5), (0, 2, 6, 3)),
}


def clip_rng(name, index):
    ss = np.random.SeedSequence([BASE_SEED, SET_IDS[name], KIND_ID, int(index)])
    return np.random.default_rng(ss)


def voicing(kind, rng, root, minor):
    """MIDI keys of one chord of `root` (0-11) in the named voicing, its
    lowest root between MIDI 40 and 59."""
    t = 3 if minor else 4
    r = 40 + (root - 4) % 12 + 12 * int(rng.integers(0, 2)) - (12 if rng.random() < 0.3 else 0)
    r = max(r, 36)
    shape = {
        "close": (0, t, 7),
        "first_inversion": (t, 7, 12),
        "octave_bass": (-12, 0, t, 7),
        "open": (0, 7, 12 + t),
        "seventh": (0, t, 7, 10 if minor or rng.random() < 0.6 else 11),
        "second_inversion": (-5, 0, t),
        "doubled_spread": (0, 12, 12 + t, 19),
        "drop_two": (-5, 0, t, 12),
    }[kind]
    return sorted(r + 12 + s if r + s < 36 else r + s for s in shape)


def arpeggio_order(kind, rng, n):
    if kind == "up":
        return list(range(n))
    if kind == "down":
        return list(range(n - 1, -1, -1))
    if kind == "up_down":
        return list(range(n)) + list(range(n - 2, 0, -1))
    if kind == "alberti":
        return [0, n - 1, n // 2, n - 1]
    return [int(v) for v in rng.permutation(n)]


def additive(events, sr, seconds, rng, judge):
    """A sum of harmonic tones, one per key: 1/h or odd-only partials
    (training) or geometric partials with vibrato (judge)."""
    n = int(round(seconds * sr))
    out = np.zeros(n)
    style = "geometric" if judge else str(rng.choice(("saw", "odd")))
    decay = float(rng.uniform(0.55, 0.75))
    for on, off, keys, vel, cents in events:
        a, b = int(on * sr), min(n, int(off * sr))
        if b <= a:
            continue
        t = np.arange(b - a) / sr
        for k in keys:
            f0 = 440.0 * 2.0 ** ((k + cents / 100.0 - 69.0) / 12.0)
            # Per sample even without vibrato: the phase is the running sum of the frequency.
            vib = 20.0 * np.sin(2 * np.pi * 5.2 * t + rng.uniform(0, 6.28)) if judge else np.zeros(t.size)
            phase = 2 * np.pi * np.cumsum(f0 * 2.0 ** (vib / 1200.0)) / sr
            x = np.zeros(b - a)
            for h in range(1, 13):
                if f0 * h > 0.45 * sr:
                    break
                if style == "odd" and h % 2 == 0:
                    continue
                g = decay ** (h - 1) if style == "geometric" else 1.0 / h
                x += g * np.sin(h * phase + rng.uniform(0, 6.28))
            env = np.ones(b - a)
            att, rel = min(b - a, int(0.02 * sr)), min(b - a, int(0.05 * sr))
            env[:att] = np.linspace(0, 1, att)
            if rel:
                env[-rel:] = np.linspace(1, 0, rel)
            out[a:b] += (vel / 127.0) * 0.1 * x * env
    return out


def make_clip(name, index, conditions=True):
    """One clip of the set; `conditions` off leaves out its room, noise and
    level (the same progression and rendering, clean)."""
    from .nvgen import instruments
    judge = name == "judge"
    rng = clip_rng(name, index)
    sr = int(rng.choice((44100, 48000)))
    cents = float(rng.uniform(-40.0, 40.0))
    synth = rng.random() < (0.3 if judge else 0.2)
    program = int(rng.choice(JUDGE_PROGRAMS if judge else TRAIN_PROGRAMS))
    beat = 60.0 / float(rng.uniform(60.0, 160.0))
    voicings = JUDGE_VOICINGS if judge else TRAIN_VOICINGS
    arpeggio = str(rng.choice(JUDGE_ARPEGGIOS if judge else TRAIN_ARPEGGIOS)) if rng.random() < 0.4 else None
    restrike = arpeggio is None and rng.random() < 0.3
    tonic, minor_key = int(rng.integers(0, 12)), bool(rng.random() < 0.5)
    prog = PROGRESSIONS[minor_key][int(rng.integers(len(PROGRESSIONS[minor_key])))]
    t = float(rng.uniform(0.1, 0.4))
    events, truth = [], []
    prev = None
    step = 0
    while t < SECONDS - 1.2:
        if judge:
            degree = prog[step % len(prog)]
            scale = MINOR if minor_key else MAJOR
            root = (tonic + scale[degree]) % 12
            third = (scale[(degree + 2) % 7] - scale[degree]) % 12
            minor = third == 3 and not (minor_key and degree == 4)
        else:
            while True:
                root, minor = int(rng.integers(0, 12)), bool(rng.random() < 0.5)
                if (root, minor) != prev:
                    break
        prev = (root, minor)
        step += 1
        beats = int(rng.choice((1, 2, 3, 4) if judge else (2, 4)))
        dur = min(beats * beat, SECONDS - 0.3 - t)
        keys = voicing(str(rng.choice(voicings)), rng, root, minor)
        vel = int(rng.integers(60, 110))
        if arpeggio:
            order = arpeggio_order(arpeggio, rng, len(keys))
            unit = beat / (4.0 if judge else 2.0)
            i, on = 0, t
            while on < t + dur - 0.02:
                k = keys[order[i % len(order)]]
                events.append((on, min(t + dur, on + 2 * unit), [k], vel))
                on += unit
                i += 1
        elif restrike:
            on = t
            while on < t + dur - 0.02:
                events.append((on, min(t + dur, on + beat * 0.9), keys, vel))
                on += beat
        else:
            events.append((t, t + dur, keys, vel))
        truth.append({"start": t, "end": t + dur, "root": root, "minor": minor})
        t += dur
    if synth:
        x = additive([e + (cents,) for e in events], sr, SECONDS, rng, judge)
    else:
        x = instruments.render(events, program, sr, SECONDS)
        # Detuning: read the in-tune rendering faster by the detuning ratio.
        ratio = 2.0 ** (cents / 1200.0)
        pos = np.arange(int(x.size / ratio)) * ratio
        x = np.interp(pos, np.arange(x.size), x)
        for c in truth:
            c["start"] /= ratio
            c["end"] /= ratio
    cond = {"noise": None, "snr_db": None, "rt60": None}
    if not conditions:
        return x, sr, {"generator_version": GENERATOR_VERSION, "material_version": MATERIAL_VERSION,
                       "seed": BASE_SEED, "set": name, "index": int(index), "sample_rate": sr,
                       "instrument": "additive" if synth else program, "detune_cents": cents,
                       "arpeggio": arpeggio, "restrike": restrike, "condition": cond,
                       "chords": truth}
    if rng.random() < 0.4:
        cond["rt60"] = float(rng.uniform(0.3, 1.2))
        x = dsp.add_reverb(x, rng, sr, cond["rt60"], float(rng.uniform(0.1, 0.4)))
    if rng.random() < 0.5:
        peak = np.max(np.abs(x)) + 1e-12
        active = np.abs(x) > peak * 1e-3
        cond["noise"] = str(rng.choice(JUDGE_NOISES if judge else TRAIN_NOISES))
        cond["snr_db"] = float(rng.uniform(10.0, 40.0))
        x = dsp.mix_at_snr(x, active, dsp.noise(cond["noise"], rng, x.size, sr), cond["snr_db"])
    x = x * (10 ** (float(rng.uniform(-12, -2)) / 20) / (np.max(np.abs(x)) + 1e-12))
    return x, sr, {"generator_version": GENERATOR_VERSION, "material_version": MATERIAL_VERSION,
                   "seed": BASE_SEED, "set": name, "index": int(index), "sample_rate": sr,
                   "instrument": "additive" if synth else program, "detune_cents": cents,
                   "arpeggio": arpeggio, "restrike": restrike, "condition": cond, "chords": truth}
