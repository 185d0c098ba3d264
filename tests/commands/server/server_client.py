"""Outside client of the loopback command server, run by commands_server_tests.

Each mode drives one scenario over plain sockets and prints one JSON object
on standard output for the test to check. Every wait is bounded.
"""

import json
import socket
import struct
import sys
import threading
import time

HOST = "127.0.0.1"
DEADLINE_S = 20.0  # no scenario may run longer than this


def connect(port, timeout=DEADLINE_S):
    s = socket.create_connection((HOST, port), timeout=timeout)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def read_until_end(s, deadline):
    """Everything the server sends until it ends the stream (or the deadline)."""
    data = b""
    ended = "timeout"
    while time.monotonic() < deadline:
        s.settimeout(max(0.01, deadline - time.monotonic()))
        try:
            chunk = s.recv(65536)
        except socket.timeout:
            break
        except ConnectionResetError:
            ended = "reset"
            break
        if not chunk:
            ended = "eof"
            break
        data += chunk
    return data, ended


def read_lines(s, count, deadline):
    data = b""
    while data.count(b"\n") < count and time.monotonic() < deadline:
        s.settimeout(max(0.01, deadline - time.monotonic()))
        try:
            chunk = s.recv(65536)
        except (socket.timeout, ConnectionResetError):
            break
        if not chunk:
            break
        data += chunk
    return data


def request(token, command, args=None):
    body = {"token": token, "command": command}
    if args is not None:
        body["args"] = args
    return (json.dumps(body) + "\n").encode()


def mode_exchange(port, parts_hex):
    """Sends the parts with a pause between them, half-closes and returns the transcript.

    The pause is longer than the server's read time-out in these tests, so a
    line split over parts is split over the server's reads as well.
    """
    s = connect(port)
    for i, part in enumerate(parts_hex):
        if i > 0:
            time.sleep(0.1)
        s.sendall(bytes.fromhex(part))
    s.shutdown(socket.SHUT_WR)
    data, ended = read_until_end(s, time.monotonic() + DEADLINE_S)
    s.close()
    return {"received": data.hex(), "ended": ended}


def mode_bind_check(port):
    """Where the port answers: the listener must be on 127.0.0.1 and nowhere else."""
    result = {}
    for name, family, address in (
        ("127.0.0.1", socket.AF_INET, ("127.0.0.1", port)),
        ("127.0.0.2", socket.AF_INET, ("127.0.0.2", port)),
        ("::1", socket.AF_INET6, ("::1", port, 0, 0)),
    ):
        result[name] = try_connect(family, address)
    # Any address of this host other than loopback.
    others = []
    try:
        probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        probe.connect(("10.255.255.255", 1))  # no packet is sent for UDP
        others.append(probe.getsockname()[0])
        probe.close()
    except OSError:
        pass
    for address in others:
        if not address.startswith("127."):
            result["host:" + address] = try_connect(socket.AF_INET, (address, port))
    return result


def try_connect(family, address):
    s = socket.socket(family, socket.SOCK_STREAM)
    s.settimeout(2.0)
    try:
        s.connect(address)
        return "connected"
    except ConnectionRefusedError:
        return "refused"
    except OSError as error:
        return "error:" + type(error).__name__
    finally:
        s.close()


def mode_side_by_side(port, token):
    """A second client is answered while the first stays connected, and the first still is."""
    first = connect(port)
    first.sendall(request(token, "echo", {"client": 1}))
    first_reply = read_lines(first, 1, time.monotonic() + 5)
    second = connect(port)
    start = time.monotonic()
    second.sendall(request(token, "echo", {"client": 2}))
    second_reply = read_lines(second, 1, time.monotonic() + 5)
    second_s = time.monotonic() - start
    first.sendall(request(token, "echo", {"client": 1, "again": True}))
    first_again = read_lines(first, 1, time.monotonic() + 5)
    first.close()
    second.close()
    return {
        "first": first_reply.decode(),
        "second": second_reply.decode(),
        "second_s": second_s,
        "first_again": first_again.decode(),
    }


