"""The pitch graph of the neural pitch estimator's slot: "audio" [1, L] at
16 kHz, "fmin" and "fmax" scalars (Hz) -> "pitch" [1, L / 256] (Hz) and
"confidence" [1, L / 256], one frame per 256 samples, trained here on
generated voiced material with exact f0.

    python3 -m training.pitch_net generate --data DIR
    python3 -m training.pitch_net train --data DIR --out DIR/net [--minutes 12]
    python3 -m training.pitch_net export --out DIR/net
    python3 -m training.pitch_net evaluate --data DIR --probe build/<tree>/bench/pitch_probe
        --model DIR/net/model.onnx

The slot's input is audio, resampled to 16 kHz by the program itself, so
training clips are generated at 16 kHz; the judged clips are written at
44.1 and 48 kHz and go through the program's own resampler. Frame j of the
graph describes the pitch at 0.016 j - 0.0025 s, the instant the slot's
reader looks it up for an analysis frame (its time offset of 2.5 ms).

The evaluation runs the detection's pitch stage (bench/training/pitch_probe)
with the candidate graph in the slot and with the slot empty (the classic
road the detection falls back to), and Praat's pitch analysis as
bench/pitch_eval.py runs it, scored with mir_eval (raw pitch accuracy on
each tool's own frames)."""

import argparse
import json
import os
import subprocess
import sys
import time

import numpy as np

SR = 16000
HOP = 256
WINDOW = 1024
PAD_LEFT = 552  # window centre at 256 j - 40 samples (0.016 j - 0.0025 s)
PAD_RIGHT = 216  # PAD_LEFT + PAD_RIGHT = WINDOW - HOP: floor(L / 256) frames
BINS = 160
CROP = 62  # training crop in frames
FMIN_BIN = 40.0
BINS_PER_OCTAVE = 27.0
HARMONICS = (0.5, 1, 2, 3, 4, 5)

# Voice presets: formant centres (Hz), spectral tilt, breath share. The test
# split holds out the last two.
VOICES = {
    "bass": ((600, 1040, 2250, 2750), 1.3, 0.05),
    "tenor": ((650, 1080, 2650, 2900), 1.1, 0.08),
    "alto": ((800, 1150, 2800, 3500), 1.2, 0.12),
    "soprano": ((850, 1200, 2900, 3900), 1.0, 0.06),
    "child": ((900, 1400, 3200, 4200), 0.9, 0.10),
    "bright": ((500, 1700, 2500, 3300), 0.7, 0.03),
    "mezzo": ((750, 1100, 2700, 3300), 1.15, 0.09),
    "breathy": ((700, 1220, 2600, 3200), 1.5, 0.45),
}
TRAIN_VOICES = ["bass", "tenor", "alto", "soprano", "child", "bright"]
TEST_VOICES = ["mezzo", "breathy"]
TRAIN_NOISES = ["white", "brown", "hum"]
TEST_NOISES = ["white", "pink"]


def bin_hz():
    return FMIN_BIN * 2.0 ** (np.arange(BINS) / BINS_PER_OCTAVE)


# ---------------------------------------------------------------- generator

def f0_contour(rng, n, sr, low_midi, high_midi):
    """Notes with glides, octave leaps, vibrato, drift and rests; 0 = unvoiced."""
    f0 = np.zeros(n)
    pos = int(rng.uniform(0.0, 0.15) * sr)
    midi = rng.uniform(low_midi, high_midi)
    vib_rate = rng.uniform(4.0, 7.0)
    vib_depth = rng.uniform(0.0, 100.0) if rng.random() < 0.8 else 0.0
    prev = None
    while pos < n:
        dur = int(rng.uniform(0.08, 0.9) * sr)
        if rng.random() < 0.15:  # rest
            pos += int(rng.uniform(0.04, 0.3) * sr)
            prev = None
            continue
        r = rng.random()
        if r < 0.15:
            step = 12.0 * rng.choice([-1, 1])  # octave leap
        elif r < 0.25:
            step = rng.uniform(-19, 19)
        else:
            step = rng.uniform(-7, 7)
        midi = float(np.clip(midi + step, low_midi, high_midi))
        m = np.full(dur, midi)
        if prev is not None and rng.random() < 0.6:  # glide from the previous note
            g = min(dur, int(rng.uniform(0.02, 0.2) * sr))
            m[:g] = prev + (midi - prev) * (np.arange(g) / g)
        t = (pos + np.arange(dur)) / sr
        m = m + vib_depth / 100.0 * np.sin(2 * np.pi * vib_rate * t) * np.minimum(1, np.arange(dur) / (0.2 * sr))
        m = m + rng.uniform(-0.3, 0.3) * np.arange(dur) / dur  # drift
        end = min(n, pos + dur)
        f0[pos:end] = 440.0 * 2.0 ** ((m[:end - pos] - 69.0) / 12.0)
        pos = end
        prev = midi
    return f0


