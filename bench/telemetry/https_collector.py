#!/usr/bin/python3
"""A local HTTPS collector for the usage-statistics benchmarks: answers every
POST with 204. Prints its port and process id, then serves for SECONDS (300)
or until it is ended.

    https_collector.py CERT KEY [SECONDS]
"""

import http.server
import os
import ssl
import sys
import threading


class Collector(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # keeps connections open between requests

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.send_response(204)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


def main():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Collector)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 300.0
    threading.Timer(seconds, server.shutdown).start()
    print(server.server_address[1], os.getpid(), flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
