#!/usr/bin/env python3
"""A receiver for the discovery end-to-end test: answers the client's
discovery probes on UDP 48689 and its pre-session commands on TCP 8121,
logging what it got. It falls silent on UDP once the file named by
--silence exists."""
import argparse, os, select, socket, time

p = argparse.ArgumentParser()
p.add_argument("--address", required=True)
p.add_argument("--log", required=True)
p.add_argument("--silence", required=True)
a = p.parse_args()

def log(line):
    with open(a.log, "a") as f:
        f.write("%.3f %s\n" % (time.monotonic(), line))

udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
udp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
udp.bind(("0.0.0.0", 48689))
tcp = socket.socket()
tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
tcp.bind((a.address, 8121))
tcp.listen(4)
conns = {}
while True:
    r, _, _ = select.select([udp, tcp] + list(conns), [], [], 0.5)
    for s in r:
        if s is udp:
            data, peer = udp.recvfrom(2048)
            if peer[0] == a.address:
                continue  # our own traffic
            log("probe %s %d %s" % (peer[0], len(data), data.hex()))
            if not os.path.exists(a.silence):
                udp.sendto(b"x:E2E Room:8121:a:b:100:1e", peer)
        elif s is tcp:
            c, peer = tcp.accept()
            conns[c] = b""
            log("connect %s" % peer[0])
        else:
            data = s.recv(4096)
            if not data:
                log("closed")
                del conns[s]
                s.close()
                continue
            buf = conns[s] + data
            while b"\r\n\r\n" in buf:
                cmd, buf = buf.split(b"\r\n\r\n", 1)
                log("command %s" % cmd.split(b"\r\n")[0].decode(errors="replace"))
                if cmd.startswith(b"fhfVdfrrjSboz"):
                    s.sendall(b'{"name":"E2E Room","feature":"100"}\n')
            conns[s] = buf
