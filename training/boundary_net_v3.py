"""`boundary_net_v3` with a fixed step budget: "seq" [1, 35, T], "mel"
[1, 64, T], "post" [1, 6, T] -> "heat" [1, 1, T] (boundary logit) and
"offset" [1, 1, T] (ms from the frame's time to the boundary).

Differences from the first trainer in training.networks:

- a fixed number of steps (deterministic for a seed and a thread count),
  cosine learning-rate decay over them, a checkpoint at every validation
  (resumable with --resume);
- shorter crops (2 s, wider than the receptive field) so more steps fit;
- a fifth dilated layer (dilation 16): each frame sees 39 frames (0.195 s)
  either side;
- a level augmentation of the mel frames (the two relative views inside the
  graph do not move with it, the normalised one does) and, optionally, an
  additive background of random colour in the mel domain (--noise-share);
- early stopping on the onset F-measure (50 ms) of the decoded heat on the
  validation sets: peaks of sigmoid(heat) at the detection's default
  threshold and minimum gap, moved by the offset, as the program decodes
  them. The test split is never read here. A snapshot is kept at every
  validation, so the full detection can choose among them on validation
  clips too (--export-from).

Run with the dump of a program tree that holds the shipped front end (its
posteriors are the "post" input), for example

    NV_DUMP=.dump2 NV_TRAIN_THREADS=3 python3 -m training.boundary_net_v3 \
        --data DIR --out DIR/v3 --steps 16000 --every 500 --crop 400 --batch 16
"""

import argparse
import json
import os
import sys
import time

import numpy as np

from . import datasets
from . import networks as nw

THRESHOLD = 0.4  # the segmentation's default boundary threshold and gap
MIN_GAP_S = 0.06
MAX_OFFSET_MS = 25.0
TOLERANCE_S = 0.05


def make_net(torch, norms):
    """training.networks' graph with a fifth dilated layer (dilation 16)
    before its last convolution; the weights start as if the layers were
    built in their order from the same seed."""
    nn = torch.nn
    state = torch.get_rng_state()
    net = nw.make_boundary_v3(torch, norms)
    layers = list(net.body)
    c = layers[0].out_channels
    net.body = nn.Sequential(*layers[:8], nn.Conv1d(c, c, 3, padding=16, dilation=16), nn.ReLU(),
                             *layers[8:])
    torch.set_rng_state(state)
    for m in [m for m in net.body if isinstance(m, nn.Conv1d)] + [net.heat, net.offset]:
        m.reset_parameters()
    return net


def pick_peaks(values, threshold, gap):
    """The program's peak picking: frames >= threshold, highest first (ties
    in frame order), each at least `gap` frames from every frame kept."""
    idx = np.flatnonzero(values >= threshold)
    if idx.size == 0:
        return idx
    order = idx[np.lexsort((idx, -values[idx]))]
    taken = np.zeros(values.size, bool)
    kept = []
    for k in order:
        lo, hi = max(0, k - gap + 1), min(values.size, k + gap)
        if not taken[lo:hi].any():
            kept.append(k)
            taken[k] = True
    return np.sort(np.array(kept, dtype=np.int64))


def decoded_onsets(heat_logit, offset_ms):
    p = 1.0 / (1.0 + np.exp(-heat_logit.astype(np.float64)))
    gap = max(1, int(round(MIN_GAP_S / nw.FRAME_S)))
    peaks = pick_peaks(p, THRESHOLD, gap)
    return peaks * nw.FRAME_S + np.clip(offset_ms[peaks], -MAX_OFFSET_MS, MAX_OFFSET_MS) / 1000.0


def onset_f(ref, est, tol=TOLERANCE_S):
    """Greedy-free exact matching as mir_eval does it (bipartite); the sets
    are sorted and the window small, so a sweep match is the maximum one."""
    if ref.size == 0 and est.size == 0:
        return 1.0, 0, 0, 0
    i = j = hits = 0
    while i < ref.size and j < est.size:
        d = est[j] - ref[i]
        if abs(d) <= tol:
            hits += 1
            i += 1
            j += 1
        elif d < 0:
            j += 1
        else:
            i += 1
    f = 2 * hits / max(1, ref.size + est.size)
    return f, hits, ref.size, est.size


