#!/usr/bin/env python3
"""Races a ZAV V_Server serving TLS against nginx with TLS, in one run:
full handshakes per second on loopback.

Both serve the same certificate chain (made with the openssl command in a
temporary folder, removed afterwards) with session resumption off; the
same client threads make one fresh handshake per connection against each
for the same time, and the script prints both rates and the ZAV / nginx
ratio. Run by hand (not a test):

    python3 bench/tls_handshakes_vs_nginx.py [build/bin/zav] [--seconds 5]

Needs nginx and the openssl command on the path.
"""
import argparse
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from http_vs_nginx import free_port, wait_listening  # noqa: E402

SERVER = """class Tls : V_Server {
  int OnAccept(int s) { Close(s); return 0; }
}
Tls t = new Tls;
variant none;
t.SSL_Init();
t.ListenEx("127.0.0.1:%(port)d", none);
if (t.SSL_LoadCertChain("%(dir)s/chain.pem", "%(dir)s/leaf.key") != 1) { print "no certificate\\n"; exit(1); }
t.StartEpoll();
while (1) sleep(1000);
"""

NGINX = """worker_processes 1;
daemon off;
pid %(dir)s/nginx.pid;
error_log %(dir)s/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path %(dir)s; proxy_temp_path %(dir)s; fastcgi_temp_path %(dir)s;
  uwsgi_temp_path %(dir)s; scgi_temp_path %(dir)s;
  server {
    listen 127.0.0.1:%(port)d ssl;
    ssl_certificate %(dir)s/chain.pem;
    ssl_certificate_key %(dir)s/leaf.key;
    ssl_session_cache off;
    ssl_session_tickets off;
    location / { return 200 "ok\\n"; }
  }
}
"""


def make_certificates(work):
    def run(*command):
        subprocess.run(command, cwd=work, check=True, capture_output=True)
    run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
        "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=bench CA")
    run("openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
        "-keyout", "leaf.key", "-out", "leaf.csr", "-subj", "/CN=localhost")
    run("openssl", "x509", "-req", "-in", "leaf.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
        "-CAcreateserial", "-days", "2", "-out", "leaf.pem")
    with open(os.path.join(work, "chain.pem"), "wb") as out:
        for name in ("leaf.pem", "ca.pem"):
            with open(os.path.join(work, name), "rb") as f:
                out.write(f.read())


def handshakes(port, seconds, threads=4):
    """Full handshakes per second of threads clients, each connection from
    the next loopback source address, whose second octet runs through all
    256 values (the server limits the connections per source group and
    time window)."""
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    context.options |= ssl.OP_NO_TICKET
    counts = [0] * threads
    failures = [0] * threads
    stop = time.monotonic() + seconds

    def client(k):
        i = k
        while time.monotonic() < stop:
            i += threads
            try:
                with socket.socket() as raw:
                    raw.bind(("127.%d.%d.2" % (i % 256, k), 0))
                    raw.connect(("127.0.0.1", port))
                    with context.wrap_socket(raw, server_hostname="localhost"):
                        counts[k] += 1
            except OSError:
                failures[k] += 1

    workers = [threading.Thread(target=client, args=(k,)) for k in range(threads)]
    started = time.monotonic()
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    elapsed = time.monotonic() - started
    if sum(counts) == 0:
        sys.exit("no handshake completed on port %d (%d failed)" % (port, sum(failures)))
    return sum(counts) / elapsed, sum(failures)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("zav", nargs="?", default="build/bin/zav")
    parser.add_argument("--seconds", type=int, default=5)
    args = parser.parse_args()
    for tool in ("nginx", "openssl"):
        if shutil.which(tool) is None:
            sys.exit(tool + " is not installed")
    work = tempfile.mkdtemp(prefix="zav_tls_bench_")
    try:
        make_certificates(work)
        zav_port, nginx_port = free_port(), free_port()
        script = os.path.join(work, "server.zav")
        with open(script, "w") as f:
            f.write(SERVER % {"port": zav_port, "dir": work})
        with open(os.path.join(work, "nginx.conf"), "w") as f:
            f.write(NGINX % {"dir": work, "port": nginx_port})
        zav = subprocess.Popen([os.path.abspath(args.zav), "-quiet", script], cwd=work,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        nginx = subprocess.Popen(["nginx", "-c", os.path.join(work, "nginx.conf"), "-p", work],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_listening(zav_port, zav)
            wait_listening(nginx_port, nginx)
            zav_rate, zav_failed = handshakes(zav_port, args.seconds)
            nginx_rate, nginx_failed = handshakes(nginx_port, args.seconds)
        finally:
            zav.terminate()
            nginx.terminate()
            zav.wait()
            nginx.wait()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("zav   %10.0f handshakes/s (%d failed)" % (zav_rate, zav_failed))
    print("nginx %10.0f handshakes/s (%d failed)" % (nginx_rate, nginx_failed))
    print("zav / nginx = %.3f" % (zav_rate / nginx_rate))


if __name__ == "__main__":
    main()
