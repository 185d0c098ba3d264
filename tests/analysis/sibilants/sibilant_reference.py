# NumPy rendering of the sibilant frame features (15 per frame) and the
# classifier rows (37 per frame) with the default settings, written from
# their definitions, for the parity test. Reads track.bin, edges.bin and
# posts.bin (see sibilant_numpy_test.cpp); writes frame.f32 and rows.f32.
import sys
import numpy as np

d = sys.argv[1]
raw = np.fromfile(d + "/track.bin", dtype=np.float64)
n, hop, sr = (int(v) for v in raw[:3])
pitch, conf, rms, flat, high, flux, zcr = (raw[3 + k * n:3 + (k + 1) * n] for k in range(7))
edges = np.fromfile(d + "/edges.bin", dtype=np.float64).reshape(2, -1)
ratio, level_db = edges[0], edges[1]
posts = np.fromfile(d + "/posts.bin", dtype=np.float64).reshape(-1, 6)
fps = sr / hop

def near(x):
    return int(np.floor(x + 0.5)) if x > 0 else 0

def frames(ms):
    return near(ms / 1000.0 * fps)

def clip(a, b):
    return min(max(a, 0), n), min(max(b, 0), n)

D = lambda x: 20 * np.log10(x + 1e-9)
level = D(rms)
loudest = level.max()
s = np.sort(flux)
idx = max(int(np.floor(90 * (n - 1) / 100.0)), 0)
Q = s[idx] + 1e-9
voiced = (pitch > 0).astype(float)
S, L0, L1, C0, C1, V = frames(50), frames(50), frames(150), frames(30), frames(100), frames(100)
F = np.zeros((n, 15))
for t in range(n):
    r = F[t]
    r[0] = level[t]
    r[1] = level[t] - loudest
    r[2] = high[t]
    r[3] = flat[t]
    r[4] = flux[t] / Q
    r[5] = conf[t]
    r[6] = voiced[t]
    r[7] = zcr[t]
    c = min(max(conf[t], 0.0), 1.0)
    r[8] = np.log((1 - c + 0.01) / (c + 0.01))
    r[9] = level[min(t + S, n - 1)] - level[max(t - S, 0)]
    a, b = clip(t - L1, t - L0)
    r[10] = level[a:b].max() - level[t] if b > a else 0.0
    a, b = clip(t + L0, t + L1)
    r[11] = level[a:b].max() - level[t] if b > a else 0.0
    a, b = clip(t - C1, t - C0)
    r[12] = high[a:b].mean() if b > a else 0.0
    a, b = clip(t + C0, t + C1)
    r[13] = high[a:b].mean() if b > a else 0.0
    a, b = clip(t - V, t + V)
    r[14] = voiced[a:b].mean() if b > a else 0.0
F.astype(np.float32).tofile(d + "/frame.f32")

edge_hop, post_s = 0.005, 0.005
def interp(v, pos):
    if len(v) == 0:
        return 0.0
    pos = min(max(pos, 0.0), len(v) - 1.0)
    return np.interp(pos, np.arange(len(v)), v)
w = near(0.1 / edge_hop)
rel = np.array([level_db[j] - level_db[max(0, j - w):min(len(level_db), j + w + 1)].max()
                for j in range(len(level_db))])
dip = near(0.1 * fps)
R = np.zeros((n, 37))
for a in range(n):
    r = R[a]
    r[:15] = F[a]
    f = a * hop / sr
    r[15] = abs(interp(level_db, (f + 0.01) / edge_hop) - interp(level_db, (f - 0.01) / edge_hop))
    r[16] = conf[max(0, a - dip):min(n, a + dip + 1)].max() - conf[a]
    if len(posts):
        r[17:23] = posts[min(len(posts) - 1, near(f / post_s))]
    for k, o in enumerate([-0.04, -0.02, 0.02, 0.04]):
        r[23 + k] = interp(posts[:, 1], (f + o) / post_s)
    for k, o in enumerate([-0.02, -0.01, 0.0, 0.01, 0.02]):
        r[27 + k] = interp(ratio, (f + o) / edge_hop)
        r[32 + k] = interp(rel, (f + o) / edge_hop)
R.astype(np.float32).tofile(d + "/rows.f32")
