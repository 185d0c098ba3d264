"""Writes generated clips: <out>/<split>-<kind>-<index>.wav beside
<name>.truth.json (notes, sibilants, frame classes, condition) and
<name>.notes.txt (one note per line: onset s, offset s, MIDI pitch).

    python3 -m training.nvgen --out DIR --split test --kind singer --count 20
    python3 -m training.nvgen --out DIR --split test --snr 15 --count 20
"""

import argparse
import os
import sys

from . import clips


def main(argv=None):
    p = argparse.ArgumentParser(prog="python3 -m training.nvgen", description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--out", required=True, help="folder for the clips (created)")
    p.add_argument("--split", choices=clips.SPLITS, default="test")
    p.add_argument("--kind", choices=clips.KINDS, default="singer")
    p.add_argument("--seed", type=int, default=1, help="base seed (default 1)")
    p.add_argument("--first", type=int, default=0, help="index of the first clip")
    p.add_argument("--count", type=int, default=1)
    p.add_argument("--seconds", type=float, default=12.0, help="approximate clip length")
    cond = p.add_mutually_exclusive_group()
    cond.add_argument("--clean", action="store_true", help="no noise and no reverb")
    cond.add_argument("--snr", type=float, help="noise at this SNR in dB (the split's noise kinds)")
    cond.add_argument("--noisy", action="store_true", help="always some noise, random SNR 0-40 dB")
    a = p.parse_args(argv)
    os.makedirs(a.out, exist_ok=True)
    clean = True if a.clean else (False if (a.noisy or a.snr is not None) else None)
    for i in range(a.first, a.first + a.count):
        audio, sr, truth = clips.make_clip(a.seed, a.split, a.kind, i, seconds=a.seconds,
                                           snr_db=a.snr, clean=clean)
        base = os.path.join(a.out, f"{a.split}-{a.kind}-{i:05d}")
        clips.write_wav(base + ".wav", audio, sr)
        clips.write_truth(base + ".truth.json", base + ".notes.txt", truth)
        print(base + ".wav", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
