"""The synthetic singer: a harmonic source with spectral tilt, jitter,
shimmer and breath, shaped by moving vowel formants, singing a phrase of
notes joined in the ways real singers join them, with unvoiced and nasal
consonants between them.

Labels are exact by construction (see training/README.md for the boundary
convention): every note's onset, offset and sung pitch, every sibilant's
span, and a class per sample that the frame classes are read from."""

from dataclasses import dataclass, field

import numpy as np

from . import dsp

# Frame classes (the frontend classifier's six outputs, by index).
SILENCE, SIBILANT, PITCHED_STEADY, PITCHED_TRANSITION, OTHER_UNVOICED, NONVOCAL_NOISE = range(6)
CLASS_NAMES = ("silence", "sibilant", "pitched steady", "pitched transition", "other unvoiced",
               "non-vocal sound")

# Vowel formants (Hz) and bandwidths (Hz) of an adult voice; presets scale them.
VOWELS = {
    "a": ((730, 1090, 2440, 3400), (80, 90, 120, 150)),
    "e": ((530, 1840, 2480, 3500), (60, 100, 120, 150)),
    "i": ((300, 2290, 3010, 3700), (50, 100, 140, 180)),
    "o": ((570, 840, 2410, 3400), (70, 80, 120, 150)),
    "u": ((320, 870, 2240, 3300), (50, 80, 120, 150)),
}
NASAL = ((260, 1000, 2200, 3300), (100, 200, 250, 300))
VOWEL_NAMES = tuple(VOWELS)


@dataclass(frozen=True)
class VoicePreset:
    name: str
    midi_lo: int
    midi_hi: int
    formant_scale: float
    tilt: float          # harmonic amplitude falls as (f / f0) ** -tilt
    breath_db: float     # aspiration noise relative to the voiced part
    jitter_cents: float  # fast random pitch wobble
    shimmer_db: float    # fast random level wobble
    vibrato_cents: tuple  # depth range
    spread_cents: float  # intonation spread of note targets
    singer_formant_db: float  # boost near 3 kHz


PRESETS = (
    VoicePreset("bass", 40, 64, 0.92, 1.15, -34, 4, 0.6, (20, 60), 12, 6),
    VoicePreset("baritone", 43, 67, 0.96, 1.05, -32, 5, 0.8, (20, 70), 15, 5),
    VoicePreset("tenor", 48, 72, 1.00, 1.00, -30, 5, 0.8, (25, 70), 15, 6),
    VoicePreset("alto", 53, 77, 1.08, 1.15, -28, 6, 1.0, (25, 80), 18, 3),
    VoicePreset("soprano", 60, 84, 1.15, 1.20, -30, 6, 1.0, (30, 90), 18, 4),
    VoicePreset("pop", 50, 76, 1.05, 1.35, -24, 8, 1.5, (10, 40), 25, 0),
    # Held out for the test set only.
    VoicePreset("mezzo", 57, 81, 1.11, 1.10, -29, 5, 0.9, (25, 80), 16, 4),
    VoicePreset("breathy", 45, 72, 1.02, 1.45, -20, 9, 1.8, (15, 50), 22, 0),
)


@dataclass
class Note:
    onset: float
    offset: float
    midi: float      # sung pitch: target plus this note's intonation offset
    target: int
    join: str        # how the note joins its predecessor
    vowel: str


@dataclass
class Phrase:
    sample_rate: int
    audio: np.ndarray
    notes: list
    sibilants: list                 # (start, end, "s" | "sh")
    sample_class: np.ndarray        # one class per sample of the dry phrase
    active: np.ndarray              # where the singer makes any sound
    meta: dict = field(default_factory=dict)


JOINS = ("legato", "detached", "consonant", "repeat_dip", "repeat_consonant", "nasal")
JOIN_WEIGHTS = (0.30, 0.18, 0.22, 0.10, 0.08, 0.12)
CONSONANTS = ("s", "sh", "plosive", "f")
CONSONANT_WEIGHTS = (0.35, 0.25, 0.28, 0.12)


def _note_duration(rng):
    # Log-uniform from 60 ms to 2 s, leaning towards the common 0.15-0.8 s.
    if rng.random() < 0.7:
        return float(np.exp(rng.uniform(np.log(0.15), np.log(0.8))))
    return float(np.exp(rng.uniform(np.log(0.06), np.log(2.0))))


