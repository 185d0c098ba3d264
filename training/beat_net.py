"""The beat and downbeat activation graph of the beat network's slot:
"spect" [1, T, 128] (the program's own log-mel frames, 50 a second) ->
"beat" [1, T] and "downbeat" [1, T], logits, trained here on generated
material with exact truth (training/beat_material.py).

    python3 -m training.beat_net generate --data DIR [--jobs 3]
    python3 -m training.beat_net dump --data DIR --probe build/<tree>/bench/beat_spect_dump [--jobs 3]
    python3 -m training.beat_net train --data DIR --out DIR/net [--minutes 30]
    python3 -m training.beat_net export --data DIR --out DIR/net --snapshot DIR/net/best.pt
    python3 -m training.beat_net evaluate --data DIR --probe build/<tree>/bench/beats_eval_tool
        --qm build/<tree>/bench/qm_beat_host --model DIR/net/model.onnx --sets test-clean test-snr10

The evaluation runs the program's beat tracking entry (beats_eval_tool)
with the candidate graph beside the probe and without it, and libqm-dsp's
bar and beat tracker, scored with mir_eval as bench/tempo/eval_beats.py
scores them."""

import argparse
import json
import os
import shutil
import subprocess
import sys
import time
from concurrent.futures import ProcessPoolExecutor

import numpy as np

from . import beat_material

FPS = 50.0
BANDS = 128
SETS = {"train": ("train", 480, None), "val": ("val", 40, None),
        "test-clean": ("test", 60, "clean"), "test-snr10": ("test", 60, 10.0)}


def bases(data, name):
    split, count, _ = SETS[name]
    return [os.path.join(data, name, f"{split}-beat-{i:05d}") for i in range(count)]


def _generate_one(args):
    base, name, index = args
    if os.path.exists(base + ".truth.json"):
        return base
    split, _, cond = SETS[name]
    x, sr, truth = beat_material.make_clip(split, index, snr_db=cond if isinstance(cond, float) else None,
                                           clean=cond == "clean")
    beat_material.write_clip(base, x, sr, truth)
    return base


def generate(data, jobs, names):
    work = []
    for n in names:
        os.makedirs(os.path.join(data, n), exist_ok=True)
        work += [(b, n, i) for i, b in enumerate(bases(data, n))]
    with ProcessPoolExecutor(jobs) as ex:
        list(ex.map(_generate_one, work, chunksize=2))


def _dump_one(args):
    probe, base = args
    if not os.path.exists(base + ".spect.f32"):
        subprocess.run([probe, base + ".wav", base + ".spect.f32"], check=True,
                       env=dict(os.environ, NORVANE_VANTONE_ANALYSIS_THREADS="1", OMP_NUM_THREADS="1"))
    return base


def dump(data, probe, jobs, names):
    probe = os.path.abspath(probe)
    with ProcessPoolExecutor(jobs) as ex:
        list(ex.map(_dump_one, [(probe, b) for n in names for b in bases(data, n)], chunksize=4))


def read_truth(base):
    beats, downs = [], []
    with open(base + ".beats") as f:
        for line in f:
            a, b = line.split()
            if a == "steady":
                continue
            beats.append(float(a))
            if b == "1":
                downs.append(float(a))
    return np.array(beats), np.array(downs)


def targets(times, frames):
    """1 at each event's frame, 0.5 at its two neighbours."""
    y = np.zeros(frames, np.float32)
    idx = np.round(times * FPS).astype(int)
    idx = idx[(idx >= 0) & (idx < frames)]
    for d in (-1, 1):
        j = idx + d
        j = j[(j >= 0) & (j < frames)]
        y[j] = np.maximum(y[j], 0.5)
    y[idx] = 1.0
    return y


def load(data, names):
    out = []
    for n in names:
        for b in bases(data, n):
            x = np.fromfile(b + ".spect.f32", dtype="<f4").reshape(-1, BANDS)
            beats, downs = read_truth(b)
            out.append((b, x, targets(beats, x.shape[0]), targets(downs, x.shape[0]), beats, downs))
    return out


