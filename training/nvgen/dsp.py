"""Small signal helpers of the generator: coloured noise, band filters,
synthetic reverb and mixing at a set signal-to-noise ratio.

Every function takes its random generator from the caller, so a clip is a
pure function of its seed."""

import numpy as np
from scipy import signal as sps


def white(rng, n):
    return rng.standard_normal(n)


def pink(rng, n):
    """1/f noise by spectral shaping of white noise."""
    spectrum = np.fft.rfft(rng.standard_normal(n))
    f = np.arange(spectrum.size, dtype=np.float64)
    f[0] = 1.0
    spectrum /= np.sqrt(f)
    spectrum[0] = 0.0
    x = np.fft.irfft(spectrum, n)
    return x / (np.std(x) + 1e-12)


def brown(rng, n):
    """1/f^2 noise, high-passed at 20 Hz so it does not wander off."""
    x = np.cumsum(rng.standard_normal(n))
    return x


def hum(rng, n, sr):
    """Mains hum: 50 or 60 Hz with a few odd harmonics and slight noise."""
    base = 50.0 if rng.random() < 0.5 else 60.0
    t = np.arange(n) / sr
    x = np.zeros(n)
    for k, a in ((1, 1.0), (2, 0.3), (3, 0.5), (5, 0.25), (7, 0.12)):
        x += a * np.sin(2 * np.pi * base * k * t + rng.uniform(0, 2 * np.pi))
    x += 0.05 * rng.standard_normal(n)
    return x


def babble(rng, n, sr):
    """Speech-shaped noise: pink noise through a broad 300-3000 Hz band with
    a slow syllable-rate amplitude modulation."""
    x = bandpass(pink(rng, n), sr, 300.0, 3000.0, order=2)
    rate = rng.uniform(3.0, 5.0)
    t = np.arange(n) / sr
    mod = 0.6 + 0.4 * np.sin(2 * np.pi * rate * t + rng.uniform(0, 6.3))
    return x * mod


def tilted(rng, n, exponent):
    """Noise whose power rises as f^exponent (blue: 1, violet: 2)."""
    spectrum = np.fft.rfft(rng.standard_normal(n))
    f = np.arange(spectrum.size, dtype=np.float64) / max(1, spectrum.size - 1)
    spectrum *= f ** (exponent / 2.0)
    spectrum[0] = 0.0
    x = np.fft.irfft(spectrum, n)
    return x / (np.std(x) + 1e-12)


def band(rng, n, sr):
    """White noise through one random band of one to four octaves."""
    lo = float(np.exp(rng.uniform(np.log(60.0), np.log(4000.0))))
    hi = min(lo * 2 ** rng.uniform(1.0, 4.0), 0.45 * sr)
    return bandpass(rng.standard_normal(n), sr, lo, hi, order=2)


def machine(rng, n, sr):
    """A machine drone: a random base of 70-400 Hz with a dozen harmonics of
    random level, a slow wobble, and white noise below it."""
    base = float(rng.uniform(70.0, 400.0))
    t = np.arange(n) / sr
    wob = 1.0 + 0.004 * np.sin(2 * np.pi * rng.uniform(0.1, 1.0) * t)
    phase = 2 * np.pi * base * np.cumsum(wob) / sr
    x = np.zeros(n)
    for k in range(1, 13):
        if base * k < 0.45 * sr:
            x += rng.uniform(0.05, 1.0) / k * np.sin(k * phase + rng.uniform(0, 2 * np.pi))
    x /= np.std(x) + 1e-12
    return x + 0.1 * rng.standard_normal(n)


def crackle(rng, n, sr):
    """Sparse clicks (vinyl, contact noise) over faint white noise."""
    x = 0.05 * rng.standard_normal(n)
    count = max(1, int(n / sr * rng.uniform(5.0, 60.0)))
    at = rng.integers(0, n, count)
    x[at] += rng.standard_normal(count) * rng.uniform(1.0, 8.0)
    return highpass(x, sr, 200.0, order=2)