def _next_target(rng, prev, lo, hi):
    steps = (-12, -7, -5, -4, -3, -2, -1, 1, 2, 3, 4, 5, 7, 12)
    weights = np.array((1, 2, 4, 5, 6, 9, 8, 8, 9, 6, 5, 4, 2, 1), dtype=float)
    for _ in range(20):
        cand = prev + int(rng.choice(steps, p=weights / weights.sum()))
        if lo <= cand <= hi:
            return cand
    return int(np.clip(prev, lo, hi))


def plan_phrase(rng, preset, seconds):
    """Chooses the notes, their joins and their timing. Returns the list of
    notes plus the consonant events between them."""
    notes, events = [], []
    t = rng.uniform(0.15, 0.5)
    if rng.random() < 0.3:  # a consonant before the first note
        kind = str(rng.choice(CONSONANTS, p=CONSONANT_WEIGHTS))
        d = _consonant_duration(rng, kind)
        events.append((t, t + d, kind))
        t += d
    target = int(rng.integers(preset.midi_lo + 3, preset.midi_hi - 2))
    join = "start"
    while True:
        dur = _note_duration(rng)
        sung = target + rng.normal(0.0, preset.spread_cents) / 100.0
        notes.append(Note(t, t + dur, float(sung), target, join, str(rng.choice(VOWEL_NAMES))))
        end = t + dur
        if end > seconds:
            break
        join = str(rng.choice(JOINS, p=JOIN_WEIGHTS))
        if join in ("repeat_dip", "repeat_consonant"):
            new_target = target
        else:
            new_target = _next_target(rng, target, preset.midi_lo, preset.midi_hi)
            if new_target == target:
                join = "repeat_dip"
        if join in ("legato", "nasal", "repeat_dip"):
            t = end
        elif join == "detached":
            t = end + rng.uniform(0.04, 0.4)
            if rng.random() < 0.15:  # a breath in a longer gap
                g = t - end
                events.append((end + 0.2 * g, end + 0.8 * g, "breath"))
        else:
            kind = str(rng.choice(CONSONANTS, p=CONSONANT_WEIGHTS))
            d = _consonant_duration(rng, kind)
            events.append((end, end + d, kind))
            t = end + d
        target = new_target
    return notes, events


def _consonant_duration(rng, kind):
    return {
        "s": rng.uniform(0.07, 0.18),
        "sh": rng.uniform(0.08, 0.2),
        "plosive": rng.uniform(0.04, 0.11),
        "f": rng.uniform(0.05, 0.14),
    }[kind]


def _resonance(f, F, B):
    return F * F / np.sqrt((F * F - f * f) ** 2 + (B * f) ** 2 + 1e-9)


