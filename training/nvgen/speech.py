"""Text-to-speech through libespeak-ng with its phoneme events, for real
sibilant timing: every /s/ and /ʃ/ span runs from its phoneme event to the
next phoneme's event. Speech carries no notes."""

import ctypes
import threading

import numpy as np
from scipy import signal as sps

from . import singer

_LIB = None
_LOCK = threading.Lock()
AUDIO_OUTPUT_SYNCHRONOUS = 2
INITIALIZE_PHONEME_EVENTS = 0x0001
EVENT_PHONEME = 7
EVENT_LIST_TERMINATED = 0
POS_CHARACTER = 1


class _Id(ctypes.Union):
    _fields_ = [("number", ctypes.c_int), ("name", ctypes.c_char_p), ("string", ctypes.c_char * 8)]


class _Event(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("unique_identifier", ctypes.c_uint),
                ("text_position", ctypes.c_int), ("length", ctypes.c_int),
                ("audio_position", ctypes.c_int), ("sample", ctypes.c_int),
                ("user_data", ctypes.c_void_p), ("id", _Id)]


_CALLBACK = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(ctypes.c_short), ctypes.c_int,
                             ctypes.POINTER(_Event))
_state = {"samples": [], "events": []}


@_CALLBACK
def _on_synth(wav, n, events):
    if wav and n > 0:
        _state["samples"].append(np.ctypeslib.as_array(wav, shape=(n,)).copy())
    i = 0
    while events[i].type != EVENT_LIST_TERMINATED:
        e = events[i]
        if e.type == EVENT_PHONEME:
            _state["events"].append((e.audio_position / 1000.0, bytes(e.id.string).split(b"\0")[0].decode()))
        i += 1
    return 0


def _lib():
    global _LIB
    if _LIB is None:
        lib = ctypes.CDLL("libespeak-ng.so.1")
        rate = lib.espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 200, None, INITIALIZE_PHONEME_EVENTS)
        if rate <= 0:
            raise RuntimeError("espeak-ng did not initialise")
        lib.espeak_SetSynthCallback(_on_synth)
        _LIB = (lib, rate)
    return _LIB


WORDS = ("sun", "sea", "she", "shell", "miss", "wish", "kiss", "fast", "last", "rose", "stone",
         "sister", "sugar", "shine", "the", "a", "of", "and", "mister", "passing", "wash", "glass",
         "song", "slow", "fish", "push", "cross", "yes", "sweet", "lesson", "station", "ocean")
SIBILANTS = {"s": "s", "S": "sh"}
UNVOICED = {"f", "T", "h", "p", "t", "k", "x", "tS"}


def synth(text, voice, speed=160, pitch=50):
    lib, rate = _lib()
    with _LOCK:
        _state["samples"], _state["events"] = [], []
        lib.espeak_SetVoiceByName(voice.encode())
        lib.espeak_SetParameter(1, int(speed), 0)   # espeakRATE
        lib.espeak_SetParameter(3, int(pitch), 0)   # espeakPITCH
        b = text.encode() + b"\0"
        lib.espeak_Synth(b, len(b), 0, POS_CHARACTER, 0, 0, None, None)
        x = np.concatenate(_state["samples"]) if _state["samples"] else np.zeros(1, np.int16)
        return x.astype(np.float64) / 32768.0, rate, list(_state["events"])


def utterance(rng, voice, sr, seconds):
    words = rng.choice(WORDS, size=int(seconds * 2.2))
    text = " ".join(words) + "."
    x, rate, events = synth(text, voice, speed=int(rng.integers(130, 190)), pitch=int(rng.integers(30, 70)))
    y = sps.resample_poly(x, sr, rate)
    lead = int(rng.uniform(0.1, 0.4) * sr)
    y = np.concatenate([np.zeros(lead), y, np.zeros(int(0.3 * sr))])
    n = y.size
    cls = np.full(n, singer.PITCHED_STEADY, dtype=np.uint8)
    sib = []
    for j, (t, ph) in enumerate(events):
        end = events[j + 1][0] if j + 1 < len(events) else (n - lead) / sr
        a, b = lead + int(t * sr), min(n, lead + int(end * sr))
        if ph in SIBILANTS:
            sib.append({"start": a / sr, "end": b / sr, "kind": SIBILANTS[ph]})
            cls[a:b] = singer.SIBILANT
        elif ph in UNVOICED:
            cls[a:b] = singer.OTHER_UNVOICED
    env = np.convolve(np.abs(y), np.ones(int(0.01 * sr)) / int(0.01 * sr), mode="same")
    quiet = env < (np.max(env) * 10 ** (-45 / 20))
    cls[quiet & (cls != singer.SIBILANT)] = singer.SILENCE
    active = ~quiet
    return y, active, cls, [], sib
