"""Whole clips: a source (singer, instrument or speech) placed in a chosen
condition (sample rate, level, noise kind and SNR, reverb), with its truth.

The three splits use disjoint seeds and, for the test split, disjoint
conditions: other voice presets, other sound-font programs, other speech
voices and other noise kinds than training and validation ever see."""

import json
import wave

import numpy as np

from . import GENERATOR_VERSION, dsp, singer

SPLITS = ("train", "val", "test")
SPLIT_IDS = {"train": 1, "val": 2, "test": 3}

# Conditions per split. Validation shares the training conditions (it is
# for early stopping); test holds out presets, programs, voices and noises.
CONDITIONS = {
    "train": {"presets": (0, 1, 2, 3, 4, 5), "noises": ("white", "hum", "brown"),
              "programs": (40, 56, 65, 71, 73, 68, 24, 0), "voices": ("en", "en-us", "de", "fr")},
    "val": {"presets": (0, 1, 2, 3, 4, 5), "noises": ("white", "hum", "brown"),
            "programs": (40, 56, 65, 71, 73, 68, 24, 0), "voices": ("en", "en-us", "de", "fr")},
    "test": {"presets": (6, 7), "noises": ("pink", "babble"),
             "programs": (41, 57, 66, 74, 70, 25), "voices": ("es", "it", "en-gb-x-rp")},
}

# Extra noise kinds drawn only by the augmented training and validation
# sets; none of them is one of the test split's held-out kinds.
AUGMENTED_NOISES = ("white", "hum", "brown", "blue", "violet", "band", "machine", "crackle",
                    "pulsed")

KINDS = ("singer", "instrument", "speech")


def clip_rng(base_seed, split, kind, index):
    """The random generator of one clip: a pure function of its coordinates,
    so any clip can be regenerated alone."""
    ss = np.random.SeedSequence([int(base_seed), SPLIT_IDS[split], KINDS.index(kind), int(index)])
    return np.random.default_rng(ss)


def choose_condition(rng, split, snr_db=None, clean=None, augmented=False):
    """Sample rate, noise kind, SNR and reverb of one clip. `clean` forces a
    clean clip (True) or a noisy one (False); `snr_db` forces the SNR.
    `augmented` (train and validation only) draws from the wider noise pool
    at 0-30 dB."""
    c = CONDITIONS[split]
    if augmented:
        if split == "test":
            raise ValueError("the test split keeps its own noise kinds")
        c = dict(c, noises=AUGMENTED_NOISES)
    sr = int(rng.choice((44100, 48000)))
    is_clean = (rng.random() < 0.35) if clean is None else bool(clean)
    cond = {"sample_rate": sr, "noise": None, "snr_db": None, "rt60": None, "wet": 0.0,
            "peak_dbfs": float(rng.uniform(-12, -1))}
    if not is_clean or snr_db is not None:
        cond["noise"] = str(rng.choice(c["noises"]))
        top = 30.0 if augmented else 40.0
        cond["snr_db"] = float(snr_db if snr_db is not None else rng.uniform(0, top))
    if not is_clean and rng.random() < 0.5:
        cond["rt60"] = float(rng.uniform(0.2, 1.0))
        cond["wet"] = float(rng.uniform(0.1, 0.5))
    return cond


def apply_condition(rng, dry, active, cond):
    x = dry.astype(np.float64)
    sr = cond["sample_rate"]
    if cond["rt60"]:
        x = dsp.add_reverb(x, rng, sr, cond["rt60"], cond["wet"])
    if cond["noise"]:
        x = dsp.mix_at_snr(x, active, dsp.noise(cond["noise"], rng, x.size, sr), cond["snr_db"])
    peak = np.max(np.abs(x)) + 1e-12
    return x * (10 ** (cond["peak_dbfs"] / 20) / peak)


def frame_classes(sample_class, audio, active, sr, mixed, frame_seconds=0.005):
    """One class per 5 ms frame (frame f at time f x 5 ms, the front end's
    grid), read at the frame's time. Frames where the source is silent but
    the mixture carries sound within 40 dB of the clip's peak are non-vocal."""
    n_frames = int(np.floor(audio.size / (sr * frame_seconds))) + 1
    pos = np.minimum((np.arange(n_frames) * frame_seconds * sr).round().astype(int), audio.size - 1)
    cls = sample_class[pos].copy()
    if not mixed:
        return cls
    half = int(0.01 * sr)
    peak = np.max(np.abs(audio)) + 1e-12
    for f in np.nonzero(cls == singer.SILENCE)[0]:
        a, b = max(0, pos[f] - half), min(audio.size, pos[f] + half)
        rms = np.sqrt(np.mean(audio[a:b] ** 2))
        if rms > peak * 10 ** (-40 / 20):
            cls[f] = singer.NONVOCAL_NOISE
    return cls


def make_clip(base_seed, split, kind, index, seconds=12.0, snr_db=None, clean=None,
              augmented=False):
    """Generates one clip. Returns (audio float64 mono, sample rate, truth)."""
    rng = clip_rng(base_seed, split, kind, index)
    cond = choose_condition(rng, split, snr_db=snr_db, clean=clean, augmented=augmented)
    sr = cond["sample_rate"]
    if kind == "singer":
        preset = singer.PRESETS[int(rng.choice(CONDITIONS[split]["presets"]))]
        ph = singer.synthesize(rng, preset, sr, seconds)
        notes = [{"onset": n.onset, "offset": n.offset, "midi": n.midi, "target": n.target,
                  "join": n.join} for n in ph.notes]
        sib = [{"start": a, "end": b, "kind": k} for a, b, k in ph.sibilants]
        dry, active, scls, source = ph.audio, ph.active, ph.sample_class, {"preset": preset.name}
    elif kind == "instrument":
        from . import instruments
        prog = int(rng.choice(CONDITIONS[split]["programs"]))
        dry, active, scls, notes = instruments.melody(rng, prog, sr, seconds)
        sib, source = [], {"program": prog}
    elif kind == "speech":
        from . import speech
        voice = str(rng.choice(CONDITIONS[split]["voices"]))
        dry, active, scls, notes, sib = speech.utterance(rng, voice, sr, seconds)
        source = {"voice": voice}
    else:
        raise ValueError(f"unknown kind {kind!r}")
    audio = apply_condition(rng, dry, active, cond)
    truth = {
        "generator_version": GENERATOR_VERSION,
        "seed": int(base_seed), "split": split, "kind": kind, "index": int(index),
        "sample_rate": sr, "samples": int(audio.size), "condition": cond, "source": source,
        "notes": notes, "sibilants": sib,
        "frame_seconds": 0.005,
        "frame_classes": "".join(str(int(c)) for c in frame_classes(
            scls, audio, active, sr, bool(cond["noise"] or cond["rt60"]))),
    }
    return audio, sr, truth


def write_wav(path, audio, sr):
    """16-bit PCM mono, the most portable form for every reader."""
    pcm = np.clip(np.round(audio * 32767.0), -32768, 32767).astype("<i2")
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(int(sr))
        w.writeframes(pcm.tobytes())


def write_truth(path_json, path_notes, truth):
    with open(path_json, "w") as f:
        json.dump(truth, f, indent=1)
    with open(path_notes, "w") as f:
        for n in truth["notes"]:
            f.write(f"{n['onset']:.6f}\t{n['offset']:.6f}\t{n['midi']:.4f}\n")