def synthesize(rng, preset, sample_rate, seconds):
    """One dry phrase of about `seconds` seconds."""
    notes, events = plan_phrase(rng, preset, seconds)
    sr = sample_rate
    total = notes[-1].offset + rng.uniform(0.2, 0.6)
    n = int(np.ceil(total * sr))
    t = np.arange(n) / sr
    cls = np.zeros(n, dtype=np.uint8)

    # Pitch (MIDI, per sample) and voiced amplitude.
    pitch = np.full(n, notes[0].midi)
    amp = np.zeros(n)
    trans = np.zeros(n, dtype=bool)  # pitched-transition samples
    levels = [10 ** (rng.uniform(-6, 0) / 20) for _ in notes]

    def span(a, b):
        return max(0, int(round(a * sr))), min(n, int(round(b * sr)))

    for i, nt in enumerate(notes):
        a, b = span(nt.onset, nt.offset)
        pitch[a:] = nt.midi
        amp[a:b] = levels[i]
    # Joins: glides with overshoot, dips, attack and release ramps.
    for i, nt in enumerate(notes):
        a, b = span(nt.onset, nt.offset)
        prev = notes[i - 1] if i else None
        nxt = notes[i + 1] if i + 1 < len(notes) else None
        joined_in = nt.join in ("legato", "nasal", "repeat_dip")
        joined_out = nxt is not None and nxt.join in ("legato", "nasal", "repeat_dip")
        if not joined_in:
            att = int(rng.uniform(0.005, 0.03) * sr)
            amp[a:a + att] *= dsp.raised_cosine(min(att, b - a))
            if rng.random() < 0.35:  # scoop up into the note
                d = int(rng.uniform(0.03, 0.08) * sr)
                depth = rng.uniform(0.2, 0.8)
                m = min(d, b - a)
                pitch[a:a + m] -= depth * (1 - dsp.raised_cosine(m))
        if not joined_out:
            rel = int(rng.uniform(0.015, 0.05) * sr)
            m = min(rel, b - a)
            if m > 0:
                amp[b - m:b] *= dsp.raised_cosine(m)[::-1]
        tr = span(nt.onset - 0.025, nt.onset + 0.025)
        trans[tr[0]:tr[1]] = True
        if prev is not None and nt.join in ("legato", "nasal"):
            g = rng.uniform(0.04, 0.15)
            ga, gb = span(nt.onset - g / 2, nt.onset + g / 2)
            interval = nt.midi - prev.midi
            m = gb - ga
            pitch[ga:gb] = prev.midi + interval * dsp.raised_cosine(m)
            trans[ga:gb] = True
            # Level crossfade over the glide.
            amp[ga:gb] = levels[i - 1] + (levels[i] - levels[i - 1]) * dsp.raised_cosine(m)
            if rng.random() < 0.6:  # overshoot after the glide
                ov = rng.uniform(0.05, 0.3) * interval
                d = int(0.12 * sr)
                e = min(n, gb + d)
                u = np.arange(e - gb) / sr
                pitch[gb:e] += ov * np.exp(-u / 0.04) * np.sin(2 * np.pi * u / 0.12)
            if nt.join == "nasal":
                w = _bump(n, sr, nt.onset - 0.05, nt.onset + 0.04)
                amp *= 1.0 - 0.6 * w
        if prev is not None and nt.join == "repeat_dip":
            d = rng.uniform(0.04, 0.09)
            depth = 1 - 10 ** (-rng.uniform(10, 30) / 20)
            w = _bump(n, sr, nt.onset - d / 2, nt.onset + d / 2)
            amp *= 1.0 - depth * w
        # Late vibrato.
        dur = nt.offset - nt.onset
        if dur > 0.45 and rng.random() < 0.8:
            start = nt.onset + rng.uniform(0.22, 0.45)
            va, vb = span(start, nt.offset)
            if vb > va:
                rate = rng.uniform(4.5, 6.5)
                depth = rng.uniform(*preset.vibrato_cents) / 100.0
                u = np.arange(vb - va) / sr
                ramp = np.minimum(1.0, u / 0.2)
                pitch[va:vb] += depth * ramp * np.sin(2 * np.pi * rate * u + rng.uniform(0, 6.3))

    # Drift and jitter (in MIDI units), shimmer (in dB).
    pitch += 0.08 * dsp.lowpass_noise(rng, n, sr, 0.5)
    pitch += preset.jitter_cents / 100.0 * dsp.lowpass_noise(rng, n, sr, 25.0)
    amp *= 10 ** (preset.shimmer_db * dsp.lowpass_noise(rng, n, sr, 30.0) / 20)
    voiced = amp > 1e-4

    f0 = 440.0 * 2 ** ((pitch - 69.0) / 12.0)
    phase = 2 * np.pi * np.cumsum(f0) / sr

    # Formant tracks at a control rate, vowel per note, nasal overlay.
    hop = 64
    nc = n // hop + 2
    tc = np.arange(nc) * hop / sr
    F = np.zeros((4, nc))
    B = np.zeros((4, nc))
    idx = np.searchsorted([nt.onset for nt in notes], tc, side="right") - 1
    idx = np.clip(idx, 0, len(notes) - 1)
    for j, nt in enumerate(notes):
        sel = idx == j
        Fv, Bv = VOWELS[nt.vowel]
        F[:, sel] = np.array(Fv)[:, None] * preset.formant_scale
        B[:, sel] = np.array(Bv)[:, None]
    k = max(1, int(0.06 * sr / hop))
    ker = np.ones(k) / k
    for r in range(4):
        F[r] = np.convolve(np.pad(F[r], (k, k), mode="edge"), ker, mode="same")[k:-k]
        B[r] = np.convolve(np.pad(B[r], (k, k), mode="edge"), ker, mode="same")[k:-k]
    wn = np.zeros(nc)
    for nt in notes:
        if nt.join == "nasal":
            wn = np.maximum(wn, _bump(nc, sr / hop, nt.onset - 0.06, nt.onset + 0.05))
    for r in range(4):
        F[r] = F[r] * (1 - wn) + NASAL[0][r] * preset.formant_scale * wn
        B[r] = B[r] * (1 - wn) + NASAL[1][r] * wn

    # Harmonic synthesis: amplitudes at the control rate, complex recursion
    # for the partials.
    f0c = np.interp(tc, t, f0)
    top = min(11000.0, 0.45 * sr)
    K = int(top / f0.min()) + 1
    z1 = np.exp(1j * phase)
    z = np.ones(n, dtype=np.complex128)
    voiced_sig = np.zeros(n)
    amps = np.zeros((K, nc))
    for h in range(1, K + 1):
        f = h * f0c
        g = h ** (-preset.tilt)
        for r in range(4):
            g = g * _resonance(f, F[r], B[r])
        g = g * (1 + (10 ** (preset.singer_formant_db / 20) - 1) * np.exp(-((f - 3000) / 500) ** 2))
        g[f > top] = 0.0
        amps[h - 1] = g
    norm = np.sqrt(np.sum(amps**2, axis=0)) + 1e-12
    amps /= norm
    for h in range(1, K + 1):
        z *= z1
        row = amps[h - 1]
        if not np.any(row):
            continue
        voiced_sig += np.interp(t, tc, row) * z.real
    voiced_sig *= amp * np.sqrt(2.0)

    # Breath noise inside voicing, pulsed with the glottal phase.
    breath = dsp.highpass(rng.standard_normal(n), sr, 1500.0, order=2)
    breath *= 10 ** (preset.breath_db / 20) * amp * (0.6 + 0.4 * np.cos(phase))
    out = voiced_sig + breath

    sibilants = []
    unv = np.zeros(n)
    for (a_s, b_s, kind) in events:
        a, b = span(a_s, b_s)
        m = b - a
        if m <= 0:
            continue
        seg = _consonant(rng, kind, m, sr)
        if kind in ("s", "sh"):
            sibilants.append((a / sr, b / sr, kind))
            cls[a:b] = SIBILANT
        else:
            loud = np.abs(seg) > 1e-4
            cls[a:b][loud] = OTHER_UNVOICED
        unv[a:b] += seg
    out += unv

    cls[voiced] = PITCHED_STEADY
    cls[voiced & trans] = PITCHED_TRANSITION
    # Sibilants keep their class where voicing fades in over them.
    for (a_s, b_s, _k) in sibilants:
        a, b = span(a_s, b_s)
        cls[a:b][amp[a:b] < 0.1] = SIBILANT

    active = voiced | (np.abs(unv) > 1e-4)
    meta = {"preset": preset.name, "events": [(a, b, k) for a, b, k in events]}
    return Phrase(sr, out, notes, sibilants, cls, active, meta)