def mode_full(port, token, cap):
    """Every open connection has sent a valid request: one more client waits until one closes."""
    held = []
    for c in range(cap):
        s = connect(port)
        s.sendall(request(token, "echo", {"held": c}))
        read_lines(s, 1, time.monotonic() + 5)
        held.append(s)
    extra = connect(port)
    extra.sendall(request(token, "echo", {"extra": True}))
    waiting = read_lines(extra, 1, time.monotonic() + 0.5)
    held_ok = True
    for c, s in enumerate(held):  # the held connections are all still served
        s.sendall(request(token, "echo", {"again": c}))
        held_ok = held_ok and read_lines(s, 1, time.monotonic() + 5).endswith(b"}\n")
    held.pop(0).close()
    start = time.monotonic()
    reply = read_lines(extra, 1, start + 5)
    after_close_s = time.monotonic() - start
    for s in held + [extra]:
        s.close()
    return {
        "while_full": waiting.decode(),
        "held_still_served": held_ok,
        "after_close": reply.decode(),
        "after_close_s": after_close_s,
    }


def legit_client(port, token, out):
    """One request from a client with the token: its reply and how long it took."""
    start = time.monotonic()
    try:
        s = connect(port, timeout=5.0)
        s.sendall(request(token, "echo", {"legit": True}))
        out["legit_reply"] = read_lines(s, 1, start + 5).decode()
        s.close()
    except OSError as error:
        out["legit_reply"] = "error: %r" % error
    out["legit_s"] = time.monotonic() - start


def closed_by_server(s):
    """True once the server has ended the connection (without blocking)."""
    s.setblocking(False)
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return True
    except BlockingIOError:
        return False
    except OSError:
        return True


def mode_attack(port, token, kind):
    """An attacker without the token tries to keep everyone out while a client with it connects.

    Reports the client's reply and its time, and how long the server took to
    close every connection the attack opened first.
    """
    out = {}
    start = time.monotonic()
    if kind == "flood":
        # 130 silent connections, more than the listen backlog of 128 and the
        # server's cap, each reopened as soon as the server closes it.
        attackers = [connect(port) for _ in range(130)]
        first_wave = list(attackers)
    else:
        attackers = [connect(port)]
        first_wave = list(attackers)
        if kind == "wrong-token":
            attackers[0].sendall(request("0" * 32, "echo", {}))
    blasting = []
    if kind in ("fast-blank", "fast-not-json"):
        # Lines as fast as the socket takes them, from a thread of their own.
        chunk = b"\n" * 65536 if kind == "fast-blank" else b"{not json\n" * 6554
        stop = threading.Event()

        def blast(s):
            s.settimeout(0.5)
            while not stop.is_set():
                try:
                    s.sendall(chunk)
                except socket.timeout:
                    continue
                except OSError:
                    return

        blasting = [threading.Thread(target=blast, args=(attackers[0],)), stop]
        blasting[0].start()
    client = threading.Thread(target=legit_client, args=(port, token, out))
    time.sleep(0.3)
    client.start()
    closed_at = {}
    deadline = start + 6.0
    tick = 0
    while time.monotonic() < deadline and len(closed_at) < len(first_wave):
        tick += 1
        if kind == "blank-lines":
            line = b"\n"
        elif kind == "not-json":
            line = b"{not json\n"
        else:
            line = None
        for i, s in enumerate(attackers):
            if s is None:
                continue
            if closed_by_server(s):
                if id(s) not in closed_at and s in first_wave:
                    closed_at[id(s)] = time.monotonic() - start
                s.close()
                attackers[i] = connect(port) if kind == "flood" else None
                continue
            if line is not None and tick % 4 == 0:
                try:
                    s.sendall(line)
                except OSError:
                    pass
        time.sleep(0.05)
    client.join(10)
    if blasting:
        blasting[1].set()
        blasting[0].join(5)
    for s in attackers:
        if s is not None:
            s.close()
    out["attackers_closed"] = len(closed_at)
    out["attackers"] = len(first_wave)
    out["all_closed_s"] = max(closed_at.values()) if closed_at else -1.0
    return out


