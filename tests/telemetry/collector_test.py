#!/usr/bin/python3
"""Usage statistics judged from outside: the probe program sends through the
system's curl to a local HTTPS collector (http.server with ssl, a certificate
made here by openssl, reached through the endpoint override and
CURL_CA_BUNDLE). Every request body is checked with python3-jsonschema
against the report form, for ASCII and for its byte layout, and searched for
planted personal texts; strace shows curl's command lines (never the secret)
and that no curl runs while usage statistics are off. Nothing leaves the
machine. Exit status 77 when curl, openssl or strace is missing.

    collector_test.py PROBE
"""

import http.server
import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

import jsonschema

SECRET = "collectorsecret0000000"
MEASUREMENT = "G-COLLECT001"
PLANTED = ["alice", "Secret", "/home", "take.wav"]

TEXT = {"type": "string"}
INT = {"type": "integer"}
BODY_SCHEMA = {
    "type": "object",
    "additionalProperties": False,
    "required": ["client_id", "device", "events", "timestamp_micros", "user_properties"],
    "properties": {
        "client_id": {"type": "string", "pattern": "^[0-9a-fA-F]{16,}$"},
        "device": {
            "type": "object", "additionalProperties": False,
            "required": ["category", "operating_system"],
            "properties": {"category": {"const": "desktop"}, "operating_system": {"const": "Windows"}},
        },
        "events": {
            "type": "array", "minItems": 1, "maxItems": 25,
            "items": {
                "type": "object", "additionalProperties": False, "required": ["name", "params"],
                "properties": {
                    "name": {"enum": ["app_open", "app_crash", "app_heartbeat", "app_close", "feature",
                                      "feature_error"]},
                    "params": {
                        "type": "object", "maxProperties": 25,
                        "required": ["app", "platform", "form", "schema", "session_id", "engagement_time_msec"],
                        "properties": {
                            "app": {"const": "norvane-vantone"}, "platform": {"const": "windows"},
                            "form": {"enum": ["vst3", "clap", "standalone"]}, "schema": {"const": 2},
                            "session_id": {"type": "string", "pattern": "^[0-9]+$"},
                            "engagement_time_msec": {"type": "integer", "minimum": 1},
                            "category": TEXT, "feature": TEXT, "uses": INT, "errors": INT,
                            "kind": {"enum": ["io", "timeout", "invalid_input", "plugin_load", "render",
                                              "network", "internal"]},
                        },
                        "additionalProperties": {"type": ["string", "integer"]},
                    },
                },
            },
        },
        "timestamp_micros": {"type": "integer", "minimum": 1},
        "user_properties": {
            "type": "object", "additionalProperties": False, "required": ["app_version", "arch", "os"],
            "properties": {k: {"type": "object", "additionalProperties": False, "required": ["value"],
                               "properties": {"value": TEXT}} for k in ["app_version", "arch", "os"]},
        },
    },
}

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, flush=True)


class Collector(http.server.BaseHTTPRequestHandler):
    received = []
    status = 204

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        Collector.received.append((self.path, self.headers.get("Content-Type"), body))
        self.send_response(Collector.status)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


def make_certificate(folder, name):
    key, cert = os.path.join(folder, name + ".key"), os.path.join(folder, name + ".pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, capture_output=True, timeout=60)
    return key, cert


def body_line(stamp, feature):
    """A spool line as an ended process would have left it."""
    params = {"app": "norvane-vantone", "category": "command", "engagement_time_msec": 1, "errors": 0,
              "feature": feature, "form": "standalone", "platform": "windows", "schema": 2,
              "session_id": "1", "uses": 1}
    body = {"client_id": "0123456789abcdef0123456789abcdef",
            "device": {"category": "desktop", "operating_system": "Windows"},
            "events": [{"name": "feature", "params": params}], "timestamp_micros": stamp,
            "user_properties": {"app_version": {"value": "0.6.2"}, "arch": {"value": "x86_64"},
                                "os": {"value": "windows"}}}
    return json.dumps(body, sort_keys=True, separators=(", ", ": "), ensure_ascii=True)


def run_probe(probe, data, env, trace=None, wait="0"):
    command = [probe, data, wait]
    if trace:
        # LeakSanitizer cannot run under ptrace; the other tests check leaks.
        env = dict(env, ASAN_OPTIONS=(env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":"))
        command = ["strace", "-f", "-qq", "-e", "trace=execve", "-s", "65536", "-o", trace] + command
    started = time.monotonic()
    done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=60)
    check(done.returncode == 0, "probe status %d: %s" % (done.returncode, done.stderr[-2000:]))
    fields = done.stdout.split()
    if len(fields) < 2:
        return 0, 0.0, time.monotonic() - started
    return int(fields[0]), float(fields[1]), time.monotonic() - started


