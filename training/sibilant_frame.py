"""The sibilant frame model: 60 trees of depth 3 over the 15 sibilant frame
features, offset -3.10855651, scale 0.12, trained with xgboost on the C++
feature dump; positives are the analysis frames inside a /s/ or /ʃ/ span.

    python3 -m training.sibilant_frame train --data DIR --out DIR/sibilant
    python3 -m training.sibilant_frame evaluate --probe build/<tree>/bench/detect_probe --data DIR \
        --sets test-singer-clean test-speech [--table DIR/sibilant/sibilant_frame_model.nvte]

The evaluation runs the whole detection with the rule road (rule mask and
edge refinement) and with the learned mask, and scores the sibilant ranges
of the detected notes against the truth: frame F1 on a 5 ms grid, and the
median start and end error of the truth spans a range overlaps."""

import argparse
import json
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import numpy as np

from . import datasets, trees

TREES, DEPTH, SCALE, OFFSET, WIDTH = 60, 3, np.float32(0.12), np.float32(-3.10855651), 15
TRAIN_SETS = ("train-singer", "train-speech")
VAL_SETS = ("val-singer", "val-speech")


def _spans(base):
    with open(base + ".truth.json") as f:
        t = json.load(f)
    return [(s["start"], s["end"]) for s in t["sibilants"]], t["samples"] / t["sample_rate"]


def load(data, names):
    xs, ys = [], []
    for name in names:
        for base in datasets.clip_bases(data, name):
            x = np.load(os.path.join(base + ".dump", "sibilant_frame.npy"))
            t = np.load(os.path.join(base + ".dump", "frame_times.npy"))
            y = np.zeros(t.size, np.float32)
            for a, b in _spans(base)[0]:
                y[(t >= a) & (t < b)] = 1.0
            xs.append(x)
            ys.append(y)
    return np.concatenate(xs), np.concatenate(ys)


def train_main(a):
    x, y = load(a.data, TRAIN_SETS)
    xv, yv = load(a.data, VAL_SETS)
    booster, params = trees.train(x, y, trees=TREES, depth=DEPTH, scale=float(SCALE),
                                  offset=float(OFFSET), objective="binary:logistic",
                                  threads=a.threads, x_val=xv, y_val=yv)
    roots, nodes = trees.convert(booster, SCALE)
    os.makedirs(a.out, exist_ok=True)
    path = os.path.join(a.out, "sibilant_frame_model.nvte")
    trees.write_table(path, roots, nodes, WIDTH, OFFSET, SCALE)
    rng = np.random.default_rng(7)
    rows = xv[np.sort(rng.choice(xv.shape[0], size=min(4000, xv.shape[0]), replace=False))]
    m = trees.margins(booster, rows)
    err = float(np.max(np.abs(trees.evaluate(roots, nodes, OFFSET, SCALE, rows) - m)))
    base = os.path.splitext(path)[0]
    rows.astype("<f4").tofile(base + ".rows.f32")
    m.astype("<f4").tofile(base + ".margins.f32")
    info = {"table": path, "rows": int(x.shape[0]), "positive_share": float(y.mean()),
            "nodes": len(nodes), "numpy_vs_xgboost_max_abs": err, "params": params}
    with open(os.path.join(a.out, "sibilant_frame_model.json"), "w") as f:
        json.dump(info, f, indent=1)
    print(json.dumps(info), file=sys.stderr)


def _probe(probe, wav, way, table):
    cmd = [probe, wav, way] + ([table] if table else [])
    r = subprocess.run(cmd, capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError(r.stderr)
    return [tuple(map(float, l.split())) for l in r.stdout.splitlines() if l.strip()]


def score(truth, est, seconds, step=0.005):
    n = int(seconds / step) + 1
    g = np.arange(n) * step
    tm = np.zeros(n, bool)
    em = np.zeros(n, bool)
    for a, b in truth:
        tm[(g >= a) & (g < b)] = True
    for a, b in est:
        em[(g >= a) & (g < b)] = True
    edges = []
    for a, b in truth:
        over = [(c, d) for c, d in est if c < b and d > a]
        if over:
            edges.append((abs(min(c for c, _ in over) - a), abs(max(d for _, d in over) - b)))
    return int((tm & em).sum()), int((~tm & em).sum()), int((tm & ~em).sum()), edges


def evaluate(probe, data, name, way, table, jobs=3):
    bases = datasets.clip_bases(data, name)

    def one(base):
        truth, seconds = _spans(base)
        return score(truth, _probe(probe, base + ".wav", way, table), seconds)

    with ThreadPoolExecutor(jobs) as ex:
        res = list(ex.map(one, bases))
    tp = sum(r[0] for r in res)
    fp = sum(r[1] for r in res)
    fn = sum(r[2] for r in res)
    edges = [e for r in res for e in r[3]]
    n_truth = sum(len(_spans(b)[0]) for b in bases)
    return {"set": name, "way": way, "clips": len(bases), "frame_f1": 2 * tp / max(1, 2 * tp + fp + fn),
            "found_spans": len(edges), "truth_spans": n_truth,
            "start_error_median_ms": 1000 * float(np.median([e[0] for e in edges])) if edges else None,
            "end_error_median_ms": 1000 * float(np.median([e[1] for e in edges])) if edges else None}


def evaluate_sets(probe, data, sets, ways, threads, json_path=None):
    """Runs every (way, table) of `ways` on every set and prints one table."""
    rows = [evaluate(os.path.abspath(probe), data, s, way, table, threads)
            for s in sets for way, table in ways]
    print("| set | way | clips | frame F1 | spans found/truth | start error median (ms) | end error median (ms) |")
    print("|---|---|---|---|---|---|---|")
    for r in rows:
        f = lambda v: "-" if v is None else f"{v:.1f}"
        print(f"| {r['set']} | {r['way']} | {r['clips']} | {r['frame_f1']:.3f} | {r['found_spans']}/{r['truth_spans']} | "
              f"{f(r['start_error_median_ms'])} | {f(r['end_error_median_ms'])} |")
    if json_path:
        with open(json_path, "w") as fh:
            json.dump(rows, fh, indent=1)
    return rows


def evaluate_main(a):
    evaluate_sets(a.probe, a.data, a.sets, [("sibilants-rule", None), ("sibilants-learned", a.table)],
                  a.threads, a.json)


def run_main(prog, val_sets, train_main, evaluate_main, argv=None):
    """The command line of a sibilant training module: `train` or `evaluate`."""
    p = argparse.ArgumentParser(prog=prog)
    p.add_argument("step", choices=("train", "evaluate"))
    p.add_argument("--data", required=True)
    p.add_argument("--out")
    p.add_argument("--probe")
    p.add_argument("--table")
    p.add_argument("--sets", nargs="*", default=list(val_sets))
    p.add_argument("--threads", type=int, default=3)
    p.add_argument("--json")
    a = p.parse_args(argv)
    if a.step == "train":
        train_main(a)
    else:
        evaluate_main(a)
    return 0


def main(argv=None):
    return run_main("python3 -m training.sibilant_frame", VAL_SETS, train_main, evaluate_main, argv)


if __name__ == "__main__":
    sys.exit(main())
