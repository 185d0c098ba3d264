# NumPy rendering of the boundary features (29 per frame) and the sequence
# features (9 per frame) with the default settings, written from their
# definitions, for the parity test. Reads track.bin (see boundary_numpy_test.cpp)
# and writes boundary.f32 and sequence.f32.
import sys
import numpy as np

d = sys.argv[1]
raw = np.fromfile(d + "/track.bin", dtype=np.float64)
n, hop, sr, C = (int(v) for v in raw[:4])
pos = 4
def take(k):
    global pos
    out = raw[pos:pos + k]
    pos += k
    return out
pitch, conf, rms, flat, high, flux, bflux = (take(n) for _ in range(7))
mfcc = take(n * C).reshape(n, C)
form = take(n * 2).reshape(n, 2)
fr = sr / hop

def frames(ms):
    x = ms / 1000.0 * fr
    return int(np.floor(x + 0.5)) if x > 0 else 0

def cl(i):
    return min(max(i, 0), n - 1)

def win(a, b):
    a, b = min(max(a, 0), n), min(max(b, 0), n)
    return a, max(a, b)

def wmean(v, a, b, empty=0.0):
    a, b = win(a, b)
    return v[a:b].mean() if b > a else empty

def wmax(v, a, b, empty=0.0):
    a, b = win(a, b)
    return np.nanmax(v[a:b]) if b > a else empty

def wmin(v, a, b, empty=0.0):
    a, b = win(a, b)
    return np.nanmin(v[a:b]) if b > a else empty

def pct_norm(v, p):
    s = np.sort(v)
    idx = int(np.floor((len(v) - 1) * p / 100.0))
    idx = max(idx, 0)
    q = s[idx] + 1e-9 if idx < len(v) else 1.0
    return v / q

def moving_average(v, w):
    half = 1 if w < 2 else w // 2
    return np.array([v[max(0, i - half):min(n - 1, i + half) + 1].mean() for i in range(n)])

def cents_filled(p):
    c = np.zeros(n)
    vo = np.where(p > 0)[0]
    if len(vo) == 0:
        return c
    c[vo] = 1200 * np.log2(p[vo] / 440.0)
    return np.interp(np.arange(n), vo, c[vo])

def dist(a, b):
    return np.sqrt(((a - b) ** 2).sum())

def mean_vec(a, b):
    a, b = min(a, n), min(b, n)
    return mfcc[a:b].mean(axis=0) if b > a else np.zeros(C)

L = 20 * np.log10(rms + 1e-9)
L = L - L.max()
voiced = (pitch > 0).astype(float)
cents = cents_filled(pitch)
cs = moving_average(cents, frames(40))
clong = moving_average(cents, frames(200))
slope = np.array([abs(cs[min(n - 1, i + 1)] - cs[max(i - 1, 0)]) * fr * 0.5 / 100 for i in range(n)])
fnorm = pct_norm(flux, 90)
w = frames(30)
mch = np.array([dist(mfcc[cl(i - w)], mfcc[cl(i + w)]) for i in range(n)])
mch = pct_norm(mch, 90)
bnorm = pct_norm(bflux, 90)