def add_noise(torch, rng, mel, post, share):
    """Additive background in the mel domain for a share of the crops: the
    mel frames are log power, so a background adds as log(e^mel + e^n).
    The background has a random level 6-30 dB below the crop's loudest
    frames, a random spectral tilt and ripple, a slow random level movement
    and frame-to-frame spread, so its colours are none of the generator's.
    The posteriors of those crops are flattened and jittered, as a front end
    hearing an unknown noise would give them less sharp."""
    B, C, T = mel.shape
    on = rng.random(B) < share
    if not on.any():
        return mel, post
    band = np.linspace(-1.0, 1.0, C)[None, :, None]
    t = np.arange(T)[None, None, :] * nw.FRAME_S
    top = mel.mean(dim=1, keepdim=True).amax(dim=2, keepdim=True).numpy()
    level = top - rng.uniform(1.4, 6.9, (B, 1, 1))
    shape = rng.uniform(-3.0, 3.0, (B, 1, 1)) * band
    for k in range(1, 4):
        shape = shape + rng.uniform(-0.4, 0.4, (B, 1, 1)) * np.cos(k * np.pi * (band + 1) / 2
                                                                   + rng.uniform(0, 2 * np.pi, (B, 1, 1)))
    move = rng.uniform(0.0, 1.0, (B, 1, 1)) * np.sin(2 * np.pi * rng.uniform(0.5, 6.0, (B, 1, 1)) * t
                                                    + rng.uniform(0, 2 * np.pi, (B, 1, 1)))
    n = level + shape + move + rng.normal(0.0, 0.4, (B, C, T))
    noisy = torch.logaddexp(mel, torch.from_numpy(n.astype(np.float32)))
    m = torch.from_numpy(on.astype(np.float32)).view(B, 1, 1)
    temp = torch.from_numpy(rng.uniform(1.0, 2.0, (B, 1, 1)).astype(np.float32))
    jit = torch.from_numpy(rng.normal(0.0, 0.5, post.shape).astype(np.float32))
    soft = torch.softmax(torch.log(post + 1e-4) / temp + jit, dim=1)
    return m * noisy + (1 - m) * mel, m * soft + (1 - m) * post


def loss_terms(torch, bce, heat, off, b):
    l1 = bce(heat[:, 0], b["heat"])
    l2 = (torch.abs(off[:, 0] - b["off"]) * b["mask"]).sum() / (b["mask"].sum() + 1) / 10.0
    return l1, l2


def validate(torch, net, clips, bce):
    net.eval()
    loss = 0.0
    fs, hits, refs, ests = [], 0, 0, 0
    with torch.no_grad():
        for c in clips:
            b = nw._batch(torch, [(c, 0, c["mel"].shape[0])], ["seq", "mel", "post", "heat", "off", "mask"])
            heat, off = net(b["seq"], b["mel"], b["post"])
            l1, l2 = loss_terms(torch, bce, heat, off, b)
            loss += float(l1 + l2)
            est = decoded_onsets(heat[0, 0].numpy(), off[0, 0].numpy())
            f, h, r, e = onset_f(c["onsets"], est)
            if r:
                fs.append(f)
            hits, refs, ests = hits + h, refs + r, ests + e
    return {"val_loss": loss / max(1, len(clips)), "val_onset_f": float(np.mean(fs)) if fs else 0.0,
            "val_pooled_onset_f": 2 * hits / max(1, refs + ests)}


def load(data, names):
    clips = nw.load_clips(data, names, True)
    for c in clips:
        c["seq"] = np.where(np.isfinite(c["seq"]), c["seq"], 0.0).astype(np.float32)
        with open(c["base"] + ".truth.json") as f:
            t = json.load(f)
        c["onsets"] = np.sort(np.array([n["onset"] for n in t["notes"]], dtype=np.float64))
    return clips


def train(data, out, steps, seed, crop, batch, lr, every, gain_db, noise_share, resume, deadline):
    torch = nw._torch()
    torch.manual_seed(seed)
    rng = np.random.default_rng(seed)
    tr = load(data, nw.TRAIN_SETS)
    va = load(data, nw.VAL_SETS)
    print(f"train clips {len(tr)}, validation clips {len(va)}", file=sys.stderr)
    norms = {"seq": nw._stats(tr, "seq"), "mel": nw._stats(tr, "mel")}
    net = make_net(torch, norms)
    opt = torch.optim.Adam(net.parameters(), lr=lr)
    sched = torch.optim.lr_scheduler.LambdaLR(
        opt, lambda s: min(1.0, (s + 1) / 200) * 0.5 * (1 + np.cos(np.pi * min(s, steps) / steps)))
    bce = torch.nn.BCEWithLogitsLoss(pos_weight=torch.tensor(8.0))
    ck = os.path.join(out, "boundary_net_v3.state.pt")
    best_path = os.path.join(out, "boundary_net_v3.best.pt")
    step, best, log = 0, -1.0, []
    if resume and os.path.exists(ck):
        st = torch.load(ck)
        net.load_state_dict(st["net"])
        opt.load_state_dict(st["opt"])
        sched.load_state_dict(st["sched"])
        rng.bit_generator.state = st["rng"]
        torch.set_rng_state(st["torch_rng"])
        step, best, log = st["step"], st["best"], st["log"]
        print(f"resumed at step {step}", file=sys.stderr)
    start = time.time()
    stopped_early = False
    while step < steps:
        net.train()
        for _ in range(min(every, steps - step)):
            b = nw._batch(torch, nw._crops(rng, tr, crop, batch), ["seq", "mel", "post", "heat", "off", "mask"])
            # Level in the mel's natural-log units: gain_db dB either way.
            g = rng.uniform(-gain_db, gain_db, (batch, 1, 1)) * np.log(10.0) / 10.0
            mel = b["mel"] + torch.from_numpy(g.astype(np.float32))
            post = b["post"]
            if noise_share > 0:
                mel, post = add_noise(torch, rng, mel, post, noise_share)
            heat, off = net(b["seq"], mel, post)
            l1, l2 = loss_terms(torch, bce, heat, off, b)
            loss = l1 + l2
            opt.zero_grad()
            loss.backward()
            opt.step()
            sched.step()
            step += 1
        v = validate(torch, net, va, bce)
        v.update(step=step, loss=float(loss), lr=float(sched.get_last_lr()[0]),
                 seconds=round(time.time() - start, 1))
        log.append(v)
        print(json.dumps(v), file=sys.stderr, flush=True)
        torch.save(net.state_dict(), os.path.join(out, f"boundary_net_v3.step{step:06d}.pt"))
        if v["val_onset_f"] > best:
            best = v["val_onset_f"]
            torch.save({k: t.clone() for k, t in net.state_dict().items()}, best_path)
        torch.save({"net": net.state_dict(), "opt": opt.state_dict(), "sched": sched.state_dict(),
                    "rng": rng.bit_generator.state, "torch_rng": torch.get_rng_state(), "step": step,
                    "best": best, "log": log}, ck)
        if deadline and time.time() > deadline:
            stopped_early = True
            print("deadline reached: stopping with the best checkpoint so far", file=sys.stderr)
            break
    net.load_state_dict(torch.load(best_path))
    best_row = max(log, key=lambda r: r["val_onset_f"])
    return torch, net, {"steps_run": step, "steps_planned": steps, "stopped_at_deadline": stopped_early,
                        "chosen": best_row, "log": log}


