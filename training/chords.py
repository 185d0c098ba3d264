"""The chord classifier of the audio chord decoder: two classes (major,
minor) x 186 weights shared over the twelve roots, trained on chord
progressions rendered by fluidsynth with General MIDI programs.

    python3 -m training.chords generate --data DIR [--jobs 3]
    python3 -m training.chords dump --data DIR --probe build/<tree>/bench/chord_probe [--jobs 3]
    python3 -m training.chords train --data DIR --out DIR/chords
    python3 -m training.chords evaluate --data DIR --probe ... --model DIR/chords/chord_model.json --sets val
    python3 -m training.chords export --data DIR --model models/chord_model.json

The features are the program's own: `chord_probe <audio> templates <json>`
writes the 60 features per chroma frame that the decoder hands the model.
Only the model's own expansion into 186 values per root (rotation, square
roots, pair products) is written here, to train through it; the parity
test checks the program's scoring against the log-probabilities saved at
export. The judgement decodes each held-out clip twice with the program
(templates alone; classifier alone) and scores the frame labels with
mir_eval's major/minor comparison."""

import argparse
import json
import os
import subprocess
import sys
from concurrent.futures import ProcessPoolExecutor

import numpy as np

from . import chord_material
from .nvgen import GENERATOR_VERSION, clips, dsp

BASE_SEED = 1
SECONDS = 16.0
CHORD_KIND_ID = 7  # seed coordinate of chord clips (the clip kinds use 0-2)
# Polyphonic programs per split; test holds out its own programs and noises.
PROGRAMS = {
    "train": (0, 4, 19, 24, 48, 40, 56, 65, 71, 73),
    "val": (0, 4, 19, 24, 48, 40, 56, 65, 71, 73),
    "test": (1, 5, 16, 25, 49, 41, 57, 66),
}
SETS = {"train": ("train", 200), "val": ("val", 40), "test": ("test", 60),
        # The wider material and its independent judge (training/chord_material.py).
        "wide-train": ("wide-train", 480), "wide-val": ("wide-val", 60), "judge": ("judge", 80)}
NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]


def chord_rng(split, index):
    ss = np.random.SeedSequence([BASE_SEED, clips.SPLIT_IDS[split], CHORD_KIND_ID, int(index)])
    return np.random.default_rng(ss)


def voicing(rng, root, minor):
    third = 3 if minor else 4
    base = 48 + root + 12 * int(rng.integers(0, 2))
    keys = [base, base + third, base + 7]
    if rng.random() < 0.2:  # a seventh (minor, or major for a major chord)
        keys.append(base + (11 if (not minor and rng.random() < 0.4) else 10))
    for i in range(int(rng.integers(0, 3))):
        keys[i] += 12
    if rng.random() < 0.5:
        keys.append(base - 12)
    return sorted(keys)


def make_chord_clip(split, index):
    from .nvgen import instruments
    rng = chord_rng(split, index)
    sr = int(rng.choice((44100, 48000)))
    program = int(rng.choice(PROGRAMS[split]))
    t = float(rng.uniform(0.1, 0.4))
    events, truth = [], []
    arpeggio = rng.random() < 0.3
    while t < SECONDS - 1.2:
        dur = min(float(rng.uniform(1.0, 2.5)), SECONDS - 0.3 - t)
        root, minor = int(rng.integers(0, 12)), bool(rng.random() < 0.5)
        keys = voicing(rng, root, minor)
        vel = int(rng.integers(60, 110))
        if arpeggio:
            step = float(rng.uniform(0.08, 0.2))
            for i, k in enumerate(keys):
                on = t + (i * step) % (dur * 0.8)
                events.append((on, t + dur, [k], vel))
        else:
            events.append((t, t + dur, keys, vel))
        truth.append({"start": t, "end": t + dur, "root": root, "minor": minor})
        t += dur + (0.0 if rng.random() < 0.6 else float(rng.uniform(0.02, 0.15)))
    x = instruments.render(events, program, sr, SECONDS)
    cond = {"noise": None, "snr_db": None, "rt60": None}
    if rng.random() < 0.5:
        peak = np.max(np.abs(x)) + 1e-12
        active = np.abs(x) > peak * 1e-3
        if rng.random() < 0.4:
            cond["rt60"] = float(rng.uniform(0.3, 1.2))
            x = dsp.add_reverb(x, rng, sr, cond["rt60"], float(rng.uniform(0.1, 0.4)))
        cond["noise"] = str(rng.choice(clips.CONDITIONS[split]["noises"]))
        cond["snr_db"] = float(rng.uniform(10.0, 40.0))
        x = dsp.mix_at_snr(x, active, dsp.noise(cond["noise"], rng, x.size, sr), cond["snr_db"])
    x = x * (10 ** (float(rng.uniform(-12, -2)) / 20) / (np.max(np.abs(x)) + 1e-12))
    return x, sr, {"generator_version": GENERATOR_VERSION, "seed": BASE_SEED, "split": split,
                   "index": int(index), "sample_rate": sr, "program": program,
                   "arpeggio": bool(arpeggio), "condition": cond, "chords": truth}