near, far0, far1, short = frames(25), frames(20), frames(150), frames(30)
p0, p1, j0, j1 = frames(30), frames(100), frames(50), frames(100)
e = [frames(15), frames(30), frames(60)]
c0, c1, fw, vw, dd = frames(20), frames(100), frames(30), frames(30), frames(30)
B = np.zeros((n, 29))
for i in range(n):
    nm = wmin(L, i - near, i + near, L[i])
    bm = wmax(L, i - far1, i - far0, nm)
    am = wmax(L, i + far0, i + far1, nm)
    r = B[i]
    r[0] = min(bm, am) - nm
    r[1] = am - nm
    r[2] = bm - nm
    r[3] = L[cl(i + short)] - L[cl(i - short)]
    r[4] = wmin(conf, i - short, i + short)
    r[6] = wmean(conf, i - p1, i - p0)
    r[7] = wmean(conf, i + p0, i + p1)
    r[5] = min(r[6], r[7]) - r[4]
    r[8] = wmean(voiced, i - short, i + short)
    r[9] = (cs[cl(i + j0)] - cs[cl(i - j0)]) / 100
    r[10] = abs(r[9])
    r[11] = abs(clong[cl(i + j1)] - clong[cl(i - j1)]) / 100
    r[12] = wmax(slope, i - short, i + short)
    r[13] = wmax(fnorm, i - short, i + short)
    r[14] = wmean(high, i - short, i + short)
    r[15] = wmean(flat, i - short, i + short)
    r[16] = (cs[i] - clong[i]) / 100
    r[17] = abs(r[16])
    for k in range(3):
        r[18 + k] = dist(mfcc[cl(i - e[k])], mfcc[cl(i + e[k])])
    r[21] = mch[i]
    r[22] = wmax(mch, i - short, i + short)
    a0, a1 = win(i - c1, i - c0)
    b0, b1 = win(i + c0, i + c1)
    r[23] = dist(mean_vec(a0, a1), mean_vec(b0, b1))
    for k in range(2):
        hi = max(form[cl(i + fw), k], 1.0)
        lo = max(form[cl(i - fw), k], 1.0)
        r[24 + k] = abs(12 * np.log2(hi / lo))
    r[26] = wmax(bnorm, i - short, i + short)
    r[27] = wmean(voiced, i - vw, i) - wmean(voiced, i, i + vw)
    r[28] = mfcc[cl(i + dd), 0] - mfcc[cl(i - dd), 0]
B.astype(np.float32).tofile(d + "/boundary.f32")

# Sequence features with the default settings.
S = np.zeros((n, 9))
m = lambda f: 2595 * np.log10(1 + f / 700.0)
mlo, mhi, nb = m(100.0), m(7600.0), 26
sel = []
for k in range(nb):
    cen = 700 * (10 ** ((mlo + (mhi - mlo) * (k + 1) / (nb + 1)) / 2595) - 1)
    if 200.0 <= cen <= 4000.0:
        sel.append(np.cos(np.pi * (np.arange(C) + 1) * (k + 0.5) / nb))
W = max(1, frames(40))
h = frames(30)
dipw, per = frames(400), frames(30)
g = max(1, frames(30))
sm = moving_average(cents, frames(40))
st = frames(80)
for i in range(n):
    before = mean_vec(max(0, i - W), i)
    after = mean_vec(i, i + W)
    gk = [((after - before) * wk).sum() for wk in sel]
    S[i, 0] = np.sqrt(np.sum(np.square(gk)) / max(1, len(sel))) * 4.3429446
    fa = np.clip(form[min(n - 1, i + h)], 1, 3500)
    fb = np.clip(form[i - min(h, i)], 1, 3500)
    a, b = 12 * np.log2(fa / fb)
    S[i, 1] = np.sqrt(a * a + b * b)
    seg = L[max(0, i - dipw):i + 1]
    k = max(0, i - dipw) + (len(seg) - 1 - int(np.argmax(seg[::-1])))
    S[i, 2] = L[k] - L[i]
    S[i, 3] = (i - k) / fr
    S[i, 4] = max(0.0, conf[max(0, i - per):i + 1].max() - conf[i])
    S[i, 5] = abs(sm[min(n - 1, i + g)] - sm[i - min(g, i)]) * fr / (2 * g)
    A = cents[i:min(n, i + st)].mean() if i + st > i and i < n else cents[i]
    Bm = cents[max(0, i - st):i].mean() if i > 0 else cents[i]
    S[i, 7] = abs(A - Bm) / 100
run = 0
for i in range(n + 1):
    if i < n and S[i, 5] >= 300.0:
        run += 1
        continue
    if run:
        D = 1 if run < 3 else run - 1
        for j in range(run):
            S[i - run + j, 6] = j / D
    run = 0
r, G = max(1, frames(25)), max(1, frames(60))
q = None
for i in range(n):
    ev = (L[i] - L[max(0, i - r)] >= 6.0) or (S[i, 7] * 100 >= 70.0) or (S[i, 0] >= 3.0)
    if ev and (q is None or i - q >= G):
        q = i
    S[i, 8] = 1.0 if q is None else min(1.0, (i - q) / fr)
S.astype(np.float32).tofile(d + "/sequence.f32")