def resonator(x, freq, bw, sr):
    from scipy.signal import lfilter
    r = np.exp(-np.pi * bw / sr)
    theta = 2 * np.pi * freq / sr
    a = [1.0, -2 * r * np.cos(theta), r * r]
    return lfilter([1.0 - r], a, x)


def voice(rng, f0, sr, preset):
    formants, tilt, breath = VOICES[preset]
    n = len(f0)
    voiced = f0 > 0
    jitter = 1.0 + 0.003 * rng.standard_normal(n).cumsum() / np.sqrt(np.arange(1, n + 1))
    f = np.where(voiced, f0, 100.0) * jitter
    phase = np.cumsum(2 * np.pi * f / sr)
    tilt = tilt + rng.uniform(-0.2, 0.2)
    y = np.zeros(n)
    for k in range(1, 60):
        mask = k * f < 0.45 * sr
        if not mask.any():
            break
        y += mask * np.sin(k * phase + rng.uniform(0, 2 * np.pi)) / k ** tilt
    breath = float(np.clip(breath + rng.uniform(-0.05, 0.15), 0.0, 0.8))
    pulse = 0.5 + 0.5 * np.cos(phase)
    y = (1 - breath) * y / (np.std(y) + 1e-9) + breath * 2.0 * rng.standard_normal(n) * pulse
    # Smooth voicing envelope, so notes start and end like sung ones.
    env = voiced.astype(float)
    k = max(1, int(0.01 * sr))
    env = np.convolve(env, np.ones(k) / k, mode="same")
    y = y * env
    out = np.zeros(n)
    shift = rng.uniform(0.9, 1.1)
    for i, fc in enumerate(formants):
        fc = fc * shift
        if fc < 0.45 * sr:
            out += resonator(y, fc, 80 + 40 * i, sr) * (0.7 ** i)
    # Unvoiced consonant-like bursts in the gaps.
    gaps = np.flatnonzero(np.diff(voiced.astype(int)) == 1)
    for g in gaps:
        if rng.random() < 0.4:
            L = int(rng.uniform(0.03, 0.1) * sr)
            a = max(0, g - L)
            out[a:g] += 0.3 * np.std(out[voiced]) * rng.standard_normal(g - a) if voiced.any() else 0
    return out


def noise(rng, kind, n, sr):
    w = rng.standard_normal(n)
    if kind == "white":
        return w
    if kind == "brown":
        b = np.cumsum(w)
        b -= np.convolve(b, np.ones(2001) / 2001, mode="same")
        return b
    if kind == "pink":
        spectrum = np.fft.rfft(w)
        fr = np.fft.rfftfreq(n, 1.0 / sr)
        spectrum[1:] /= np.sqrt(fr[1:])
        spectrum[0] = 0
        return np.fft.irfft(spectrum, n)
    if kind == "hum":
        t = np.arange(n) / sr
        base = rng.choice([50.0, 60.0])
        return sum(np.sin(2 * np.pi * base * h * t + rng.uniform(0, 6.3)) / h for h in range(1, 8)) + 0.3 * w
    raise ValueError(kind)