def make_net(torch, channels=48, kernel=5, dilations=(1, 2, 4, 8, 16, 32, 1, 2, 4, 8, 16, 32)):
    nn = torch.nn

    class Block(nn.Module):
        def __init__(self, d):
            super().__init__()
            self.conv = nn.Conv1d(channels, channels, kernel, dilation=d, padding=d * (kernel - 1) // 2)
            self.mix = nn.Conv1d(channels, channels, 1)
            self.drop = nn.Dropout(0.1)

        def forward(self, h):
            return h + self.mix(self.drop(torch.nn.functional.gelu(self.conv(h))))

    class BeatNet(nn.Module):
        def __init__(self):
            super().__init__()
            self.inp = nn.Conv1d(BANDS, channels, 3, padding=1)
            self.blocks = nn.ModuleList([Block(d) for d in dilations])
            self.head = nn.Conv1d(channels, 2, 1)

        def forward(self, spect):
            # spect [B, T, 128]; each band measured from its mean over the stretch
            x = spect.transpose(1, 2)
            x = (x - x.mean(dim=2, keepdim=True)) * 0.5
            h = torch.nn.functional.gelu(self.inp(x))
            for b in self.blocks:
                h = b(h)
            o = self.head(h)
            return o[:, 0, :], o[:, 1, :]

    return BeatNet()


def pick_peaks(v, radius=3, threshold=0.0):
    """The program's peak picking (NeuralBeatConfig defaults: radius 3,
    threshold 0, merge 1 frame), in frames."""
    n = v.size
    out, open_, pos, count, last = [], False, 0.0, 0.0, 0
    for i in np.nonzero(v > threshold)[0]:
        lo, hi = max(0, i - radius), min(n - 1, i + radius)
        if v[i] < v[lo:hi + 1].max():
            continue
        if open_ and i - last <= 1:
            count += 1
            pos += (i - pos) / count
            last = i
        else:
            if open_:
                out.append(pos)
            open_, pos, count, last = True, float(i), 1.0, i
    if open_:
        out.append(pos)
    return np.array(out) / FPS


def decode_scores(torch, net, clips):
    import mir_eval
    net.eval()
    fb, fd = [], []
    with torch.no_grad():
        for _b, x, _yb, _yd, beats, downs in clips:
            ob, od = net(torch.from_numpy(x)[None])
            eb = pick_peaks(ob[0].numpy())
            ed_raw = pick_peaks(od[0].numpy())
            ed = np.unique([eb[np.argmin(np.abs(eb - d))] for d in ed_raw]) if eb.size and ed_raw.size else ed_raw
            fb.append(mir_eval.beat.f_measure(mir_eval.beat.trim_beats(beats), mir_eval.beat.trim_beats(eb)) if eb.size else 0.0)
            fd.append(mir_eval.beat.f_measure(mir_eval.beat.trim_beats(downs), mir_eval.beat.trim_beats(ed)) if ed.size else 0.0)
    net.train()
    return float(np.mean(fb)), float(np.mean(fd))


def augment(rng, x):
    """Exact level change of the log-mel frames (x = log(1 + 1000 m)),
    sometimes a coloured background added in the mel domain."""
    m = np.expm1(x) / 1000.0
    m = m * 10 ** (rng.uniform(-12, 12) / 20)
    if rng.random() < 0.4:
        tilt = np.linspace(0, rng.uniform(-3, 3), BANDS)
        level = np.median(m) * 10 ** rng.uniform(-1.5, 0.5) * np.exp(tilt)
        m = m + level[None, :] * rng.exponential(1.0, size=m.shape)
    return np.log1p(1000.0 * m).astype(np.float32)


def train(data, out, minutes, steps=None, crop=500, batch=16, seed=1, lr=2e-3):
    """Adam with a cosine decay over `steps` steps (reproducible from the
    seed), or over `minutes` of wall time when no step count is given; a
    snapshot and a validation every 250 steps, the best by validation beat F
    plus downbeat F kept as best.pt."""
    import torch
    torch.set_num_threads(int(os.environ.get("NV_TRAIN_THREADS", "3")))
    torch.manual_seed(seed)
    rng = np.random.default_rng(seed)
    os.makedirs(out, exist_ok=True)
    tr = load(data, ["train"])
    va = load(data, ["val"])
    net = make_net(torch)
    params = sum(p.numel() for p in net.parameters())
    opt = torch.optim.AdamW(net.parameters(), lr=lr, weight_decay=1e-4)
    pw = torch.tensor(4.0)
    start = time.time()
    step, best, log = 0, None, []
    budget = minutes * 60.0
    while (step < steps) if steps else (time.time() - start < budget):
        frac = step / steps if steps else (time.time() - start) / budget
        for g in opt.param_groups:
            g["lr"] = lr * min(1.0, (step + 1) / 200) * 0.5 * (1 + np.cos(np.pi * min(frac, 1.0)))
        xs, ybs, yds = [], [], []
        for _ in range(batch):
            _b, x, yb, yd, _e, _f = tr[int(rng.integers(len(tr)))]
            s = int(rng.integers(0, max(1, x.shape[0] - crop)))
            xs.append(augment(rng, x[s:s + crop]))
            ybs.append(yb[s:s + crop])
            yds.append(yd[s:s + crop])
        xb = torch.from_numpy(np.stack(xs))
        ob, od = net(xb)
        lb = torch.nn.functional.binary_cross_entropy_with_logits(ob, torch.from_numpy(np.stack(ybs)), pos_weight=pw)
        ld = torch.nn.functional.binary_cross_entropy_with_logits(od, torch.from_numpy(np.stack(yds)), pos_weight=pw * 2)
        loss = lb + ld
        opt.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(net.parameters(), 1.0)
        opt.step()
        step += 1
        if step % 250 == 0:
            f, df = decode_scores(torch, net, va)
            row = {"step": step, "minutes": (time.time() - start) / 60, "loss": float(loss), "val_beat_f": f, "val_downbeat_f": df}
            log.append(row)
            print(json.dumps(row), flush=True)
            torch.save(net.state_dict(), os.path.join(out, f"step{step}.pt"))
            if best is None or f + df > best[0]:
                best = (f + df, step)
                shutil.copy(os.path.join(out, f"step{step}.pt"), os.path.join(out, "best.pt"))
    info = {"parameters": params, "steps": step, "minutes": (time.time() - start) / 60, "crop": crop,
            "batch": batch, "lr": lr, "seed": seed, "best_step": best[1] if best else None, "log": log,
            "library": "torch " + torch.__version__, "threads": torch.get_num_threads()}
    with open(os.path.join(out, "train.json"), "w") as f:
        json.dump(info, f, indent=1)


def export(data, out, snapshot):
    import torch
    torch.set_num_threads(3)
    net = make_net(torch)
    net.load_state_dict(torch.load(snapshot))
    net.eval()
    x = load(data, ["val"])[0][1][:1500]
    inp = torch.from_numpy(np.ascontiguousarray(x))[None]
    path = os.path.join(out, "model.onnx")
    torch.onnx.export(net, (inp,), path, opset_version=17, input_names=["spect"],
                      output_names=["beat", "downbeat"],
                      dynamic_axes={"spect": {1: "frames"}, "beat": {1: "frames"}, "downbeat": {1: "frames"}},
                      do_constant_folding=True)
    with torch.no_grad():
        ob, od = net(inp)
    np.ascontiguousarray(x, dtype="<f4").tofile(os.path.join(out, "beat_net.spect.f32"))
    np.ascontiguousarray(ob[0].numpy(), dtype="<f4").tofile(os.path.join(out, "beat_net.beat.f32"))
    np.ascontiguousarray(od[0].numpy(), dtype="<f4").tofile(os.path.join(out, "beat_net.downbeat.f32"))
    print(path)


def evaluate(data, probe, qm, model, names, jobs, extra_folders=()):
    """Mean beat F, downbeat F (mir_eval) per set of: the program with the
    candidate graph, the program without it (the onset tracker), libqm-dsp."""
    sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "bench", "tempo"))
    import eval_beats
    probe = os.path.abspath(probe)
    slot = os.path.join(os.path.dirname(probe), "models", "beat_this", "model.onnx")
    folders = [(n, [b + ".wav" for b in bases(data, n)]) for n in names]
    for f in extra_folders:
        folders.append((f, sorted(os.path.join(f, x) for x in os.listdir(f) if x.endswith(".wav"))))
    results = {}
    for way in ("with", "without", "qm"):
        if way == "with":
            os.makedirs(os.path.dirname(slot), exist_ok=True)
            shutil.copy(model, slot)
        elif os.path.exists(slot):
            os.remove(slot)
        for set_name, wavs in folders:
            def one(w):
                return eval_beats.qm(qm, w) if way == "qm" else eval_beats.ours(probe, w)
            with ProcessPoolExecutor(jobs) as ex:
                ests = list(ex.map(_eval_one, [(way, probe, qm, w) for w in wavs]))
            rows = []
            for w, est in zip(wavs, ests):
                if est is None:
                    continue
                rb, rd, _ = eval_beats.truth(w[:-4] + ".beats")
                rows.append(eval_beats.score(rb, rd, est))
            results.setdefault(set_name, {})[way] = {
                "files": len(rows), "beat_f": float(np.mean([r["f"] for r in rows])),
                "downbeat_f": float(np.mean([r["df"] for r in rows])),
                "cmlt": float(np.mean([r["cmlt"] for r in rows])),
                "amlt": float(np.mean([r["amlt"] for r in rows])),
                "tempo_4pct": float(np.mean([r["tempo"] for r in rows])),
                "wall_s": float(np.sum([r["wall"] for r in rows]))}
            print(set_name, way, json.dumps(results[set_name][way]), flush=True)
    if os.path.exists(slot):
        os.remove(slot)
    return results


