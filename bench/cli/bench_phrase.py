"""The sung-like bench phrase the whole-process benches detect."""
import subprocess


def phrase(path, seconds):
    """A sung-like line: notes a tone apart with vibrato, 0.4 s each."""
    subprocess.run(["/usr/bin/python3", "-c", """
import sys
import numpy as np
from scipy.io import wavfile
rate, seconds = 48000, float(sys.argv[2])
t = np.arange(int(rate * seconds)) / rate
note = np.floor(t / 0.4)
f0 = 220 * 2 ** (((note * 7) % 12) / 12) * (1 + 0.01 * np.sin(2 * np.pi * 5.5 * t))
phase = 2 * np.pi * np.cumsum(f0) / rate
x = sum(np.sin(k * phase) / k for k in range(1, 8)) * 0.2
x *= np.minimum(1, (t % 0.4) / 0.02) * np.minimum(1, (0.4 - t % 0.4) / 0.03)
wavfile.write(sys.argv[1], rate, (x * 32767).astype(np.int16))
""", path, str(seconds)], check=True)
