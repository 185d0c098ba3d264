"""The boundary trees: 120 trees of depth 4 over boundary features 0-25,
offset -2.0957217, scale 0.12, trained with xgboost on the C++ feature dump
of generated clips.

    python3 -m training.boundary_trees --data DIR --out DIR/boundary [--probe build/<tree>/bench/detect_probe]

Positives are the analysis frames within `--tolerance-ms` of a note start
(training/README.md has the convention). Candidates differ in that
tolerance and in the weight of the positives; each is judged by the full
note detection on the validation clips, and the best one is written as
boundary_trees.nvte beside its parity rows and margins."""

import argparse
import json
import os
import sys

import numpy as np

from . import datasets, trees

TREES, DEPTH, SCALE, OFFSET = 120, 4, np.float32(0.12), np.float32(-2.0957217)
WIDTH, USED = 29, 26
TRAIN_SETS = ("train-singer", "train-instrument")
VAL_SETS = ("val-singer", "val-instrument")


def load(data, names, tol_s):
    xs, ys = [], []
    for name in names:
        for base in datasets.clip_bases(data, name):
            d = base + ".dump"
            x = np.load(os.path.join(d, "boundary.npy"))
            t = np.load(os.path.join(d, "frame_times.npy"))
            with open(base + ".truth.json") as f:
                onsets = np.array([n["onset"] for n in json.load(f)["notes"]])
            if onsets.size:
                k = np.searchsorted(onsets, t)
                lo = np.abs(t - onsets[np.clip(k - 1, 0, onsets.size - 1)])
                hi = np.abs(t - onsets[np.clip(k, 0, onsets.size - 1)])
                y = (np.minimum(lo, hi) <= tol_s).astype(np.float32)
            else:
                y = np.zeros(t.size, np.float32)
            xs.append(x)
            ys.append(y)
    return np.concatenate(xs), np.concatenate(ys)


def fit(data, tol_ms, pos_weight, threads):
    x, y = load(data, TRAIN_SETS, tol_ms / 1000.0)
    xv, yv = load(data, VAL_SETS, tol_ms / 1000.0)
    w = np.where(y > 0, pos_weight, 1.0).astype(np.float32)
    booster, params = trees.train(x[:, :USED], y, trees=TREES, depth=DEPTH, scale=float(SCALE),
                                  offset=float(OFFSET), objective="binary:logistic", weights=w,
                                  threads=threads, x_val=xv[:, :USED], y_val=yv)
    return booster, params, (x.shape[0], float(y.mean())), xv


def export(booster, out, name, xv, seed=7):
    roots, nodes = trees.convert(booster, SCALE)
    path = os.path.join(out, name)
    trees.write_table(path, roots, nodes, WIDTH, OFFSET, SCALE)
    rng = np.random.default_rng(seed)
    pick = rng.choice(xv.shape[0], size=min(4000, xv.shape[0]), replace=False)
    rows = xv[np.sort(pick)].astype(np.float32)
    m = trees.margins(booster, rows[:, :USED])
    mine = trees.evaluate(roots, nodes, OFFSET, SCALE, rows)
    err = float(np.max(np.abs(mine - m)))
    base = os.path.splitext(path)[0]
    rows.astype("<f4").tofile(base + ".rows.f32")
    m.astype("<f4").tofile(base + ".margins.f32")
    return path, len(nodes), err


def main(argv=None):
    p = argparse.ArgumentParser(prog="python3 -m training.boundary_trees")
    p.add_argument("--data", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--probe", help="detect_probe, to choose among candidates on validation clips")
    p.add_argument("--tolerance-ms", type=float, nargs="+", default=[12.0])
    p.add_argument("--pos-weight", type=float, nargs="+", default=[4.0])
    p.add_argument("--threads", type=int, default=3)
    a = p.parse_args(argv)
    os.makedirs(a.out, exist_ok=True)
    report = []
    for tol in a.tolerance_ms:
        for pw in a.pos_weight:
            booster, params, (rows, pos), xv = fit(a.data, tol, pw, a.threads)
            name = f"boundary_trees-tol{tol:g}-w{pw:g}.nvte"
            path, n_nodes, err = export(booster, a.out, name, xv)
            entry = {"table": path, "tolerance_ms": tol, "pos_weight": pw, "rows": rows,
                     "positive_share": pos, "nodes": n_nodes, "numpy_vs_xgboost_max_abs": err,
                     "params": params}
            if a.probe:
                from . import evaluate_notes
                entry["val"] = [evaluate_notes.evaluate(os.path.abspath(a.probe), a.data, s, "trees",
                                                        path, a.threads) for s in VAL_SETS]
            print(json.dumps({k: v for k, v in entry.items() if k != "params"}), file=sys.stderr)
            report.append(entry)
    with open(os.path.join(a.out, "candidates.json"), "w") as f:
        json.dump(report, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
