#!/usr/bin/env python3
"""A receiver for the end-to-end tests: answers the client's discovery probes
on UDP 48689 and its pre-session commands on TCP 8121, logging what it got. It
falls silent on UDP once the file named by --silence exists.

With --cast DIR it also takes casts: the direct-cast channel on TCP 51060
(each heartbeat answered; the command 768 is sent once the file DIR/start
exists, 769 once DIR/stop exists), the RTSP session on TCP 51040 (every
request answered 200 OK, the audio SETUP with a data port on UDP), and the
video and reverse-control connections (read and dropped; the bytes of the
video connection are logged as "video bytes N" at 1, 10 and 100 MiB).

With --preview DIR and --stream FILE (an H.264 byte stream) it also serves
the host preview: "TVMirrorStart" on a control connection makes it connect to
the client's mirror receiver (TCP 51030) and stream FILE there as the screen,
the codec packet first and then one frame packet every 40 ms, over and over,
until DIR/stop exists; while DIR/nostream exists it streams nothing. The
preview's commands are logged as "preview <fields>"."""
import argparse, os, plistlib, re, select, socket, time

p = argparse.ArgumentParser()
p.add_argument("--address", required=True)
p.add_argument("--log", required=True)
p.add_argument("--silence", required=True)
p.add_argument("--cast")
p.add_argument("--feature", default="100")  # the feature word, in hex
p.add_argument("--preview")
p.add_argument("--stream")
a = p.parse_args()

def log(line):
    with open(a.log, "a") as f:
        f.write("%.3f %s\n" % (time.monotonic(), line))

def listen(port):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((a.address, port))
    s.listen(4)
    return s

udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
udp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
udp.bind(("0.0.0.0", 48689))
tcp = listen(8121)
servers = {tcp: "control"}
if a.cast:
    servers.update({listen(51060): "directcast", listen(51040): "rtsp", listen(51030): "video",
                    listen(52020): "reverse"})
    audio = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    audio.bind((a.address, 0))
    audio_packets = 0
conns = {}  # socket -> [kind, buffer]
video_bytes = [0]
heartbeats = 0
sent = set()

# Commands of the preview that end after this many CRLF-ended lines, without
# the empty line of the other commands.
PREVIEW_LINES = {b"TVMirrorStart": 2, b"TVMirrorStop": 2, b"MIRRORTOUCHEVENT": 3}

def units(data):
    """The NAL units of an Annex-B byte stream, without their start codes."""
    out = [u for u in re.split(b"\x00\x00\x01", data)]
    out = [u[:-1] if u.endswith(b"\x00") else u for u in out[1:]]
    return [u for u in out if u]

def stream_packets(path):
    """The codec packet (SPS and PPS) and one frame packet per picture."""
    code = b"\x00\x00\x00\x01"
    sets, frames, pending = b"", [], b""
    for u in units(open(path, "rb").read()):
        kind = u[0] & 0x1F
        if kind in (7, 8):
            if len(sets.split(code)) <= 2:
                sets += code + u
        elif kind in (1, 5):
            frames.append(pending + code + u)
            pending = b""
        else:
            pending += code + u
    return sets, frames

def packet(kind, payload):
    """One mirror-stream packet: its 128-byte header and the payload."""
    header = bytearray(128)
    header[0:4] = len(payload).to_bytes(4, "little")
    header[4:6] = kind.to_bytes(2, "little")
    header[12] = 1
    return bytes(header) + payload

preview = None  # the stream to the client: [socket, next frame, next send time]

def start_stream(client):
    global preview
    if preview or os.path.exists(os.path.join(a.preview, "nostream")):
        return
    sets, frames = stream_packets(a.stream)
    try:
        s = socket.create_connection((client, 51030), timeout=5)
        s.sendall(packet(0x100, sets))
    except OSError as e:
        log("stream connect failed %s" % e)
        return
    preview = [s, 0, time.monotonic(), frames]
    log("stream started")

def stream_tick():
    global preview
    s, i, due, frames = preview
    if os.path.exists(os.path.join(a.preview, "stop")):
        log("stream stopped")
        s.close()
        preview = None
        return
    if time.monotonic() < due:
        return
    # The stream starts with a key frame: it is sent again and again.
    try:
        s.sendall(packet(0x101, frames[i]))
    except OSError as e:
        log("stream lost %s" % e)
        s.close()
        preview = None
        return
    preview[1] = (i + 1) % len(frames)
    preview[2] = due + 0.04

