"""The two graphs of the default segmentation road, in PyTorch, exported to
ONNX opset 17 with a dynamic time axis:

- `frontend_net`: "mel" [1, 64, T] -> "posteriors" [1, 6, T], softmax over
  the six frame classes of training/README.md (its first layer folded onto
  the mel bands by training/fold_frontend.py after the export);
- `boundary_net_v3`: "seq" [1, 35, T], "mel" [1, 64, T], "post" [1, 6, T]
  -> "heat" [1, 1, T] (boundary logit) and "offset" [1, 1, T] (ms from the
  frame's time to the boundary).

Inputs come only from the C++ feature dump (mel frames, v3 rows, and the
posteriors of the frontend graph as the program itself computes them).

    python3 -m training.networks frontend --data DIR --out DIR/nets
    python3 -m training.networks boundary_v3 --data DIR --out DIR/nets
"""

import argparse
import json
import os
import sys
import time

import numpy as np

from . import datasets

# The augmented sets draw their noise from a wider pool (blue, violet, band,
# machine, crackle, pulsed besides white, hum, brown); the test split's
# kinds (pink, babble) stay unseen.
TRAIN_SETS = ("train-singer", "train-instrument", "train-singer-aug", "train-instrument-aug")
VAL_SETS = ("val-singer", "val-instrument", "val-singer-aug")
FRAME_S = 0.005


def _torch():
    import torch
    torch.set_num_threads(int(os.environ.get("NV_TRAIN_THREADS", "3")))
    return torch


def frame_labels(base, t_count):
    with open(base + ".truth.json") as f:
        truth = json.load(f)
    cls = np.frombuffer(truth["frame_classes"].encode(), dtype=np.uint8) - ord("0")
    out = np.zeros(t_count, dtype=np.int64)
    m = min(t_count, cls.size)
    out[:m] = cls[:m]
    if m < t_count:
        out[m:] = cls[-1]
    onsets = np.array([n["onset"] for n in truth["notes"]], dtype=np.float64)
    return out, onsets


def boundary_targets(onsets, t_count, sigma_ms=6.0, reach_ms=25.0):
    """Soft heat target (a narrow Gaussian around each onset), offset target
    in ms to the nearest onset and the mask where the offset is trained."""
    t = np.arange(t_count) * FRAME_S
    heat = np.zeros(t_count, np.float32)
    off = np.zeros(t_count, np.float32)
    mask = np.zeros(t_count, np.float32)
    if onsets.size:
        k = np.searchsorted(onsets, t)
        a = onsets[np.clip(k - 1, 0, onsets.size - 1)]
        b = onsets[np.clip(k, 0, onsets.size - 1)]
        near = np.where(np.abs(t - a) <= np.abs(t - b), a, b)
        d_ms = (near - t) * 1000.0
        heat = np.exp(-0.5 * (d_ms / sigma_ms) ** 2).astype(np.float32)
        off = d_ms.astype(np.float32)
        mask = (np.abs(d_ms) <= reach_ms).astype(np.float32)
    return heat, off, mask


def load_clips(data, names, need_v3):
    clips = []
    for name in names:
        for base in datasets.clip_bases(data, name):
            d = base + datasets.DUMP
            mel = np.load(os.path.join(d, "mel.npy")).astype(np.float32)
            item = {"base": base, "mel": mel}
            T = mel.shape[0]
            if need_v3:
                post = np.load(os.path.join(d, "posteriors.npy")).astype(np.float32)
                seq = np.load(os.path.join(d, "v3_seq.npy")).astype(np.float32)
                T = min(T, post.shape[0], seq.shape[0])
                item.update(mel=mel[:T], post=post[:T], seq=seq[:T])
            cls, onsets = frame_labels(base, T)
            item["cls"] = cls
            item["heat"], item["off"], item["mask"] = boundary_targets(onsets, T)
            clips.append(item)
    return clips