def mode_patient(port, token, rounds, pause_ms):
    """Silent connections from four threads, each reopened the moment the
    server closes it, while a client with the token connects, waits
    `pause_ms` and then sends, `rounds` times over: how many of its requests
    were answered."""
    stop = threading.Event()

    def flood():
        attackers = []
        while not stop.is_set():
            while len(attackers) < 12:
                try:
                    attackers.append(connect(port, timeout=1.0))
                except OSError:
                    break
            kept = []
            for s in attackers:
                if closed_by_server(s):
                    s.close()
                else:
                    kept.append(s)
            attackers = kept
        for s in attackers:
            s.close()

    flooders = [threading.Thread(target=flood) for _ in range(4)]
    for f in flooders:
        f.start()
    time.sleep(0.3)
    answered = 0
    for i in range(rounds):
        try:
            s = connect(port, timeout=5.0)
            time.sleep(pause_ms / 1000.0)
            s.sendall(request(token, "echo", {"round": i}))
            if b'"ok":true' in read_lines(s, 1, time.monotonic() + 3.0):
                answered += 1
            s.close()
        except OSError:
            pass
    stop.set()
    for f in flooders:
        f.join(10)
    return {"answered": answered, "rounds": rounds}


def mode_idle(port, token, command_ms):
    """How long a silent connection stays open; with command_ms > 0, first runs a slow command."""
    s = connect(port)
    start = time.monotonic()
    reply = b""
    if command_ms > 0:
        s.sendall(request(token, "slow", {"ms": command_ms}))
    data, ended = read_until_end(s, start + DEADLINE_S)
    elapsed = time.monotonic() - start
    s.close()
    return {"elapsed_s": elapsed, "ended": ended, "received": data.decode(errors="replace")}


def mode_reset(port, token):
    """A client that resets without reading; the next client must still be answered."""
    s = connect(port)
    s.sendall(request(token, "big", {"bytes": 1 << 20}))
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    s.close()
    t = connect(port)
    t.sendall(request(token, "echo", {"after": "reset"}))
    reply = read_lines(t, 1, time.monotonic() + 10)
    t.close()
    return {"reply": reply.decode()}


def mode_oversize(port, token, limit_bytes):
    """Sends one line that never ends; the server must close before taking it all."""
    s = connect(port)
    chunk = b"x" * 65536
    sent = 0
    ended = "sent everything"
    target = 16 * limit_bytes
    deadline = time.monotonic() + DEADLINE_S
    s.settimeout(2.0)
    while sent < target and time.monotonic() < deadline:
        try:
            sent += s.send(chunk)
        except socket.timeout:
            ended = "stalled"
            break
        except (BrokenPipeError, ConnectionResetError):
            ended = "closed"
            break
    if ended == "stalled":
        # The server stopped reading; it must also close the connection.
        data, how = read_until_end(s, time.monotonic() + 5)
        ended = "closed" if how in ("eof", "reset") else "still open"
    s.close()
    t = connect(port)
    t.sendall(request(token, "echo", {"after": "oversize"}))
    reply = read_lines(t, 1, time.monotonic() + 10)
    t.close()
    return {"sent": sent, "ended": ended, "reply": reply.decode()}