def make_clip(split, index, seconds, sr, snr_db=None, clean=False):
    """(samples, f0 per sample) of one clip; a pure function of its arguments."""
    seed = {"train": 11, "val": 12, "test": 13}[split] * 1_000_003 + index
    rng = np.random.default_rng(seed)
    voices = TEST_VOICES if split == "test" else TRAIN_VOICES
    preset = voices[index % len(voices)]
    n = int(seconds * sr)
    low = rng.uniform(33, 60)
    f0 = f0_contour(rng, n, sr, low, min(86.0, low + rng.uniform(12, 30)))
    x = voice(rng, f0, sr, preset)
    x /= np.max(np.abs(x)) + 1e-9
    if not clean:
        if snr_db is None:
            snr_db = None if rng.random() < 0.2 else rng.uniform(0.0, 40.0)
        if snr_db is not None:
            kinds = TEST_NOISES if split == "test" else TRAIN_NOISES
            z = noise(rng, kinds[index % len(kinds)] if split == "test" else rng.choice(kinds), n, sr)
            active = f0 > 0
            p = np.mean(x[active] ** 2) if active.any() else np.mean(x ** 2)
            z *= np.sqrt(p / 10 ** (snr_db / 10.0) / (np.mean(z ** 2) + 1e-12))
            x = x + z
    x *= 10 ** (rng.uniform(-24, -1) / 20.0) / (np.max(np.abs(x)) + 1e-9)
    return x.astype(np.float32), f0


def frame_targets(f0, sr, frames):
    """The true f0 at each graph frame's instant (0 where unvoiced)."""
    t = np.maximum(0.0, np.arange(frames) * HOP / SR - 0.0025)
    idx = np.clip(np.round(t * sr).astype(int), 0, len(f0) - 1)
    return f0[idx]


def generate(data):
    os.makedirs(data, exist_ok=True)
    for split, count in (("train", 2400), ("val", 160)):
        if os.path.exists(os.path.join(data, f"{split}-y.npy")):
            continue
        xs, ys = [], []
        for i in range(count):
            x, f0 = make_clip(split, i, 2.0, SR)
            xs.append(x)
            ys.append(frame_targets(f0, SR, len(x) // HOP).astype(np.float32))
        np.save(os.path.join(data, f"{split}-x.npy"), np.stack(xs))
        np.save(os.path.join(data, f"{split}-y.npy"), np.stack(ys))
        print(split, count, flush=True)
    import scipy.io.wavfile
    for name, cond in (("test-clean", "clean"), ("test-snr10", 10.0)):
        folder = os.path.join(data, name)
        if os.path.isdir(folder):
            continue
        os.makedirs(folder, exist_ok=True)
        for i in range(24):
            sr = (44100, 48000)[i % 2]
            x, f0 = make_clip("test", i, 5.0, sr, snr_db=cond if cond != "clean" else None,
                              clean=cond == "clean")
            x = x / max(1.0, float(np.max(np.abs(x))))
            scipy.io.wavfile.write(os.path.join(folder, f"{i:03d}.wav"), sr, (x * 32767).astype(np.int16))
            np.save(os.path.join(folder, f"{i:03d}.f0.npy"), f0.astype(np.float32))
        print(name, flush=True)
    # bench/pitch_eval.py's signals too (harmonic lines with vibrato and
    # glides, 60 to 1000 Hz, clean and white noise at 10 dB), the set the
    # classic road is measured on beside Praat and aubio.
    sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "bench"))
    import pitch_eval
    for name, snr in (("bench-clean", None), ("bench-snr10", 10.0)):
        folder = os.path.join(data, name)
        os.makedirs(folder, exist_ok=True)
        for i, base in enumerate(pitch_eval.BASES):
            for sr in pitch_eval.RATES:
                seed = 1000 * i + sr
                x, truth = pitch_eval.make_line(base, sr, seed)
                if snr is not None:
                    x = pitch_eval.add_noise(x, truth, snr, seed + 1)
                x = np.clip(x, -1.0, 1.0)
                stem = os.path.join(folder, f"{int(base)}_{sr}")
                scipy.io.wavfile.write(stem + ".wav", sr, (x * 32767).astype(np.int16))
                np.save(stem + ".f0.npy", truth.astype(np.float32))
        print(name, flush=True)


# ---------------------------------------------------------------- graph

