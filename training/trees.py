"""Gradient-boosted trees with xgboost, converted exactly into the table
form the C++ evaluator loads (models/README.md).

Exactness:
- xgboost sends a row left when x < split; the evaluator when x <= t. The
  stored threshold is the largest float below the split, so both agree for
  every float x.
- NaN goes right in the evaluator. Training replaces NaN by the largest
  float, which every split sends right too, so the learned trees mean the
  same thing for missing values.
- The learning rate is the table's scale and the base score is chosen so
  that the first margin equals the table's offset: xgboost's leaf values
  (already multiplied by the learning rate) are divided by the scale, and
  sum * scale + offset is xgboost's margin.
"""

import json

import numpy as np

FLOAT_MAX = np.float32(np.finfo(np.float32).max)


def nan_to_right(x):
    x = np.array(x, dtype=np.float32, copy=True)
    x[np.isnan(x)] = FLOAT_MAX
    return x


def sigmoid(x):
    return 1.0 / (1.0 + np.exp(-x))


def train(x, y, *, trees, depth, scale, offset, objective, weights=None, threads=3, seed=1,
          extra=None, x_val=None, y_val=None):
    import xgboost as xgb

    params = {
        "objective": objective,
        "max_depth": depth,
        "eta": scale,
        "nthread": threads,
        "seed": seed,
        "tree_method": "hist",
        "max_bin": 256,
    }
    if objective == "binary:logistic":
        params["base_score"] = float(sigmoid(np.float64(offset)))
        params["eval_metric"] = "logloss"
    else:
        params["base_score"] = float(offset)
    params.update(extra or {})
    d = xgb.DMatrix(nan_to_right(x), label=y, weight=weights)
    evals = [(d, "train")]
    if x_val is not None:
        evals.append((xgb.DMatrix(nan_to_right(x_val), label=y_val), "val"))
    booster = xgb.train(params, d, num_boost_round=trees, evals=evals, verbose_eval=False)
    return booster, params


def margins(booster, x):
    import xgboost as xgb

    return booster.predict(xgb.DMatrix(nan_to_right(x)), output_margin=True).astype(np.float32)


def _feature_index(split):
    if isinstance(split, int):
        return split
    s = str(split)
    return int(s[1:]) if s.startswith("f") else int(s)


def convert(booster, scale):
    """Returns (roots, nodes) in the evaluator's form; each tree's nodes in
    pre-order, children after their parent."""
    roots, nodes = [], []
    for text in booster.get_dump(dump_format="json"):
        tree = json.loads(text)
        roots.append(len(nodes))

        def emit(node):
            me = len(nodes)
            if "leaf" in node:
                nodes.append([-1.0, 0.0, 0.0, 0.0, float(np.float32(node["leaf"]) / np.float32(scale))])
                return me
            nodes.append(None)
            kids = {c["nodeid"]: c for c in node["children"]}
            split = np.float32(node["split_condition"])
            thr = np.nextafter(split, np.float32(-np.inf), dtype=np.float32)
            left = emit(kids[node["yes"]])
            right = emit(kids[node["no"]])
            nodes[me] = [float(_feature_index(node["split"])), float(thr), float(left), float(right), 0.0]
            return me

        emit(tree)
    return roots, nodes


def evaluate(roots, nodes, offset, scale, rows):
    """The evaluator's arithmetic in NumPy float32 (a check of the
    conversion; CI checks the C++ evaluator itself)."""
    nodes = np.asarray(nodes, dtype=np.float32)
    rows = np.asarray(rows, dtype=np.float32)
    out = np.zeros(rows.shape[0], dtype=np.float32)
    for r in range(rows.shape[0]):
        s = np.float32(0.0)
        for root in roots:
            i = root
            while nodes[i, 0] >= 0:
                k = int(nodes[i, 0])
                v = rows[r, k]
                i = int(nodes[i, 2]) if v <= nodes[i, 1] else int(nodes[i, 3])
            s = np.float32(s + nodes[i, 4])
        out[r] = np.float32(np.float32(s * np.float32(scale)) + np.float32(offset))
    return out


def write_table(path, roots, nodes, width, offset, scale):
    head = np.array([width, len(roots), len(nodes), 0], "<u4").tobytes()
    body = (b"NVTREE01" + head + np.array([offset, scale], "<f4").tobytes()
            + np.asarray(roots, "<u8").tobytes()
            + np.asarray(nodes, "<f4").reshape(-1, 5).tobytes())
    with open(path, "wb") as f:
        f.write(body)
    return body