def clip_bases(data, name):
    split, count = SETS[name]
    return [os.path.join(data, "chords-" + name, f"{split}-chord-{i:05d}") for i in range(count)]


def _generate_one(args):
    base, split, index = args
    if os.path.exists(base + ".truth.json"):
        return base
    if split in chord_material.SET_IDS:
        x, sr, truth = chord_material.make_clip(split, index)
    else:
        x, sr, truth = make_chord_clip(split, index)
    clips.write_wav(base + ".wav", x, sr)
    with open(base + ".truth.json", "w") as f:
        json.dump(truth, f)
    return base


def generate(data, jobs, names):
    work = []
    for name in names:
        split, _ = SETS[name]
        os.makedirs(os.path.join(data, "chords-" + name), exist_ok=True)
        work += [(b, split, i) for i, b in enumerate(clip_bases(data, name))]
    with ProcessPoolExecutor(jobs) as ex:
        list(ex.map(_generate_one, work, chunksize=4))


def _probe(args):
    probe, base, way, extra, out = args
    if out and os.path.exists(out):
        return out
    cmd = [probe, base + ".wav", way] + ([extra] if extra else [])
    r = subprocess.run(cmd, check=True, capture_output=True, text=True,
                       env=dict(os.environ, OMP_NUM_THREADS="1"))
    if out:
        with open(out, "w") as f:
            f.write(r.stdout)
    return r.stdout


def dump(data, probe, jobs, names):
    probe = os.path.abspath(probe)
    work = [(probe, b, "templates", b + ".features.json", b + ".templates.txt")
            for n in names for b in clip_bases(data, n)]
    with ProcessPoolExecutor(jobs) as ex:
        list(ex.map(_probe, work))


def frame_truth(truth, times):
    """Per frame: root * 2 + minor of the chord sounding at its time, -1 where none."""
    y = np.full(times.size, -1, dtype=np.int64)
    for c in truth["chords"]:
        y[(times >= c["start"]) & (times < c["end"])] = c["root"] * 2 + int(c["minor"])
    return y


def load_set(data, name):
    xs, ys, clip_ids = [], [], []
    for k, base in enumerate(clip_bases(data, name)):
        with open(base + ".features.json") as f:
            d = json.load(f)
        with open(base + ".truth.json") as f:
            truth = json.load(f)
        times = np.asarray(d["time"] if "time" in d else d["times"], dtype=np.float64)
        x = np.asarray(d["features"], dtype=np.float64).reshape(-1, 60)
        y = frame_truth(truth, times)
        keep = (~np.asarray(d["quiet"], dtype=bool)) & (y >= 0) & np.all(np.isfinite(x), axis=1)
        xs.append(x[keep])
        ys.append(y[keep])
        clip_ids.append(np.full(int(keep.sum()), k))
    return np.concatenate(xs), np.concatenate(ys), np.concatenate(clip_ids)