def build_net(width=24):
    import torch
    import torch.nn as nn

    class PitchNet(nn.Module):
        def __init__(self):
            super().__init__()
            freqs = bin_hz()
            t = (np.arange(WINDOW) - WINDOW / 2) / SR
            win = np.hanning(WINDOW)
            w = np.zeros((2 * BINS, 1, WINDOW), dtype=np.float32)
            for b, f in enumerate(freqs):
                w[2 * b, 0] = win * np.cos(2 * np.pi * f * t)
                w[2 * b + 1, 0] = win * np.sin(2 * np.pi * f * t)
            self.bank = nn.Conv1d(1, 2 * BINS, WINDOW, stride=HOP, bias=False)
            self.bank.weight.data = torch.from_numpy(w)
            self.bank.weight.requires_grad_(False)
            self.shifts = [int(round(BINS_PER_OCTAVE * np.log2(h))) for h in HARMONICS]
            c = width
            if c >= 24:
                self.body = nn.Sequential(
                    nn.Conv2d(len(HARMONICS), c, (5, 3), padding=(2, 1)), nn.ReLU(),
                    nn.Conv2d(c, c, (3, 3), padding=(1, 1)), nn.ReLU(),
                    nn.Conv2d(c, c, (3, 5), padding=(1, 2)), nn.ReLU(),
                    nn.Conv2d(c, c, (3, 3), padding=(1, 1)), nn.ReLU())
            else:  # the small form: three layers
                self.body = nn.Sequential(
                    nn.Conv2d(len(HARMONICS), c, (5, 3), padding=(2, 1)), nn.ReLU(),
                    nn.Conv2d(c, c, (3, 5), padding=(1, 2)), nn.ReLU(),
                    nn.Conv2d(c, c, (3, 3), padding=(1, 1)), nn.ReLU())
            self.bin_head = nn.Conv2d(c, 1, 1)
            self.voice_head = nn.Linear(c, 1)
            self.register_buffer("hz", torch.from_numpy(freqs.astype(np.float32)))
            self.register_buffer("log2hz", torch.from_numpy(np.log2(freqs).astype(np.float32)))

        def logits(self, audio, fmin, fmax):
            x = audio.unsqueeze(1)
            x = torch.nn.functional.pad(x, (PAD_LEFT, PAD_RIGHT))
            z = self.bank(x)  # [B, 2*BINS, F]
            re = z[:, 0::2]
            im = z[:, 1::2]
            mag = torch.log(re * re + im * im + 1e-10)
            mag = mag - mag.amax(dim=1, keepdim=True)
            mag = torch.clamp(mag, min=-14.0) / 7.0 + 1.0  # [B, BINS, F]
            layers = []
            for s in self.shifts:
                if s < 0:
                    v = torch.nn.functional.pad(mag[:, :BINS + s], (0, 0, -s, 0), value=-1.0)
                elif s == 0:
                    v = mag
                else:
                    v = torch.nn.functional.pad(mag[:, s:], (0, 0, 0, s), value=-1.0)
                layers.append(v)
            h = self.body(torch.stack(layers, dim=1))  # [B, C, BINS, F]
            bins = self.bin_head(h)[:, 0]  # [B, BINS, F]
            outside = (self.hz < fmin) | (self.hz > fmax)
            bins = bins - 1e4 * outside.to(bins.dtype).unsqueeze(0).unsqueeze(2)
            unv = self.voice_head(h.amax(dim=2).transpose(1, 2)).transpose(1, 2)  # [B, 1, F]
            return torch.cat([bins, unv], dim=1)  # [B, BINS + 1, F]

        def forward(self, audio, fmin, fmax):
            lg = self.logits(audio, fmin, fmax)
            p = torch.softmax(lg, dim=1)
            conf = 1.0 - p[:, BINS]
            pv = p[:, :BINS]
            k = pv.argmax(dim=1, keepdim=True)  # [B, 1, F]
            idx = torch.arange(BINS, device=audio.device).view(1, BINS, 1)
            near = ((idx - k).abs() <= 2).to(pv.dtype) * pv
            cents = (near * self.log2hz.view(1, BINS, 1)).sum(1) / (near.sum(1) + 1e-9)
            return torch.pow(2.0, cents), conf

    return PitchNet()


