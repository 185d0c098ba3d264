"""The five ensembles of the sibilant classifier (80 trees of depth 4 over
the 37 classifier features, scale 0.1, the offsets their table shapes fix),
trained with xgboost on the C++ feature dump of a program tree whose
front end is built in (the rows carry frontend_net's posteriors):

- 0 presence (logistic): the analysis frame lies inside a /s/ or /ʃ/ span;
- 1 / 2 start / end edge score (raw): 1 at a true span start / end,
  falling linearly to 0 at EDGE_REACH_S from it;
- 3 / 4 start / end offset (raw, seconds): true edge time minus the frame's
  time, trained on the frames within OFFSET_REACH_S of an edge.

    NV_DUMP=.dump2 python3 -m training.sibilant_classifier train --data DIR --out DIR/classifier
    python3 -m training.sibilant_classifier evaluate --probe <candidate tree>/bench/detect_probe --data DIR --sets ...

The judgement runs the whole detection twice in the candidate tree: the rule
road (`sibilants-rule`: rule mask and edge refinement, the classifier off) and the
classifier, and scores the sibilant ranges as training.sibilant_frame does."""

import json
import os
import sys

import numpy as np

from . import datasets, sibilant_frame, trees

TREES, DEPTH, SCALE, WIDTH = 80, 4, np.float32(0.1), 37
OFFSETS = [np.float32(v) for v in (-2.22252488, 0.0242561288, 0.0242621861, 0.0000375715172,
                                   0.000124056751)]
EDGE_REACH_S = 0.015
OFFSET_REACH_S = 0.03
TRAIN_SETS = ("train-singer", "train-singer-aug")
VAL_SETS = ("val-singer", "val-singer-aug")


def load(data, names):
    xs, ys = [], []
    for name in names:
        for base in datasets.clip_bases(data, name):
            d = base + datasets.DUMP
            x = np.load(os.path.join(d, "classifier.npy")).astype(np.float32)
            t = np.load(os.path.join(d, "frame_times.npy"))
            spans = sibilant_frame._spans(base)[0]
            y = np.zeros((t.size, 5), np.float32)
            w_off = np.zeros((t.size, 2), np.float32)
            starts = np.array([a for a, _ in spans])
            ends = np.array([b for _, b in spans])
            for a, b in spans:
                y[(t >= a) & (t < b), 0] = 1.0
            for k, edges in ((0, starts), (1, ends)):
                if edges.size == 0:
                    continue
                j = np.abs(t[:, None] - edges[None, :]).argmin(axis=1)
                delta = edges[j] - t
                y[:, 1 + k] = np.maximum(0.0, 1.0 - np.abs(delta) / EDGE_REACH_S)
                y[:, 3 + k] = delta
                w_off[:, k] = (np.abs(delta) <= OFFSET_REACH_S).astype(np.float32)
            xs.append(x)
            ys.append(np.concatenate([y, w_off], axis=1))
    return np.concatenate(xs), np.concatenate(ys)


def train_main(a):
    x, yw = load(a.data, TRAIN_SETS)
    xv, ywv = load(a.data, VAL_SETS)
    os.makedirs(a.out, exist_ok=True)
    rng = np.random.default_rng(7)
    pick = np.sort(rng.choice(xv.shape[0], size=min(4000, xv.shape[0]), replace=False))
    infos = []
    for m in range(5):
        y, yv = yw[:, m], ywv[:, m]
        w = None
        if m >= 3:  # offsets: only the frames near an edge
            w, keep = yw[:, 5 + m - 3], ywv[:, 5 + m - 3] > 0
        else:
            keep = np.ones(yv.size, bool)
        objective = "binary:logistic" if m == 0 else "reg:squarederror"
        booster, params = trees.train(x, y, trees=TREES, depth=DEPTH, scale=float(SCALE),
                                      offset=float(OFFSETS[m]), objective=objective, weights=w,
                                      threads=a.threads, x_val=xv[keep], y_val=yv[keep])
        roots, nodes = trees.convert(booster, SCALE)
        path = os.path.join(a.out, f"sibilant_classifier_{m}.nvte")
        trees.write_table(path, roots, nodes, WIDTH, OFFSETS[m], SCALE)
        rows = xv[pick]
        margins = trees.margins(booster, rows)
        err = float(np.max(np.abs(trees.evaluate(roots, nodes, OFFSETS[m], SCALE, rows) - margins)))
        base = os.path.splitext(path)[0]
        rows.astype("<f4").tofile(base + ".rows.f32")
        margins.astype("<f4").tofile(base + ".margins.f32")
        mv = trees.margins(booster, xv[keep])
        if m == 0:
            p = 1 / (1 + np.exp(-mv))
            val = {"val_logloss": float(-np.mean(yv * np.log(p + 1e-9) + (1 - yv) * np.log(1 - p + 1e-9)))}
        else:
            val = {"val_rmse": float(np.sqrt(np.mean((mv - yv[keep]) ** 2))),
                   "val_target_std": float(np.std(yv[keep]))}
        infos.append({"table": path, "rows": int(x.shape[0] if w is None else (w > 0).sum()),
                      "nodes": len(nodes), "numpy_vs_xgboost_max_abs": err, **val})
        print(json.dumps(infos[-1]), file=sys.stderr)
    with open(os.path.join(a.out, "sibilant_classifier.json"), "w") as f:
        json.dump({"models": infos, "positive_share": float(yw[:, 0].mean()),
                   "edge_reach_s": EDGE_REACH_S, "offset_reach_s": OFFSET_REACH_S,
                   "train_sets": TRAIN_SETS, "val_sets": VAL_SETS}, f, indent=1)


def evaluate_main(a):
    sibilant_frame.evaluate_sets(a.probe, a.data, a.sets,
                                 [("sibilants-rule", None), ("sibilants-classifier", None)],
                                 a.threads, a.json)


def main(argv=None):
    return sibilant_frame.run_main("python3 -m training.sibilant_classifier", VAL_SETS, train_main,
                                   evaluate_main, argv)


if __name__ == "__main__":
    sys.exit(main())
