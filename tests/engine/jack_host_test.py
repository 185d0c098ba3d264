#!/usr/bin/python3
"""The engine on a real host stand-in: a JACK server with its dummy driver,
the engine run in JACK's process callback (engine_jack_host), its output
recorded with jack_rec and judged with python3-soundfile.

    jack_host_test.py <path of engine_jack_host>

Exits 77 (skipped) where jackd, jack_rec, the host program or the Python
modules are missing. Every wait is bounded.
"""

import os
import select
import shutil
import subprocess
import sys
import tempfile
import time
import uuid

SKIP = 77
RATE = 48000
LOOP_START, LOOP_END = 24000, 48000
RAMP = 1 << 20
RECORD_SECONDS = 2.5


def skip(why):
    print(f"skipped: {why}")
    sys.exit(SKIP)


def wait_for_line(proc, text, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ready, _, _ = select.select([proc.stdout], [], [], 0.2)
        if ready:
            line = proc.stdout.readline()
            if not line:
                return False
            if line.strip() == text:
                return True
        if proc.poll() is not None:
            return False
    return False


def record(host, scenario, folder, env):
    """Runs the host for a scenario and records its two outputs."""
    path = os.path.join(folder, f"{scenario}.wav")
    proc = subprocess.Popen([host, scenario, str(RECORD_SECONDS + 2.0)], stdout=subprocess.PIPE,
                            text=True, env=env)
    try:
        if not wait_for_line(proc, "ready", 15):
            raise AssertionError(f"{scenario}: the host did not start")
        subprocess.run(["jack_rec", "-f", path, "-d", str(RECORD_SECONDS), "-b", "32", "-B", "1048576",
                        "nv_engine:out_L", "nv_engine:out_R"], env=env, check=True, timeout=30,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        proc.wait(timeout=20)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    import soundfile
    info = soundfile.info(path)
    assert info.samplerate == RATE and info.channels == 2, (scenario, info)
    assert info.subtype == "PCM_32", (scenario, info.subtype)
    samples, _ = soundfile.read(path, dtype="int32")
    # jack_rec runs before its own connections take effect, so a recording
    # may open with silence on both channels. No scenario's signal is ever
    # exactly 0 on both (the ramp reaches 0 only at frame 2^19, seconds
    # after any recording ends), so that silence is the recorder's.
    sounding = np.nonzero(np.any(samples != 0, axis=1))[0]
    if len(sounding) > 0:
        samples = samples[sounding[0]:]
    assert len(samples) >= RATE, (scenario, len(samples))
    return samples


PERIOD = 256
SCALE = 2.0**31  # a 32-bit PCM sample is the float sample times 2^31
ATTEMPTS = 3


class RecorderDamage(Exception):
    """The recorder, not the engine, lost data: on a busy machine jack_rec now
    and then misses a JACK cycle (the recording skips one period) or writes
    one channel a period late. The scenario is recorded again."""


def ramp_frames(values, what):
    """The frames that ramp values (float samples) name. Values that are not
    one are the engine's fault, unless they all lie within one period: the
    ramp is recovered from both channels, and a channel the recorder wrote a
    period apart from the other spoils that period alone."""
    import numpy as np
    scaled = values * RAMP + RAMP // 2
    frames = np.rint(scaled).astype(np.int64)
    off = np.nonzero(np.abs(scaled - frames) > 0.05)[0]
    if len(off) > 0 and off[-1] - off[0] < PERIOD:
        raise RecorderDamage(f"{what}: the channels were recorded apart for {len(off)} samples")
    assert len(off) == 0, f"{what}: {len(off)} samples are not the input's frames"
    return frames


def check_advance(advance, what):
    """advance: frames of host time between neighbouring recorded samples."""
    odd = advance[advance != 1]
    if len(odd) == 0:
        return
    if all((x - 1) % PERIOD == 0 and x > 0 for x in odd):
        raise RecorderDamage(f"{what}: {len(odd)} cycles missing from the recording")
    raise AssertionError(f"{what}: frames repeated or skipped by {sorted(set(odd.tolist()))[:8]}")


def split(samples):
    """(ramp, tone) of a recording whose input was the ramp on the left and
    its negation on the right, with the same tone added to both."""
    left = samples[:, 0].astype(np.float64) / SCALE
    right = samples[:, 1].astype(np.float64) / SCALE
    return (left - right) / 2, (left + right) / 2


def check_passthrough(samples):
    # The ramp's values convert to 32-bit PCM exactly, so the recorded samples
    # are compared bit for bit with what the input held.
    left = samples[:, 0].astype(np.int64)
    right = samples[:, 1].astype(np.int64)
    assert np.all(left % (1 << 11) == 0), "left samples are not the input's values"
    assert np.all(right % (1 << 11) == 0), "right samples are not the input's values"
    frames_left = left // (1 << 11) + RAMP // 2
    frames_right = (-right) // (1 << 11) + RAMP // 2
    advance_left = np.diff(frames_left) % RAMP
    advance_right = np.diff(frames_right) % RAMP
    # Both channels are written from the same input frames in one cycle: one
    # channel whole beside a damaged other is the recorder falling behind.
    if not np.array_equal(frames_left, frames_right) and (
        np.all(advance_left == 1) or np.all(advance_right == 1)
    ):
        raise RecorderDamage("pass-through: one channel was recorded apart from the other")
    check_advance(advance_left, "pass-through, left")
    check_advance(advance_right, "pass-through, right")
    if not np.array_equal(frames_left, frames_right):
        raise RecorderDamage("pass-through: the channels were recorded apart")


def check_chord(samples):
    frames, tone = split(samples)
    check_advance(np.diff(ramp_frames(frames, "chord")), "chord")
    peak = np.abs(tone).max()
    # 1e-6: the tone is recovered from the sum of both channels.
    assert peak <= 0.2 + 1e-6, f"chord peak {peak} above its level 0.2"
    assert peak > 0.1, f"no chord recorded (peak {peak})"


def check_preview(samples):
    frames, tone = split(samples)
    frames = ramp_frames(frames, "preview")
    check_advance(np.diff(frames), "preview")
    sounding = np.nonzero(np.abs(tone) > 1e-6)[0]
    assert len(sounding) > 0, "no preview recorded"
    assert sounding[-1] + 1 < len(tone), "the recording ended inside the preview"
    length = frames[sounding[-1]] + 1 - frames[sounding[0]]
    # Three tones of 250 ms; the envelope's first and last samples are 0.
    assert abs(length - 36000) <= 4, f"the preview lasts {length} frames, not 36000"


def check_loop(samples):
    left = samples[:, 0].astype(np.int64)
    assert np.all(left % (1 << 11) == 0), "samples are not the rendering's values"
    if not np.array_equal(samples[:, 0], samples[:, 1]):
        raise RecorderDamage("loop: the channels were recorded apart")
    positions = left // (1 << 11) + RAMP // 2
    # Frames of host time between neighbouring samples, a wrap from the loop
    # end back to its start counting as the one frame it is.
    steps = np.diff(positions)
    wraps = steps < 0
    advance = np.where(wraps, (LOOP_END - positions[:-1]) + (positions[1:] - LOOP_START), steps)
    assert np.count_nonzero(wraps) >= 2, f"the loop was not played ({np.count_nonzero(wraps)} wraps)"
    after = positions[int(np.nonzero(wraps)[0][0]) + 1:]
    assert after.min() >= LOOP_START and after.max() < LOOP_END, \
        f"playback left the loop: {after.min()}..{after.max()}"
    check_advance(advance, "loop")


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    host = sys.argv[1]
    for tool in ("jackd", "jack_rec", "jack_wait"):
        if shutil.which(tool) is None:
            skip(f"{tool} is not installed")
    if not os.access(host, os.X_OK):
        skip("the host program was not built (no libjack)")
    try:
        global np
        import numpy as np
        import soundfile  # noqa: F401
    except ImportError as e:
        skip(str(e))

    server = f"nv-engine-test-{os.getpid()}-{uuid.uuid4().hex[:8]}"
    env = dict(os.environ, JACK_DEFAULT_SERVER=server, JACK_NO_AUDIO_RESERVATION="1")
    folder = tempfile.mkdtemp(prefix="norvane-vantone-jack-")
    jackd = subprocess.Popen(["jackd", "--sync", "-n", server, "--no-realtime", "-d", "dummy",
                              "-r", str(RATE), "-p", "256"], env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        subprocess.run(["jack_wait", "-s", server, "-w", "-t", "10"], env=env, check=True,
                       timeout=15, stdout=subprocess.DEVNULL)
        checks = {"passthrough": check_passthrough, "chord": check_chord,
                  "preview": check_preview, "loop": check_loop}
        for scenario, check in checks.items():
            for attempt in range(1, ATTEMPTS + 1):
                try:
                    check(record(host, scenario, folder, env))
                    print(f"{scenario}: ok")
                    break
                except RecorderDamage as e:
                    print(f"{scenario}: recorded again ({e})")
                    if attempt == ATTEMPTS:
                        raise AssertionError(f"{scenario}: the recorder lost data {ATTEMPTS} times")
    finally:
        jackd.terminate()
        try:
            jackd.wait(timeout=10)
        except subprocess.TimeoutExpired:
            jackd.kill()
            jackd.wait()
        shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
