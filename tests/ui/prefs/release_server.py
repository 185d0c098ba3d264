#!/usr/bin/python3
"""A local stand-in for the release service, for the release check's tests:
http.server behind ssl with a certificate made here by openssl, on a free
loopback port. It prints "PORT CERTIFICATE" on one line once it listens and
serves until its standard input closes (so it ends with the test that
started it).

    release_server.py FOLDER

Paths:
  /latest         a release record naming v0.7.0 and its page
  /no-page        a release record without "html_url"
  /null           the JSON value null
  /big            a release record of about 200 KB (long release notes)
  /latin1         a reply that is not UTF-8
  /missing        404
  /to-https       a redirect to /latest over https
  /to-http        a redirect to /latest over plain http (must be refused)
  /slow           answers after 30 s
"""

import http.server
import json
import os
import socketserver
import ssl
import subprocess
import sys
import threading
import time


def make_certificate(folder):
    key, cert = os.path.join(folder, "server.key"), os.path.join(folder, "server.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, capture_output=True, timeout=60)
    return key, cert


class Releases(http.server.BaseHTTPRequestHandler):
    port = 0
    seen = []

    def reply(self, status, body, content_type="application/json"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def redirect(self, location):
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_GET(self):
        Releases.seen.append((self.path, self.headers.get("User-Agent"), self.headers.get("Accept")))
        record = {"tag_name": "v0.7.0", "html_url": "https://releases.example/0.7.0", "name": "0.7.0"}
        if self.path == "/latest":
            self.reply(200, json.dumps(record).encode())
        elif self.path == "/no-page":
            self.reply(200, json.dumps({"tag_name": "0.6.3"}).encode())
        elif self.path == "/null":
            self.reply(200, b"null")
        elif self.path == "/big":
            record["body"] = "Notes. " * 30000
            self.reply(200, json.dumps(record).encode())
        elif self.path == "/latin1":
            self.reply(200, b'{"tag_name": "v1.0", "name": "caf\xe9"}')
        elif self.path == "/to-https":
            self.redirect("https://127.0.0.1:%d/latest" % Releases.port)
        elif self.path == "/to-http":
            self.redirect("http://127.0.0.1:%d/latest" % Releases.port)
        elif self.path == "/slow":
            time.sleep(30)
            self.reply(200, json.dumps(record).encode())
        else:
            self.reply(404, b'{"message": "Not Found"}')

    def log_message(self, *args):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    folder = sys.argv[1]
    key, cert = make_certificate(folder)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server = Server(("127.0.0.1", 0), Releases)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    Releases.port = server.server_address[1]
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("%d %s" % (Releases.port, cert), flush=True)
    sys.stdin.read()  # until the test closes its end
    server.shutdown()


if __name__ == "__main__":
    main()