def expand(torch, x):
    """[N, 60] -> [N, 12, 186]: per root g the groups rotated so g comes
    first, their square roots, and the 66 pair products of the first group."""
    idx = torch.tensor([[12 * m + (g + k) % 12 for m in range(5) for k in range(12)]
                        for g in range(12)], dtype=torch.long)
    phi = x[:, idx]  # [N, 12, 60]
    pairs = [(i, j) for i in range(12) for j in range(i + 1, 12)]
    a = torch.tensor([p[0] for p in pairs])
    b = torch.tensor([p[1] for p in pairs])
    r = phi[:, :, :12]
    return torch.cat([phi, torch.sqrt(torch.clamp(phi, min=0.0)), r[:, :, a] * r[:, :, b]], dim=2)


def log_probs(torch, phi, w, b):
    """[N, 12, 186] -> [N, 24] natural-log probabilities, entry root * 2 + minor."""
    n = phi.shape[0]
    s = (phi.reshape(n * 12, phi.shape[2]) @ w.T + b).reshape(n, 24)  # [N, 12 x 2]
    return s - torch.logsumexp(s, dim=1, keepdim=True)


def fit(torch, phi, y, l2, iterations=150):
    w = torch.zeros(2, 186, dtype=phi.dtype, requires_grad=True)
    b = torch.zeros(2, dtype=phi.dtype, requires_grad=True)
    opt = torch.optim.LBFGS([w, b], lr=1.0, max_iter=iterations, history_size=20,
                            line_search_fn="strong_wolfe", tolerance_grad=1e-9, tolerance_change=1e-12)
    n = float(phi.shape[0])

    def closure():
        opt.zero_grad()
        lp = log_probs(torch, phi, w, b)
        loss = -lp[torch.arange(phi.shape[0]), y].sum() / n + l2 * (w * w).sum()
        loss.backward()
        return loss

    opt.step(closure)
    return w.detach(), b.detach()


def load_sets(data, names):
    parts = [load_set(data, n) for n in names]
    return np.concatenate([p[0] for p in parts]), np.concatenate([p[1] for p in parts])


def train(data, out, threads, train_sets=("train",), val_sets=("val",)):
    import torch
    torch.set_num_threads(threads)
    os.makedirs(out, exist_ok=True)
    xt, yt = load_sets(data, train_sets)
    xv, yv = load_sets(data, val_sets)
    # The fit runs in f32 (the weights are f32 in the program anyway); the
    # choice and the parity values use f64 as the program scores.
    pt = expand(torch, torch.from_numpy(xt)).contiguous()
    pv = expand(torch, torch.from_numpy(xv)).contiguous()
    pt32 = pt.float()
    yt_t = torch.from_numpy(yt)
    tried = []
    best = None
    for l2 in (1e-3, 1e-4, 1e-5):
        w, b = fit(torch, pt32, yt_t, l2)
        w32, b32 = w.float().double(), b.float().double()
        acc_t = float((log_probs(torch, pt, w32, b32).argmax(1).numpy() == yt).mean())
        acc_v = float((log_probs(torch, pv, w32, b32).argmax(1).numpy() == yv).mean())
        tried.append({"l2": l2, "train_frame_accuracy": acc_t, "val_frame_accuracy": acc_v})
        print(json.dumps(tried[-1]), file=sys.stderr)
        if best is None or acc_v > best[0]:
            best = (acc_v, l2, w32, b32)
    _acc, l2, w, b = best
    model = {"weights": [[float(v) for v in row] for row in w.numpy().astype(np.float32)],
             "bias": [float(v) for v in b.numpy().astype(np.float32)],
             "kind_is_minor": [False, True]}
    with open(os.path.join(out, "chord_model.json"), "w") as f:
        json.dump(model, f)
    save_parity(torch, xv, w, b, out)
    info = {"train_sets": list(train_sets), "val_sets": list(val_sets),
            "train_frames": int(xt.shape[0]), "val_frames": int(xv.shape[0]), "chosen_l2": l2,
            "tried": tried, "library": "torch " + torch.__version__, "optimizer": "LBFGS, 150 iterations, f32"}
    with open(os.path.join(out, "chord_model.train.json"), "w") as f:
        json.dump(info, f, indent=1)
    print(json.dumps(info), file=sys.stderr)