def _mel_views(torch, mel, mean, scale):
    """Three views of the log-mel frames [B, 64, T]: normalised by the
    training statistics; relative to the clip's noise floor per band (the
    smallest 200 ms average); relative to the clip's loudest 200 ms average
    per band. The last two do not move with the level or the colour of a
    steady background, which held-out noise kinds change.

    Written with convolutions and global max pooling only (the 200 ms
    average is a box convolution divided by the count of frames inside the
    clip), the plainest operators of the runtime."""
    f = torch.nn.functional
    box = torch.ones(64, 1, 41)
    total = f.conv1d(mel, box, padding=20, groups=64)
    count = f.conv1d(torch.ones_like(mel[:, :1]), torch.ones(1, 1, 41), padding=20)
    smooth = total / count
    floor = -f.adaptive_max_pool1d(-smooth, 1)
    top = f.adaptive_max_pool1d(smooth, 1)
    return torch.cat([(mel - mean) * scale, 0.25 * (mel - floor), 0.25 * (mel - top)], dim=1)


def make_frontend(torch, mel_mean, mel_std):
    nn = torch.nn

    class FrontendNet(nn.Module):
        def __init__(self):
            super().__init__()
            self.register_buffer("mean", torch.tensor(mel_mean, dtype=torch.float32).view(1, 64, 1))
            self.register_buffer("scale", torch.tensor(1.0 / mel_std, dtype=torch.float32).view(1, 64, 1))
            c = 96
            self.body = nn.Sequential(
                nn.Conv1d(3 * 64, c, 5, padding=2), nn.ReLU(),
                nn.Conv1d(c, c, 5, padding=4, dilation=2), nn.ReLU(),
                nn.Conv1d(c, c, 5, padding=8, dilation=4), nn.ReLU(),
                nn.Conv1d(c, c, 3, padding=8, dilation=8), nn.ReLU(),
                nn.Conv1d(c, 6, 1))

        def logits(self, mel):
            return self.body(_mel_views(torch, mel, self.mean, self.scale))

        def forward(self, mel):
            return torch.softmax(self.logits(mel), dim=1)

    return FrontendNet()


def make_boundary_v3(torch, norms):
    nn = torch.nn

    class BoundaryNetV3(nn.Module):
        def __init__(self):
            super().__init__()
            for k in ("seq", "mel"):
                m, s = norms[k]
                self.register_buffer(k + "_mean", torch.tensor(m, dtype=torch.float32).view(1, -1, 1))
                self.register_buffer(k + "_scale", torch.tensor(1.0 / s, dtype=torch.float32).view(1, -1, 1))
            c = 112
            self.body = nn.Sequential(
                nn.Conv1d(35 + 3 * 64 + 6, c, 5, padding=2), nn.ReLU(),
                nn.Conv1d(c, c, 5, padding=4, dilation=2), nn.ReLU(),
                nn.Conv1d(c, c, 5, padding=8, dilation=4), nn.ReLU(),
                nn.Conv1d(c, c, 3, padding=8, dilation=8), nn.ReLU(),
                nn.Conv1d(c, c, 3, padding=1), nn.ReLU())
            self.heat = nn.Conv1d(c, 1, 1)
            self.offset = nn.Conv1d(c, 1, 1)

        def forward(self, seq, mel, post):
            s = torch.clamp((seq - self.seq_mean) * self.seq_scale, -10.0, 10.0)
            m = _mel_views(torch, mel, self.mel_mean, self.mel_scale)
            h = self.body(torch.cat([s, m, post], dim=1))
            return self.heat(h), 25.0 * torch.tanh(self.offset(h))

    return BoundaryNetV3()


def _crops(rng, clips, length, count):
    out = []
    for _ in range(count):
        c = clips[int(rng.integers(len(clips)))]
        T = c["mel"].shape[0]
        if T <= length:
            out.append((c, 0, T))
        else:
            a = int(rng.integers(0, T - length))
            out.append((c, a, a + length))
    return out


def _batch(torch, crops, keys):
    L = max(b - a for _c, a, b in crops)
    res = {}
    for k in keys:
        arrs = []
        for c, a, b in crops:
            v = c[k][a:b]
            pad = L - (b - a)
            if pad:
                v = np.concatenate([v, np.repeat(v[-1:], pad, axis=0)], axis=0)
            arrs.append(v)
        x = np.stack(arrs)
        if x.ndim == 3:
            x = x.transpose(0, 2, 1)  # [B, C, T]
        res[k] = torch.from_numpy(np.ascontiguousarray(x))
    return res