def _eval_one(args):
    way, probe, qm, wav = args
    sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "bench", "tempo"))
    import eval_beats
    os.environ["NORVANE_VANTONE_ANALYSIS_THREADS"] = "1"
    return eval_beats.qm(qm, wav) if way == "qm" else eval_beats.ours(probe, wav)


def main(argv=None):
    p = argparse.ArgumentParser(prog="python3 -m training.beat_net")
    p.add_argument("step", choices=("generate", "dump", "train", "export", "evaluate"))
    p.add_argument("--data", required=True)
    p.add_argument("--probe")
    p.add_argument("--qm")
    p.add_argument("--out")
    p.add_argument("--model")
    p.add_argument("--snapshot")
    p.add_argument("--json")
    p.add_argument("--minutes", type=float, default=30.0)
    p.add_argument("--steps", type=int)
    p.add_argument("--jobs", type=int, default=3)
    p.add_argument("--sets", nargs="*", default=list(SETS))
    p.add_argument("--folders", nargs="*", default=[])
    a = p.parse_args(argv)
    if a.step == "generate":
        generate(a.data, a.jobs, a.sets)
    elif a.step == "dump":
        dump(a.data, a.probe, a.jobs, a.sets)
    elif a.step == "train":
        train(a.data, a.out, a.minutes, a.steps)
    elif a.step == "export":
        export(a.data, a.out, a.snapshot)
    else:
        res = evaluate(a.data, a.probe, a.qm, a.model, a.sets, a.jobs, a.folders)
        if a.json:
            with open(a.json, "w") as f:
                json.dump(res, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