def save_parity(torch, xv, w, b, out):
    """Parity rows: validation features and the log-probabilities of the
    exported (f32) weights, computed in f64 as the program does."""
    rows = xv[np.linspace(0, xv.shape[0] - 1, min(400, xv.shape[0])).astype(int)]
    lp = log_probs(torch, expand(torch, torch.from_numpy(rows)), w, b).numpy()
    np.asarray(rows, dtype="<f8").tofile(os.path.join(out, "chord_model.rows.f64"))
    np.asarray(lp, dtype="<f8").tofile(os.path.join(out, "chord_model.log_probs.f64"))


def _labels(text):
    t, q, lab = [], [], []
    for line in text.splitlines():
        a, b, c = line.split()
        t.append(float(a))
        q.append(b == "1")
        lab.append(c)
    return np.asarray(t), np.asarray(q, dtype=bool), lab


def evaluate(data, probe, model, names, jobs):
    import mir_eval
    probe = os.path.abspath(probe)
    rows = []
    for name in names:
        bases = clip_bases(data, name)
        work = [(probe, b, "templates", None, None) for b in bases]
        work += [(probe, b, "classifier", model, None) for b in bases]
        with ProcessPoolExecutor(jobs) as ex:
            outs = list(ex.map(_probe, work))
        res = {"templates": [[], []], "classifier": [[], []]}
        conds = {"clean": {"templates": [[], []], "classifier": [[], []]},
                 "noisy": {"templates": [[], []], "classifier": [[], []]}}
        for k, base in enumerate(bases):
            with open(base + ".truth.json") as f:
                truth = json.load(f)
            cond = "noisy" if truth["condition"]["noise"] else "clean"
            for way, text in (("templates", outs[k]), ("classifier", outs[len(bases) + k])):
                t, quiet, est = _labels(text)
                y = frame_truth(truth, t)
                keep = (~quiet) & (y >= 0)
                ref = [NAMES[v // 2] + (":min" if v % 2 else ":maj") for v in y[keep]]
                est_k = [e.replace(":other", ":maj") for e, m in zip(est, keep) if m]
                if not ref:
                    continue
                score = mir_eval.chord.majmin(ref, est_k)
                for bucket in (res[way], conds[cond][way]):
                    bucket[0].append(float(np.sum(score >= 1.0)))
                    bucket[1].append(float(len(ref)))
        for group, table in (("all", res), ("clean", conds["clean"]), ("noisy", conds["noisy"])):
            row = {"set": name, "clips": group}
            for way in ("templates", "classifier"):
                hit, tot = table[way]
                row[way] = float(np.sum(hit) / max(1.0, np.sum(tot)))
                row["frames"] = int(np.sum(tot))
            rows.append(row)
    print(f"{'set':8} {'clips':6} {'frames':>7} {'templates':>10} {'classifier':>11}")
    for r in rows:
        print(f"{r['set']:8} {r['clips']:6} {r['frames']:7d} {r['templates']:10.3f} {r['classifier']:11.3f}")
    return rows


def evaluate_bench(probe, model, work, jobs):
    """The chord progressions of bench/harmony/harmony_eval.py (additive
    tones, detuned -40 to +40 cents, block and arpeggiated), decoded with
    the templates alone and with the classifier alone, frame labels scored
    with mir_eval's majmin over the chords' spans."""
    import mir_eval
    sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "bench", "harmony"))
    import harmony_eval
    os.makedirs(work, exist_ok=True)
    items = [it for it in harmony_eval.make_set(work) if it["kind"] == "chords"]
    probe = os.path.abspath(probe)
    work_list = [(probe, it["path"][:-4], "templates", None, None) for it in items]
    work_list += [(probe, it["path"][:-4], "classifier", model, None) for it in items]
    with ProcessPoolExecutor(jobs) as ex:
        outs = list(ex.map(_probe, work_list))
    row = {"set": "harmony-eval chords", "clips": len(items)}
    for w, way in enumerate(("templates", "classifier")):
        hit = tot = 0.0
        for k, it in enumerate(items):
            t, quiet, est = _labels(outs[w * len(items) + k])
            ref = []
            keep = []
            for i, tt in enumerate(t):
                inside = [j for j, (a, b) in enumerate(it["intervals"]) if a <= tt < b]
                keep.append(bool(inside) and not quiet[i])
                if inside and not quiet[i]:
                    ref.append(it["labels"][inside[0]])
            est_k = [e.replace(":other", ":maj") for e, m in zip(est, keep) if m]
            score = mir_eval.chord.majmin(ref, est_k)
            hit += float(np.sum(score >= 1.0))
            tot += float(len(ref))
        row[way] = hit / max(tot, 1.0)
        row["frames"] = int(tot)
    print(json.dumps(row))
    return [row]