def _stats(clips, key):
    x = np.concatenate([c[key] for c in clips])
    x = np.where(np.isfinite(x), x, 0.0)
    return x.mean(axis=0).astype(np.float32), (x.std(axis=0) + 1e-3).astype(np.float32)


def train_frontend(data, out, minutes, seed=1):
    torch = _torch()
    torch.manual_seed(seed)
    rng = np.random.default_rng(seed)
    tr = load_clips(data, TRAIN_SETS, False)
    va = load_clips(data, VAL_SETS, False)
    mean, std = _stats(tr, "mel")
    net = make_frontend(torch, mean, std)
    counts = np.bincount(np.concatenate([c["cls"] for c in tr]), minlength=6).astype(np.float64)
    w = torch.tensor((counts.sum() / (6 * np.maximum(counts, 1))) ** 0.5, dtype=torch.float32)
    opt = torch.optim.Adam(net.parameters(), lr=2e-3)
    lossf = torch.nn.CrossEntropyLoss(weight=w)
    best, best_state, log = -1.0, None, []
    start = time.time()
    step = 0
    while time.time() - start < minutes * 60:
        net.train()
        for _ in range(50):
            b = _batch(torch, _crops(rng, tr, 800, 16), ["mel", "cls"])
            gain = torch.from_numpy(rng.uniform(-1.5, 1.5, (16, 1, 1)).astype(np.float32))
            loss = lossf(net.logits(b["mel"] + gain), b["cls"])
            opt.zero_grad()
            loss.backward()
            opt.step()
            step += 1
        acc = frontend_accuracy(torch, net, va)
        log.append({"step": step, "loss": float(loss), "val_accuracy": acc, "seconds": time.time() - start})
        print(json.dumps(log[-1]), file=sys.stderr)
        if acc > best:
            best, best_state = acc, {k: v.clone() for k, v in net.state_dict().items()}
            torch.save(best_state, os.path.join(out, "frontend_net.checkpoint.pt"))
    net.load_state_dict(best_state)
    return net, {"steps": step, "val_accuracy": best, "class_counts": counts.tolist(), "log": log}


def frontend_accuracy(torch, net, clips):
    net.eval()
    hit = tot = 0
    with torch.no_grad():
        for c in clips:
            x = torch.from_numpy(np.ascontiguousarray(c["mel"].T[None]))
            p = net(x)[0].argmax(dim=0).numpy()
            hit += int((p == c["cls"]).sum())
            tot += p.size
    return hit / max(1, tot)


def train_boundary_v3(data, out, minutes, seed=1):
    torch = _torch()
    torch.manual_seed(seed)
    rng = np.random.default_rng(seed)
    tr = load_clips(data, TRAIN_SETS, True)
    va = load_clips(data, VAL_SETS, True)
    norms = {"seq": _stats(tr, "seq"), "mel": _stats(tr, "mel")}
    for c in tr + va:
        c["seq"] = np.where(np.isfinite(c["seq"]), c["seq"], 0.0).astype(np.float32)
    net = make_boundary_v3(torch, norms)
    opt = torch.optim.Adam(net.parameters(), lr=2e-3)
    bce = torch.nn.BCEWithLogitsLoss(pos_weight=torch.tensor(8.0))
    best, best_state, log = 1e9, None, []
    start = time.time()
    step = 0
    while time.time() - start < minutes * 60:
        net.train()
        for _ in range(200):
            b = _batch(torch, _crops(rng, tr, 800, 16), ["seq", "mel", "post", "heat", "off", "mask"])
            heat, off = net(b["seq"], b["mel"], b["post"])
            l1 = bce(heat[:, 0], b["heat"])
            l2 = (torch.abs(off[:, 0] - b["off"]) * b["mask"]).sum() / (b["mask"].sum() + 1) / 10.0
            loss = l1 + l2
            opt.zero_grad()
            loss.backward()
            opt.step()
            step += 1
        vl = boundary_val_loss(torch, net, va, bce)
        log.append({"step": step, "loss": float(loss), "val_loss": vl, "seconds": time.time() - start})
        print(json.dumps(log[-1]), file=sys.stderr)
        if vl < best:
            best, best_state = vl, {k: v.clone() for k, v in net.state_dict().items()}
            torch.save(best_state, os.path.join(out, "boundary_net_v3.checkpoint.pt"))
    net.load_state_dict(best_state)
    return net, {"steps": step, "val_loss": best, "log": log}