def pulsed(rng, n, sr):
    """White or brown noise gated by a slow random on/off envelope (wind,
    traffic passing), not shaped like speech."""
    base = rng.standard_normal(n) if rng.random() < 0.5 else highpass(brown(rng, n), sr, 20.0, 2)
    env = lowpass_noise(rng, n, sr, rng.uniform(0.3, 2.0))
    return base * (0.2 + 1.0 / (1.0 + np.exp(-3.0 * env)))


NOISE_KINDS = ("white", "pink", "brown", "hum", "babble", "blue", "violet", "band", "machine",
               "crackle", "pulsed")


def noise(kind, rng, n, sr):
    if kind == "white":
        x = white(rng, n)
    elif kind == "pink":
        x = pink(rng, n)
    elif kind == "brown":
        x = highpass(brown(rng, n), sr, 20.0, order=2)
    elif kind == "hum":
        x = hum(rng, n, sr)
    elif kind == "babble":
        x = babble(rng, n, sr)
    elif kind == "blue":
        x = tilted(rng, n, 1.0)
    elif kind == "violet":
        x = tilted(rng, n, 2.0)
    elif kind == "band":
        x = band(rng, n, sr)
    elif kind == "machine":
        x = machine(rng, n, sr)
    elif kind == "crackle":
        x = crackle(rng, n, sr)
    elif kind == "pulsed":
        x = pulsed(rng, n, sr)
    else:
        raise ValueError(f"unknown noise kind {kind!r}")
    return x / (np.sqrt(np.mean(x * x)) + 1e-12)


def bandpass(x, sr, lo, hi, order=4):
    hi = min(hi, 0.45 * sr)
    sos = sps.butter(order, [lo, hi], btype="bandpass", fs=sr, output="sos")
    return sps.sosfilt(sos, x)


def highpass(x, sr, lo, order=4):
    sos = sps.butter(order, lo, btype="highpass", fs=sr, output="sos")
    return sps.sosfilt(sos, x)


def lowpass_noise(rng, n, sr, cutoff_hz):
    """Zero-mean noise of unit deviation that changes slowly (jitter,
    shimmer, drift)."""
    x = rng.standard_normal(n)
    sos = sps.butter(2, cutoff_hz, btype="lowpass", fs=sr, output="sos")
    y = sps.sosfiltfilt(sos, x)
    return y / (np.std(y) + 1e-12)


def reverb_ir(rng, sr, rt60):
    """Exponentially decaying noise tail with a direct path at sample 0, so
    reverb never moves a label."""
    n = int(sr * min(rt60 * 1.2, 2.0))
    t = np.arange(n) / sr
    tail = rng.standard_normal(n) * np.exp(-6.9078 * t / rt60)
    tail = highpass(tail, sr, 80.0, order=2)
    tail[: int(0.004 * sr)] = 0.0  # the first reflection comes a few ms late
    ir = tail / (np.sqrt(np.sum(tail * tail)) + 1e-12)
    return ir


def add_reverb(x, rng, sr, rt60, wet):
    ir = reverb_ir(rng, sr, rt60)
    w = sps.fftconvolve(x, ir)[: x.size]
    return x + wet * w * (np.sqrt(np.sum(x * x)) / (np.sqrt(np.sum(w * w)) + 1e-12))


def mix_at_snr(clean, active, noise_sig, snr_db):
    """Scales the noise so that the clean signal's power over its active
    samples is snr_db above the noise power."""
    p_sig = np.mean(clean[active] ** 2) if np.any(active) else np.mean(clean**2)
    p_noise = np.mean(noise_sig**2) + 1e-20
    g = np.sqrt(p_sig / p_noise / (10.0 ** (snr_db / 10.0)))
    return clean + g * noise_sig


def raised_cosine(n):
    """Rising half of a Hann window, n samples from 0 up to almost 1."""
    if n <= 0:
        return np.zeros(0)
    return 0.5 - 0.5 * np.cos(np.pi * np.arange(n) / n)