def judge_bodies(bodies):
    for text in bodies:
        check(all(b < 128 for b in text), "body is not ASCII")
        parsed = json.loads(text)
        try:
            jsonschema.validate(parsed, BODY_SCHEMA)
        except jsonschema.ValidationError as e:
            check(False, "body does not match the report form: %s" % e.message)
        layout = json.dumps(parsed, sort_keys=True, separators=(", ", ": "), ensure_ascii=True).encode()
        check(layout == text, "body is not in sorted-key layout")
        for needle in PLANTED:
            check(needle.encode() not in text, "planted text %r sent" % needle)
        check(SECRET.encode() not in text, "secret in a body")


def telemetry_files(data):
    folder = os.path.join(data, "telemetry")
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


def curl_lines(trace):
    with open(trace) as f:
        return [line for line in f if "execve(" in line and "curl" in line]


def main():
    probe = os.path.abspath(sys.argv[1])
    for tool in ["curl", "openssl", "strace"]:
        if shutil.which(tool) is None:
            print("skipped: %s is not installed" % tool)
            return 77
    root = tempfile.mkdtemp(prefix="nv-collector-")
    key, cert = make_certificate(root, "collector")
    _, other_cert = make_certificate(root, "stranger")
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Collector)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    port = server.server_address[1]
    threading.Thread(target=server.serve_forever, daemon=True).start()

    home = os.path.join(root, "home")
    os.makedirs(home)
    # A user's .curlrc that would turn certificate checks off and route
    # everything through a dead proxy: curl must never read it.
    with open(os.path.join(home, ".curlrc"), "w") as f:
        f.write("insecure\nproxy = \"http://127.0.0.1:9\"\n")
    base = {k: v for k, v in os.environ.items() if not k.startswith("NORVANE_VANTONE_") and k != "CURL_CA_BUNDLE"}
    base.update({"HOME": home, "NORVANE_VANTONE_DEV_TREE": "1",
                 "NORVANE_VANTONE_TELEMETRY_MEASUREMENT_ID": MEASUREMENT,
                 "NORVANE_VANTONE_TELEMETRY_API_SECRET": SECRET,
                 "NORVANE_VANTONE_TELEMETRY_URL": "https://127.0.0.1:%d/mp/collect" % port})
    on = dict(base, NORVANE_VANTONE_TELEMETRY="1", CURL_CA_BUNDLE=cert)

    # 1. Delivered: 200 lines an ended process left, then the final report.
    data = os.path.join(root, "delivered")
    os.makedirs(os.path.join(data, "telemetry"))
    now = int(time.time() * 1e6)
    with open(os.path.join(data, "telemetry", "spool-4194000.jsonl"), "w") as f:
        for i in range(200):
            f.write(body_line(now - 3600 * 10**6 + i, "orphan.%d" % i) + "\n")
        f.write(body_line(now - 4 * 86400 * 10**6, "stale") + "\n")
    trace = os.path.join(root, "delivered.trace")
    Collector.received = []
    pid, release, took = run_probe(probe, data, on, trace, wait="20")
    print("200 spooled lines and the final report: the probe ran %.2f s" % took, flush=True)
    bodies = [b for _, _, b in Collector.received]
    orphan_bodies = [b for b in bodies if b"orphan." in b]
    own = [b for b in bodies if b"orphan." not in b]
    check(len(orphan_bodies) == 200, "orphan lines sent: %d of 200" % len(orphan_bodies))
    check(not any(b"stale" in b for b in bodies), "a stale line was sent")
    check(len(own) >= 1 and any(b"app_close" in b for b in own), "no final report arrived")
    check(any(b"app_open" in b and b"\"host\": \"other\"" in b for b in own), "app_open with host other")
    judge_bodies(bodies)
    for path, content_type, _ in Collector.received:
        url = urllib.parse.urlsplit(path)
        query = urllib.parse.parse_qs(url.query)
        check(url.path == "/mp/collect", "path %s" % url.path)
        check(query == {"measurement_id": [MEASUREMENT], "api_secret": [SECRET]}, "query %s" % url.query)
        check(content_type == "application/json", "content type %s" % content_type)
    check(telemetry_files(data) == ["breadcrumb.txt", "id.txt"], "files left: %s" % telemetry_files(data))
    lines = curl_lines(trace)
    # Spooled lines go 25 to a curl run.
    check(1 <= len(lines) <= 2 + len(bodies) // 25, "curl runs %d for %d bodies" % (len(lines), len(bodies)))
    for line in lines:
        check('["/usr/bin/curl", "--disable", "--proto", "=https"' in line, "curl command line: " + line[:200])
        check(SECRET not in line, "the secret is on curl's command line")
    print("release with a reachable collector: %.3f s; pid %d" % (release, pid), flush=True)

    # 2. Without the test certificate every report fails and is spooled.
    for name, env in [("no-certificate", dict(base, NORVANE_VANTONE_TELEMETRY="1")),
                      ("stranger-certificate", dict(base, NORVANE_VANTONE_TELEMETRY="1", CURL_CA_BUNDLE=other_cert)),
                      ("http-endpoint", dict(on, NORVANE_VANTONE_TELEMETRY="1",
                                             NORVANE_VANTONE_TELEMETRY_URL="http://127.0.0.1:%d/mp/collect" % port))]:
        data = os.path.join(root, name)
        trace = os.path.join(root, name + ".trace")
        Collector.received = []
        pid, release, _ = run_probe(probe, data, env, trace)
        check(Collector.received == [], "%s: a report arrived" % name)
        spool = os.path.join(data, "telemetry", "spool-%d.jsonl" % pid)
        check(os.path.exists(spool), "%s: no spool file" % name)
        if os.path.exists(spool):
            with open(spool, "rb") as f:
                spooled = [l for l in f.read().split(b"\n") if l]
            check(any(b"app_close" in l for l in spooled), "%s: the final report is not spooled" % name)
            judge_bodies(spooled)
        if name == "http-endpoint":
            check(curl_lines(trace) == [], "curl ran for an http endpoint")
        print("%s: release %.3f s" % (name, release), flush=True)

    # 3. The collector refuses (HTTP 400: curl exits with 22): the line stays.
    data = os.path.join(root, "refused")
    Collector.received, Collector.status = [], 400
    pid, _, _ = run_probe(probe, data, on)
    Collector.status = 204
    check(len(Collector.received) >= 1, "refused: nothing was tried")
    check(os.path.exists(os.path.join(data, "telemetry", "spool-%d.jsonl" % pid)), "refused: not spooled")

    # 4. Switched off: no curl at all, no folder.
    for name, env in [("switch-off", dict(on, NORVANE_VANTONE_TELEMETRY=" Off ")),
                      ("development-build", dict(on, NORVANE_VANTONE_TELEMETRY="")),
                      ("preference-off", on)]:
        data = os.path.join(root, name)
        os.makedirs(data)
        if name == "preference-off":
            with open(os.path.join(data, "preferences.json"), "w") as f:
                f.write('{"send_usage_statistics": "false"}')
        trace = os.path.join(root, name + ".trace")
        Collector.received = []
        run_probe(probe, data, env, trace, wait="1.5")
        check(curl_lines(trace) == [], "%s: curl ran" % name)
        check(Collector.received == [], "%s: a report arrived" % name)
        check(telemetry_files(data) == [], "%s: files written: %s" % (name, telemetry_files(data)))

    server.shutdown()
    shutil.rmtree(root, ignore_errors=True)
    if failures:
        print("%d failures" % len(failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