def boundary_val_loss(torch, net, clips, bce):
    net.eval()
    tot = 0.0
    with torch.no_grad():
        for c in clips:
            b = _batch(torch, [(c, 0, c["mel"].shape[0])], ["seq", "mel", "post", "heat", "off", "mask"])
            heat, off = net(b["seq"], b["mel"], b["post"])
            l1 = bce(heat[:, 0], b["heat"])
            l2 = (torch.abs(off[:, 0] - b["off"]) * b["mask"]).sum() / (b["mask"].sum() + 1) / 10.0
            tot += float(l1 + l2)
    return tot / max(1, len(clips))


def export(torch, net, path, inputs, input_names, output_names):
    net.eval()
    dyn = {n: {2: "frames"} for n in input_names + output_names}
    torch.onnx.export(net, tuple(inputs), path, opset_version=17, input_names=input_names,
                      output_names=output_names, dynamic_axes=dyn, do_constant_folding=True)
    with torch.no_grad():
        outs = net(*inputs)
    if not isinstance(outs, tuple):
        outs = (outs,)
    return [o.numpy().astype(np.float32) for o in outs]


def save_parity(base, arrays):
    """Raw little-endian f32 files: <base>.<name>.f32 each, frame-major
    rows (T, C) as the run wrappers take and give them."""
    for name, a in arrays.items():
        np.ascontiguousarray(a, dtype="<f4").tofile(f"{base}.{name}.f32")


def main(argv=None):
    p = argparse.ArgumentParser(prog="python3 -m training.networks")
    p.add_argument("which", choices=("frontend", "boundary_v3"))
    p.add_argument("--data", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--minutes", type=float, default=8.0)
    a = p.parse_args(argv)
    os.makedirs(a.out, exist_ok=True)
    torch = _torch()
    va = datasets.clip_bases(a.data, VAL_SETS[0])[0] + datasets.DUMP
    mel = np.load(os.path.join(va, "mel.npy")).astype(np.float32)[:400]
    if a.which == "frontend":
        net, info = train_frontend(a.data, a.out, a.minutes)
        path = os.path.join(a.out, "frontend_net.onnx")
        x = torch.from_numpy(np.ascontiguousarray(mel.T[None]))
        (post,) = export(torch, net, path, [x], ["mel"], ["posteriors"])
        # The shipped graph's first layer reads the mel bands themselves.
        import onnx
        from .fold_frontend import fold, take_range
        onnx.save(take_range(fold(onnx.load(path))), path)
        save_parity(os.path.join(a.out, "frontend_net"), {"mel": mel, "posteriors": post[0].T})
    else:
        net, info = train_boundary_v3(a.data, a.out, a.minutes)
        path = os.path.join(a.out, "boundary_net_v3.onnx")
        seq = np.load(os.path.join(va, "v3_seq.npy")).astype(np.float32)[:400]
        post = np.load(os.path.join(va, "posteriors.npy")).astype(np.float32)[:400]
        seq = np.where(np.isfinite(seq), seq, 0.0).astype(np.float32)
        ins = [torch.from_numpy(np.ascontiguousarray(v.T[None])) for v in (seq, mel, post)]
        heat, off = export(torch, net, path, ins, ["seq", "mel", "post"], ["heat", "offset"])
        save_parity(os.path.join(a.out, "boundary_net_v3"),
                    {"seq": seq, "mel": mel, "post": post, "heat": heat[0, 0], "offset": off[0, 0]})
    n_params = sum(int(np.prod(v.shape)) for v in net.parameters())
    info.update(parameters=n_params, file=path)
    with open(os.path.join(a.out, a.which + ".json"), "w") as f:
        json.dump(info, f, indent=1)
    print(json.dumps({k: v for k, v in info.items() if k != "log"}), file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
