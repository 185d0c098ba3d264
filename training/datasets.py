"""Writes the generated sets the training and evaluation scripts read, and
runs the C++ feature dump over them.

    python3 -m training.datasets generate --data DIR [--jobs 3]
    python3 -m training.datasets dump --data DIR --tool build/<tree>/bench/feature_dump_tool [--jobs 3]

Features come only from the project's own code (bench/sibilants/
feature_dump_tool): nothing here computes a feature itself."""

import argparse
import json
import os
import subprocess
import sys
from concurrent.futures import ProcessPoolExecutor

from .nvgen import clips

# name: (split, kind, count, options of make_clip)
SETS = {
    "train-singer": ("train", "singer", 300, {}),
    "train-instrument": ("train", "instrument", 80, {}),
    "val-singer": ("val", "singer", 40, {}),
    "val-instrument": ("val", "instrument", 12, {}),
    "test-singer-clean": ("test", "singer", 40, {"clean": True}),
    "test-singer-snr10": ("test", "singer", 20, {"snr_db": 10.0}),
    "test-singer-snr20": ("test", "singer", 20, {"snr_db": 20.0}),
    "test-instrument-clean": ("test", "instrument", 12, {"clean": True}),
    "train-speech": ("train", "speech", 80, {}),
    # Wider noise pool for the graphs (never the test split's kinds).
    "train-singer-aug": ("train", "singer", 240, {"clean": False, "augmented": True}),
    "train-instrument-aug": ("train", "instrument", 40, {"clean": False, "augmented": True}),
    "val-singer-aug": ("val", "singer", 24, {"clean": False, "augmented": True}),
    "val-speech": ("val", "speech", 12, {}),
    "test-speech": ("test", "speech", 16, {}),
}
# Test clips of one split and kind must not share indices across sets.
FIRST_INDEX = {"test-singer-snr10": 1000, "test-singer-snr20": 2000, "train-singer-aug": 3000,
               "train-instrument-aug": 3000, "val-singer-aug": 3000}
BASE_SEED = 1
SECONDS = 12.0
# Folder suffix of a clip's dump: the graphs' inputs are dumped again by a
# program tree with a candidate front end (NV_DUMP=.dump2 for example).
DUMP = os.environ.get("NV_DUMP", ".dump")


def _one(args):
    folder, split, kind, index, opts = args
    base = os.path.join(folder, f"{split}-{kind}-{index:05d}")
    if os.path.exists(base + ".truth.json"):
        return base
    audio, sr, truth = clips.make_clip(BASE_SEED, split, kind, index, seconds=SECONDS, **opts)
    clips.write_wav(base + ".wav", audio, sr)
    clips.write_truth(base + ".truth.json", base + ".notes.txt", truth)
    return base


def clip_bases(data, name):
    split, kind, count, _ = SETS[name]
    first = FIRST_INDEX.get(name, 0)
    return [os.path.join(data, name, f"{split}-{kind}-{i:05d}") for i in range(first, first + count)]


def generate(data, jobs, names):
    work = []
    for name in names:
        split, kind, count, opts = SETS[name]
        folder = os.path.join(data, name)
        os.makedirs(folder, exist_ok=True)
        first = FIRST_INDEX.get(name, 0)
        work += [(folder, split, kind, i, opts) for i in range(first, first + count)]
    with ProcessPoolExecutor(jobs) as ex:
        for i, _ in enumerate(ex.map(_one, work, chunksize=4)):
            if i % 50 == 0:
                print(f"generated {i + 1}/{len(work)}", file=sys.stderr)


def _dump(args):
    tool, base = args
    out = base + DUMP
    if os.path.exists(os.path.join(out, "header.json")):
        return out
    env = dict(os.environ, OMP_NUM_THREADS="1")
    subprocess.run([tool, base + ".wav", out], check=True, env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return out


def dump(data, tool, jobs, names):
    work = [(os.path.abspath(tool), b) for n in names for b in clip_bases(data, n)]
    with ProcessPoolExecutor(jobs) as ex:
        for i, _ in enumerate(ex.map(_dump, work)):
            if i % 50 == 0:
                print(f"dumped {i + 1}/{len(work)}", file=sys.stderr)


def main(argv=None):
    p = argparse.ArgumentParser(prog="python3 -m training.datasets")
    p.add_argument("step", choices=("generate", "dump"))
    p.add_argument("--data", required=True)
    p.add_argument("--tool")
    p.add_argument("--jobs", type=int, default=3)
    p.add_argument("--sets", nargs="*", default=list(SETS))
    a = p.parse_args(argv)
    if a.step == "generate":
        generate(a.data, a.jobs, a.sets)
    else:
        if not a.tool:
            p.error("dump needs --tool")
        dump(a.data, a.tool, a.jobs, a.sets)
    with open(os.path.join(a.data, "sets.json"), "w") as f:
        json.dump({"base_seed": BASE_SEED, "seconds": SECONDS, "sets": SETS,
                   "first_index": FIRST_INDEX}, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
