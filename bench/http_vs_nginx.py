#!/usr/bin/env python3
"""Races a ZAV V_Server against nginx on loopback with wrk, in one run.

Both answer every HTTP/1.1 request with the same 15-byte text/plain body
over kept-alive connections; wrk drives each with the same threads,
connections and duration, and the script prints both request rates and
the ZAV / nginx ratio. Run by hand (not a test):

    python3 bench/http_vs_nginx.py [build/bin/zav] [--seconds 5]

Needs wrk and nginx on the path (Debian: apt-get install wrk nginx).
"""
import argparse
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

BODY = b"hello from zav\n"
REPLY = (b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n" % len(BODY)) + BODY

SERVER = """BYTE* outb = alloc_buf(1024);
BYTE* inbuf = alloc_buf(4096);
int outlen = %(length)d;
class Web : V_Server {
  int OnAccept(int s) {
     int n = 4096;
     int r = Recv(s, inbuf, n);
     if (r != 0 || n == 0) { Close(s); return 0; }
     int len = outlen;
     int a = outb;
     SendBuf(s, a, len);
     return 0;
  }
}
%(bytes)s
Web w = new Web;
variant none;
w.ListenEx("127.0.0.1:%(port)d", none);
w.StartEpoll();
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
    listen 127.0.0.1:%(port)d;
    location / { default_type text/plain; return 200 "hello from zav\\n"; }
  }
}
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, process):
    for _ in range(200):
        if process.poll() is not None:
            sys.exit("the server ended before it listened")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return
        except OSError:
            time.sleep(0.05)
    sys.exit("the server did not listen on %d" % port)


def wrk(port, seconds):
    out = subprocess.run(["wrk", "-t2", "-c32", "-d%ds" % seconds, "http://127.0.0.1:%d/" % port],
                         capture_output=True, text=True, check=True).stdout
    m = re.search(r"Requests/sec:\s+([0-9.]+)", out)
    if m is None or "Non-2xx" in out:
        sys.exit("wrk said:\n" + out)
    return float(m.group(1))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("zav", nargs="?", default="build/bin/zav")
    parser.add_argument("--seconds", type=int, default=5)
    args = parser.parse_args()
    for tool in ("wrk", "nginx"):
        if shutil.which(tool) is None:
            sys.exit(tool + " is not installed")
    work = tempfile.mkdtemp(prefix="zav_http_bench_")
    zav_port, nginx_port = free_port(), free_port()
    script = os.path.join(work, "server.zav")
    with open(script, "w") as f:
        f.write(SERVER % {"length": len(REPLY), "port": zav_port,
                          "bytes": "\n".join("outb[%d] = %d;" % (i, b) for i, b in enumerate(REPLY))})
    with open(os.path.join(work, "nginx.conf"), "w") as f:
        f.write(NGINX % {"dir": work, "port": nginx_port})
    zav = subprocess.Popen([os.path.abspath(args.zav), "-quiet", script], cwd=work,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    nginx = subprocess.Popen(["nginx", "-c", os.path.join(work, "nginx.conf"), "-p", work],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_listening(zav_port, zav)
        wait_listening(nginx_port, nginx)
        zav_rate = wrk(zav_port, args.seconds)
        nginx_rate = wrk(nginx_port, args.seconds)
    finally:
        zav.terminate()
        nginx.terminate()
        zav.wait()
        nginx.wait()
        shutil.rmtree(work, ignore_errors=True)
    print("zav   %10.0f requests/s" % zav_rate)
    print("nginx %10.0f requests/s" % nginx_rate)
    print("zav / nginx = %.3f" % (zav_rate / nginx_rate))


if __name__ == "__main__":
    main()