def mode_no_reader(port, token, count, size):
    """Asks for large replies and never reads them; holds the connection open."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    # A small receive window keeps the kernel from taking the reply for us.
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.settimeout(5.0)
    s.connect((HOST, port))
    sent = 0
    try:
        for i in range(count):
            s.sendall(request(token, "big", {"bytes": size}))
            sent += 1
    except OSError:
        pass
    sys.stdout.write(json.dumps({"sent": sent}) + "\n")
    sys.stdout.flush()
    time.sleep(float(sys.argv[-1]))
    s.close()
    return None


def mode_late_reader(port, token, size, pause_s):
    """Asks for one large reply, reads nothing for a while, then reads to the end."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.settimeout(5.0)
    s.connect((HOST, port))
    s.sendall(request(token, "big", {"bytes": size}))
    time.sleep(pause_s)
    data, ended = read_until_end(s, time.monotonic() + DEADLINE_S)
    s.close()
    return {"received": len(data), "ended": ended}


def mode_refused(port):
    return {"result": try_connect(socket.AF_INET, (HOST, port))}


def mode_load(port, token, sequential, clients, per_client):
    """Many requests in sequence on one connection, then many clients at once."""
    errors = []
    start = time.monotonic()
    s = connect(port)
    f = s.makefile("rwb")
    for i in range(sequential):
        f.write(request(token, "echo", {"i": i}))
        f.flush()
        line = f.readline()
        expected = json.dumps({"ok": True, "result": {"args": {"i": i}, "command": "echo"}},
                              separators=(",", ":")) + "\n"
        if line.decode() != expected:
            errors.append("sequential %d: %r" % (i, line[:200]))
            break
    f.close()
    s.close()
    sequential_s = time.monotonic() - start

    lock = threading.Lock()
    done = [0]

    def client(c):
        try:
            t = connect(port)
            g = t.makefile("rwb")
            for k in range(per_client):
                g.write(request(token, "echo", {"client": c, "k": k}))
                g.flush()
                line = g.readline()
                reply = json.loads(line)
                if reply != {"ok": True, "result": {"args": {"client": c, "k": k}, "command": "echo"}}:
                    with lock:
                        errors.append("client %d/%d: %r" % (c, k, line[:200]))
                    return
            g.close()
            t.close()
            with lock:
                done[0] += 1
        except Exception as error:  # reported to the test, never swallowed
            with lock:
                errors.append("client %d: %r" % (c, error))

    threads = [threading.Thread(target=client, args=(c,)) for c in range(clients)]
    race_start = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join(DEADLINE_S * 3)
    return {
        "errors": errors[:10],
        "clients_done": done[0],
        "sequential_s": sequential_s,
        "race_s": time.monotonic() - race_start,
    }


def main():
    mode = sys.argv[1]
    port = int(sys.argv[2])
    rest = sys.argv[3:]
    if mode == "exchange":
        out = mode_exchange(port, rest)
    elif mode == "bind-check":
        out = mode_bind_check(port)
    elif mode == "side-by-side":
        out = mode_side_by_side(port, rest[0])
    elif mode == "full":
        out = mode_full(port, rest[0], int(rest[1]))
    elif mode == "attack":
        out = mode_attack(port, rest[0], rest[1])
    elif mode == "patient":
        out = mode_patient(port, rest[0], int(rest[1]), int(rest[2]))
    elif mode == "idle":
        out = mode_idle(port, rest[0], int(rest[1]))
    elif mode == "reset":
        out = mode_reset(port, rest[0])
    elif mode == "oversize":
        out = mode_oversize(port, rest[0], int(rest[1]))
    elif mode == "no-reader":
        out = mode_no_reader(port, rest[0], int(rest[1]), int(rest[2]))
    elif mode == "late-reader":
        out = mode_late_reader(port, rest[0], int(rest[1]), float(rest[2]))
    elif mode == "refused":
        out = mode_refused(port)
    elif mode == "load":
        out = mode_load(port, rest[0], int(rest[1]), int(rest[2]), int(rest[3]))
    else:
        raise SystemExit("unknown mode " + mode)
    if out is not None:
        print(json.dumps(out))


if __name__ == "__main__":
    main()