def targets_to_dist(y):
    """Soft labels over BINS + 1 (the last is unvoiced), sigma one bin."""
    import torch
    b = torch.log2(torch.clamp(y, min=1.0) / FMIN_BIN) * BINS_PER_OCTAVE  # [B, F]
    idx = torch.arange(BINS, dtype=torch.float32).view(1, BINS, 1)
    g = torch.exp(-0.5 * (idx - b.unsqueeze(1)) ** 2)
    voiced = (y > 0).unsqueeze(1).float()
    g = g / (g.sum(1, keepdim=True) + 1e-9) * voiced
    return torch.cat([g, 1.0 - voiced], dim=1)


def train(data, out, minutes, width):
    import torch
    torch.set_num_threads(3)
    torch.manual_seed(1)
    os.makedirs(out, exist_ok=True)
    xs = torch.from_numpy(np.load(os.path.join(data, "train-x.npy")))
    ys = torch.from_numpy(np.load(os.path.join(data, "train-y.npy")))
    vx = torch.from_numpy(np.load(os.path.join(data, "val-x.npy")))
    vy = torch.from_numpy(np.load(os.path.join(data, "val-y.npy")))
    net = build_net(width)
    params = [p for p in net.parameters() if p.requires_grad]
    opt = torch.optim.Adam(params, lr=2e-3)
    fmin, fmax = torch.tensor(46.875), torch.tensor(2093.75)
    rng = np.random.default_rng(1)
    begin = time.time()
    step, best, log = 0, None, []
    while time.time() - begin < minutes * 60:
        net.train()
        i = torch.from_numpy(rng.choice(len(xs), 16, replace=False))
        # One-second crops on the frame grid.
        o = int(rng.integers(0, xs.shape[1] // HOP - CROP + 1))
        x, y = xs[i, o * HOP:(o + CROP) * HOP], ys[i, o:o + CROP]
        x = x * torch.from_numpy(10 ** rng.uniform(-1, 1, (16, 1)).astype(np.float32))
        lg = net.logits(x, fmin, fmax)
        loss = -(targets_to_dist(y) * torch.log_softmax(lg, dim=1)).sum(1).mean()
        opt.zero_grad()
        loss.backward()
        opt.step()
        step += 1
        if step % 200 == 0:
            acc = validate(net, vx, vy)
            log.append({"step": step, "loss": float(loss), "val": acc, "minutes": (time.time() - begin) / 60})
            print(log[-1], flush=True)
            if best is None or acc["rpa"] > best["rpa"]:
                best = dict(acc, step=step)
                torch.save(net.state_dict(), os.path.join(out, "best.pt"))
    with open(os.path.join(out, "train.json"), "w") as f:
        json.dump({"steps": step, "best": best, "log": log, "width": width,
                   "parameters": sum(p.numel() for p in params)}, f, indent=1)


def validate(net, vx, vy):
    import torch
    net.eval()
    with torch.no_grad():
        pitch, conf = net(vx, torch.tensor(46.875), torch.tensor(2093.75))
    ref = vy.numpy()
    est = pitch.numpy()
    c = conf.numpy()
    voiced = ref > 0
    cents = np.abs(1200 * np.log2(np.maximum(est, 1e-3) / np.maximum(ref, 1e-3)))
    return {"rpa": float(np.mean(cents[voiced] < 50)),
            "voicing_recall": float(np.mean(c[voiced] >= 0.5)),
            "false_alarm": float(np.mean(c[~voiced] >= 0.5)) if (~voiced).any() else 0.0}


def export(out, width):
    import torch
    torch.set_num_threads(3)
    net = build_net(width)
    if os.path.exists(os.path.join(out, "best.pt")):
        net.load_state_dict(torch.load(os.path.join(out, "best.pt")))
    net.eval()
    audio = torch.from_numpy(make_clip("val", 0, 2.0, SR)[0]).unsqueeze(0)
    fmin, fmax = torch.tensor(46.875), torch.tensor(2093.75)
    path = os.path.join(out, "model.onnx")
    torch.onnx.export(net, (audio, fmin, fmax), path, opset_version=17,
                      input_names=["audio", "fmin", "fmax"], output_names=["pitch", "confidence"],
                      dynamic_axes={"audio": {1: "samples"}, "pitch": {1: "frames"},
                                    "confidence": {1: "frames"}})
    with torch.no_grad():
        p, c = net(audio, fmin, fmax)
    audio.numpy().astype(np.float32).tofile(os.path.join(out, "parity.audio.f32"))
    p.numpy().astype(np.float32).tofile(os.path.join(out, "parity.pitch.f32"))
    c.numpy().astype(np.float32).tofile(os.path.join(out, "parity.confidence.f32"))
    print(path, os.path.getsize(path))


# ---------------------------------------------------------------- judge

PRAAT = """form Pitch
  sentence infile
  sentence outfile
endform
Read from file: infile$
To Pitch: 0.0025, 55, 1760
pitch = selected("Pitch")
frames = Get number of frames
table = Create Table with column names: "pitch", frames, "time f0"
for i to frames
  selectObject: pitch
  t = Get time from frame number: i
  f = Get value in frame: i, "Hertz"
  if f = undefined
    f = 0
  endif
  selectObject: table
  Set numeric value: i, "time", t
  Set numeric value: i, "f0", f
endfor
selectObject: table
Save as tab-separated file: outfile$
"""


def read_pairs(text):
    times, freqs = [], []
    for line in text.splitlines():
        parts = line.split()
        if len(parts) < 2:
            continue
        try:
            t = float(parts[0])
            f = float(parts[1]) if parts[1] not in ("--undefined--", "nan") else 0.0
        except ValueError:
            continue
        times.append(t)
        freqs.append(f)
    return np.array(times), np.array(freqs)


def score(f0, sr, t, f):
    import mir_eval
    idx = np.clip(np.round(t * sr).astype(int), 0, len(f0) - 1)
    r = mir_eval.melody.evaluate(t, f0[idx], t, f)
    return r["Raw Pitch Accuracy"], r["Voicing Recall"], r["Voicing False Alarm"]


def evaluate(data, probe, model, sets):
    env = dict(os.environ, NORVANE_VANTONE_ANALYSIS_THREADS="3", OMP_NUM_THREADS="3")
    script = os.path.join(data, "pitch.praat")
    with open(script, "w") as f:
        f.write(PRAAT)
    import scipy.io.wavfile
    result = {}
    for name in sets:
        folder = os.path.join(data, name)
        rows = {"graph": [], "classic": [], "praat": []}
        for wav in sorted(p for p in os.listdir(folder) if p.endswith(".wav")):
            path = os.path.join(folder, wav)
            f0 = np.load(path[:-4] + ".f0.npy")
            sr = scipy.io.wavfile.read(path)[0]
            for way, args in (("graph", ["--model", model]), ("classic", ["--classic"])):
                out = subprocess.run([probe] + args + [path], capture_output=True, text=True, check=True, env=env)
                rows[way].append(score(f0, sr, *read_pairs(out.stdout)))
            tsv = os.path.join(data, "praat.tsv")
            subprocess.run(["praat_nogui", "--run", script, path, tsv], capture_output=True, check=True)
            with open(tsv) as f:
                rows["praat"].append(score(f0, sr, *read_pairs("\n".join(f.read().splitlines()[1:]))))
        result[name] = {k: dict(zip(("raw_pitch_accuracy", "voicing_recall", "voicing_false_alarm"),
                                    map(float, np.mean(v, axis=0)))) | {"clips": len(v)}
                        for k, v in rows.items()}
        print(name, json.dumps(result[name]), flush=True)
    return result


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("step", choices=["generate", "train", "export", "evaluate"])
    ap.add_argument("--data", default="/work/tmp/pitchnet")
    ap.add_argument("--out")
    ap.add_argument("--minutes", type=float, default=12.0)
    ap.add_argument("--width", type=int, default=24)
    ap.add_argument("--probe")
    ap.add_argument("--model")
    ap.add_argument("--sets", nargs="*", default=["test-clean", "test-snr10"])
    a = ap.parse_args()
    if a.step == "generate":
        generate(a.data)
    elif a.step == "train":
        train(a.data, a.out or os.path.join(a.data, "net"), a.minutes, a.width)
    elif a.step == "export":
        export(a.out or os.path.join(a.data, "net"), a.width)
    else:
        r = evaluate(a.data, a.probe, a.model, a.sets)
        with open(os.path.join(a.data, "held_out.json"), "w") as f:
            json.dump(r, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