def export_net(torch, net, data, out):
    va = datasets.clip_bases(data, nw.VAL_SETS[0])[0] + datasets.DUMP
    mel = np.load(os.path.join(va, "mel.npy")).astype(np.float32)[:400]
    seq = np.load(os.path.join(va, "v3_seq.npy")).astype(np.float32)[:400]
    post = np.load(os.path.join(va, "posteriors.npy")).astype(np.float32)[:400]
    seq = np.where(np.isfinite(seq), seq, 0.0).astype(np.float32)
    ins = [torch.from_numpy(np.ascontiguousarray(v.T[None])) for v in (seq, mel, post)]
    path = os.path.join(out, "boundary_net_v3.onnx")
    heat, off = nw.export(torch, net, path, ins, ["seq", "mel", "post"], ["heat", "offset"])
    nw.save_parity(os.path.join(out, "boundary_net_v3"),
                   {"seq": seq, "mel": mel, "post": post, "heat": heat[0, 0], "offset": off[0, 0]})
    return path


def main(argv=None):
    p = argparse.ArgumentParser(prog="python3 -m training.boundary_net_v3")
    p.add_argument("--data", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--steps", type=int, default=4000)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--crop", type=int, default=400, help="frames of 5 ms per training crop")
    p.add_argument("--batch", type=int, default=16)
    p.add_argument("--lr", type=float, default=2e-3)
    p.add_argument("--every", type=int, default=100, help="steps between validations")
    p.add_argument("--gain-db", type=float, default=6.0)
    p.add_argument("--noise-share", type=float, default=0.0,
                   help="share of the crops given an additive mel-domain background")
    p.add_argument("--resume", action="store_true")
    p.add_argument("--deadline", type=float, default=0.0,
                   help="Unix time after which training stops at the next validation")
    p.add_argument("--export-from", help="a snapshot (.pt) to export instead of training")
    a = p.parse_args(argv)
    os.makedirs(a.out, exist_ok=True)
    if a.export_from:
        torch = nw._torch()
        zeros = {"seq": (np.zeros(35, np.float32), np.ones(35, np.float32)),
                 "mel": (np.zeros(64, np.float32), np.ones(64, np.float32))}
        net = make_net(torch, zeros)
        net.load_state_dict(torch.load(a.export_from))  # the norms are buffers of the snapshot
        print(export_net(torch, net, a.data, a.out), file=sys.stderr)
        return 0
    settings = {k: v for k, v in vars(a).items() if k not in ("data", "out", "resume", "deadline")}
    torch, net, info = train(a.data, a.out, a.steps, a.seed, a.crop, a.batch, a.lr, a.every, a.gain_db,
                             a.noise_share, a.resume, a.deadline)
    path = export_net(torch, net, a.data, a.out)
    info.update(settings=settings, threads=torch.get_num_threads(), dump=datasets.DUMP,
                train_sets=list(nw.TRAIN_SETS), val_sets=list(nw.VAL_SETS),
                parameters=sum(int(np.prod(v.shape)) for v in net.parameters()), file=path)
    with open(os.path.join(a.out, "boundary_v3.json"), "w") as f:
        json.dump(info, f, indent=1)
    print(json.dumps({k: v for k, v in info.items() if k != "log"}), file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