def control(s, buf):
    while a.preview and buf.split(b"\r\n", 1)[0] in PREVIEW_LINES:
        fields = buf.split(b"\r\n")
        count = PREVIEW_LINES[fields[0]]
        if len(fields) <= count:
            return buf
        log("preview %s" % " ".join(f.decode(errors="replace") for f in fields[:count]))
        buf = b"\r\n".join(fields[count:])
        if fields[0] == b"TVMirrorStart":
            start_stream(s.getpeername()[0])
    while b"\r\n\r\n" in buf:
        cmd, buf = buf.split(b"\r\n\r\n", 1)
        log("command %s" % cmd.split(b"\r\n")[0].decode(errors="replace"))
        if cmd.startswith(b"fhfVdfrrjSboz"):
            s.sendall(b'{"name":"E2E Room","feature":"%s"}\n' % a.feature.encode())
    return buf

def directcast(s, buf):
    # The client reads once after each of its heartbeats: one message each.
    global heartbeats
    while b"\r\n\r\n" in buf:
        _, buf = buf.split(b"\r\n\r\n", 1)
        heartbeats += 1
        reply = b"RTSP/1.0 200 OK\r\nCSeq: 0\r\n\r\n"
        for name, command in (("start", 768), ("stop", 769)):
            if heartbeats > 2 and name not in sent and os.path.exists(os.path.join(a.cast, name)):
                sent.add(name)
                reply = b'{"command":%d}' % command
                log("sent %d" % command)
                break
        s.sendall(reply)
    return buf

def rtsp(s, buf):
    while b"\r\n\r\n" in buf:
        head, rest = buf.split(b"\r\n\r\n", 1)
        m = re.search(rb"(?im)^content-length:\s*(\d+)", head)
        length = int(m.group(1)) if m else 0
        if len(rest) < length:
            break
        body, buf = rest[:length], rest[length:]
        method = head.split(b" ", 1)[0].decode(errors="replace")
        m = re.search(rb"(?im)^cseq:\s*(\d+)", head)
        cseq = m.group(1) if m else b"0"
        log("rtsp %s" % method)
        reply = b"RTSP/1.0 200 OK\r\nCSeq: " + cseq + b"\r\n"
        if method == "SETUP" and b"audioFormat" in body:
            plist = plistlib.dumps({"streams": [{"dataPort": audio.getsockname()[1]}]}, fmt=plistlib.FMT_BINARY)
            reply += b"Content-Type: application/x-apple-binary-plist\r\nContent-Length: %d\r\n\r\n" % len(plist) + plist
        else:
            reply += b"\r\n"
        s.sendall(reply)
    return buf

handlers = {"control": control, "directcast": directcast, "rtsp": rtsp}
while True:
    extra = [audio] if a.cast else []
    r, _, _ = select.select([udp] + list(servers) + list(conns) + extra, [], [], 0.01 if preview else 0.5)
    if preview:
        stream_tick()
    for s in r:
        if s is udp:
            data, peer = udp.recvfrom(2048)
            if peer[0] == a.address:
                continue  # our own traffic
            log("probe %s %d %s" % (peer[0], len(data), data.hex()))
            if not os.path.exists(a.silence):
                udp.sendto(b"x:E2E Room:8121:a:b:%s:1e" % a.feature.encode(), peer)
        elif a.cast and s is audio:
            audio.recv(4096)
            audio_packets += 1
            if audio_packets in (1, 100):
                log("audio packets %d" % audio_packets)
        elif s in servers:
            c, peer = s.accept()
            kind = servers[s]
            conns[c] = [kind, b""]
            log("connect %s" % peer[0] if kind == "control" else "%s connect %s" % (kind, peer[0]))
        else:
            kind, buf = conns[s]
            try:
                data = s.recv(65536)
            except OSError:
                data = b""
            if not data:
                log("closed" if kind == "control" else "%s closed" % kind)
                del conns[s]
                s.close()
                continue
            if kind in handlers:
                conns[s][1] = handlers[kind](s, buf + data)
            elif kind == "video":
                before = video_bytes[0]
                video_bytes[0] += len(data)
                for mark in (1, 10, 100):
                    if before < mark << 20 <= video_bytes[0]:
                        log("video bytes %d" % video_bytes[0])