def _bump(n, rate, a, b):
    """A Hann bump over [a, b) seconds on a grid of n points at `rate`."""
    w = np.zeros(n)
    i0, i1 = max(0, int(round(a * rate))), min(n, int(round(b * rate)))
    if i1 > i0:
        w[i0:i1] = np.hanning(i1 - i0 + 2)[1:-1]
    return w


def _consonant(rng, kind, m, sr):
    env_len = min(m // 2, int(0.015 * sr))
    env = np.ones(m)
    if env_len > 0:
        env[:env_len] = dsp.raised_cosine(env_len)
        env[m - env_len:] = dsp.raised_cosine(env_len)[::-1]
    x = rng.standard_normal(m + 2048)
    if kind == "s":
        y = dsp.bandpass(x, sr, rng.uniform(3800, 5200), rng.uniform(9000, 12000))[2048:]
        level = rng.uniform(-20, -8)
    elif kind == "sh":
        y = dsp.bandpass(x, sr, rng.uniform(1700, 2500), rng.uniform(5000, 6800))[2048:]
        level = rng.uniform(-20, -8)
    elif kind == "f":
        y = dsp.bandpass(x, sr, 1200, 9000, order=2)[2048:]
        level = rng.uniform(-30, -20)
    elif kind == "breath":
        y = dsp.bandpass(x, sr, 500, 6000, order=2)[2048:]
        level = rng.uniform(-36, -26)
    elif kind == "plosive":
        # Closure (silence), burst, aspiration.
        y = np.zeros(m)
        closure = int(m * rng.uniform(0.45, 0.7))
        burst = min(m - closure, int(rng.uniform(0.005, 0.012) * sr))
        b = np.exp(-np.arange(burst) / max(1, burst / 4)) * dsp.highpass(x[:burst + 512], sr, 500, 2)[512:]
        y[closure:closure + burst] = b * 3.0
        asp = m - closure - burst
        if asp > 0:
            a = dsp.highpass(x[1024:1024 + asp + 512], sr, 1000, 2)[512:]
            y[closure + burst:] = 0.5 * a * np.linspace(1, 0.3, asp)
        return y / (np.std(y[closure:]) + 1e-12) * 10 ** (rng.uniform(-18, -10) / 20)
    else:
        raise ValueError(kind)
    y = y / (np.std(y) + 1e-12)
    return y * env * 10 ** (level / 20)