def export_cpp(model_path, source="src/analysis/harmony/chord_model.cpp", rows_out=None):
    """Writes the model's weights into the program's built-in table (the
    block between the BEGIN/END TRAINED CHORD MODEL lines), f32 values
    printed so that they read back exactly."""
    with open(model_path) as f:
        m = json.load(f)
    if len(m["bias"]) != 2 or m["kind_is_minor"] != [False, True] or any(len(w) != 186 for w in m["weights"]):
        raise ValueError("the built-in model has two classes, major then minor, of 186 weights")

    def f32(v):
        return f"{float(np.float32(v)):.9g}f"

    lines = ["constexpr float kBuiltinBias[2] = {" + ", ".join(f32(b) for b in m["bias"]) + "};",
             "constexpr float kBuiltinWeights[2][kChordFeatures] = {"]
    for w in m["weights"]:
        lines.append("    {")
        for i in range(0, 186, 6):
            lines.append("        " + ", ".join(f32(v) for v in w[i:i + 6]) + ",")
        lines.append("    },")
    lines.append("};")
    with open(source) as f:
        text = f.read()
    a = text.index("// BEGIN TRAINED CHORD MODEL\n") + len("// BEGIN TRAINED CHORD MODEL\n")
    b = text.index("// END TRAINED CHORD MODEL")
    with open(source, "w") as f:
        f.write(text[:a] + "\n".join(lines) + "\n" + text[b:])


def main(argv=None):
    p = argparse.ArgumentParser(prog="python3 -m training.chords")
    p.add_argument("step", choices=("generate", "dump", "train", "evaluate", "evaluate-bench", "export"))
    p.add_argument("--data", required=True)
    p.add_argument("--probe")
    p.add_argument("--out")
    p.add_argument("--model")
    p.add_argument("--json")
    p.add_argument("--jobs", type=int, default=3)
    p.add_argument("--sets", nargs="*", default=["train", "val", "test"])
    p.add_argument("--train-sets", nargs="*", default=["train"])
    p.add_argument("--val-sets", nargs="*", default=["val"])
    a = p.parse_args(argv)
    if a.step == "generate":
        generate(a.data, a.jobs, a.sets)
    elif a.step == "dump":
        dump(a.data, a.probe, a.jobs, a.sets)
    elif a.step == "train":
        train(a.data, a.out, a.jobs, a.train_sets, a.val_sets)
    elif a.step == "export":
        export_cpp(a.model)
    elif a.step == "evaluate-bench":
        rows = evaluate_bench(a.probe, a.model, a.out, a.jobs)
        if a.json:
            with open(a.json, "w") as f:
                json.dump(rows, f, indent=1)
    else:
        rows = evaluate(a.data, a.probe, a.model, a.sets, a.jobs)
        if a.json:
            with open(a.json, "w") as f:
                json.dump(rows, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
