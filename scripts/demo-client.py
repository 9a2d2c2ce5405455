#!/usr/bin/env python3
"""A small router-control client for trying the server (`make demo`).

Connects to the client port, answers the type request as a router-control
client (type 120), waits until the server reports its state ready, loads the
input and output labels and the crosspoint map, takes an input to an output
and prints the one-output map the server sends back.

    python3 scripts/demo-client.py [--host 127.0.0.1] [--port 1250] [--input 5] [--output 12] [--timeout 10]

Input and output numbers are 1-based, as the labels show them: 0, or a
number beyond the 14 bits a frame carries, is refused at once (status 2).
Once the labels and the map are loaded, the numbers are checked against the
switcher's sizes they show: an input or output the switcher does not have
ends the run with status 1 and a line saying what it has, before any take
is sent. --timeout bounds the whole run, the wait for the server's state
included: a server that never becomes ready ends it with status 1 and a line
saying so.
Frames: command byte (0x80..0xFE), 7-bit data bytes, a checksum (the 7-bit
sum of the data bytes) and the end byte 0xFF; 14-bit numbers travel low
seven bits first. The server's poll (F5, sent every second to keep the
connection alive), its poll answer (F4) and its not-ready answer (F1) travel
alone, between frames. The bytes are cut as the server cuts a client's: a
byte with bit 7 set starts a unit; one of those three is a unit of its own;
any other runs to the first 0xFF, and a byte with bit 7 set before that ends
it cut short.
"""
import argparse
import re
import socket
import sys
import time

END = 0xFF
POLL = b"\xf5"
LONE = (0xF5, 0xF4, 0xF1)  # poll, poll answer, not ready: single bytes
HIGH = re.compile(rb"[\x80-\xff]")  # a byte with bit 7 set


def frame(command, data):
    return bytes([command, *data, sum(data) & 0x7F, END])


def u14(v):
    return [v & 0x7F, (v >> 7) & 0x7F]


def get14(f, pos):
    return (f[pos] & 0x7F) + 128 * (f[pos + 1] & 0x7F)


class Client:
    def __init__(self, host, port, timeout):
        # One deadline for the whole run.
        self.timeout = timeout
        self.deadline = time.monotonic() + timeout
        try:
            self.sock = socket.create_connection((host, port), timeout=timeout)
        except OSError as e:
            raise SystemExit(f"cannot connect to {host} port {port}: {e.strerror or e}")
        self.buf = b""
        self.kept = []  # frames passed over by wait_for, oldest first

    def remaining(self, waiting_for):
        """Seconds left of the run; none left ends it."""
        left = self.deadline - time.monotonic()
        if left <= 0:
            raise SystemExit(f"timed out after {self.timeout:g} s {waiting_for}")
        return left

    def _fill(self):
        self.sock.settimeout(self.remaining("waiting for the server"))
        try:
            data = self.sock.recv(65536)
        except socket.timeout:
            self.remaining("waiting for the server")
            return
        except OSError as e:
            raise SystemExit(f"the connection failed: {e.strerror or e}")
        if not data:
            raise SystemExit("the server closed the connection")
        self.buf += data

    def next_unit(self):
        """The next unit: a frame up to its 0xFF, or one of the lone bytes."""
        while True:
            start = HIGH.search(self.buf)
            # Bytes in front of a command byte belong to no frame.
            self.buf = self.buf[start.start() :] if start else b""
            if self.buf:
                code = self.buf[0]
                if code in LONE:
                    unit, self.buf = self.buf[:1], self.buf[1:]
                    return unit
                if code == END:  # a stray end byte
                    self.buf = self.buf[1:]
                    continue
                stop = HIGH.search(self.buf, 1)
                if stop and self.buf[stop.start()] == END:
                    unit, self.buf = self.buf[: stop.start() + 1], self.buf[stop.start() + 1 :]
                    return unit
                if stop:  # cut short: a new unit starts there
                    self.buf = self.buf[stop.start() :]
                    continue
            self._fill()

    def next_frame(self):
        """The next frame or answer (F4/F1); the server's keep-alive polls are passed over."""
        while True:
            unit = self.next_unit()
            if unit != POLL:
                return unit

    def wait_for(self, pred):
        """The first frame, kept or new, that pred accepts; others are kept."""
        for i, f in enumerate(self.kept):
            if pred(f):
                return self.kept.pop(i)
        while True:
            f = self.next_frame()
            if pred(f):
                return f
            self.kept.append(f)

    def send(self, data):
        self.sock.settimeout(self.remaining("sending to the server"))
        try:
            self.sock.sendall(data)
        except OSError as e:
            raise SystemExit(f"the connection failed: {e.strerror or e}")


def parse_map(f):
    count, first = get14(f, 2), get14(f, 4)
    pos, outputs = 6, []
    for _ in range(count):
        n = get14(f, pos)
        pos += 3
        sources = []
        for _ in range(n):
            sources.append(get14(f, pos + 1))
            pos += 7
        outputs.append(sources)
    return first, outputs


def alpha_table(client, kind):
    """The labels of a table (entry number: label) and its size: the server
    sends a table whole, its entries from the first to the last of the
    switcher's channels."""
    labels, size = {}, 0
    while size == 0 or len(labels) < size:
        f = client.wait_for(lambda f: f[0] == 0xFC and len(f) > 7 and f[1] == kind)
        length, count, first = f[2], get14(f, 3), get14(f, 5)
        for i in range(count):
            at = 7 + i * (length + 2)
            labels[first + i] = f[at : at + length].decode("latin-1").rstrip()
        size = max(size, first + count)
        if count == 0:
            break
    return labels, size


# The largest channel number a frame carries: 14 bits, 1-based (the 0-based
# 0x3FFF stands for "none").
MAX_CHANNEL = 0x3FFF


def channel(text):
    """An input or output number as given: 1 to MAX_CHANNEL."""
    try:
        n = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number: {text!r}")
    if not 1 <= n <= MAX_CHANNEL:
        raise argparse.ArgumentTypeError(f"{n} is not a channel number: numbers are 1-based, 1 to {MAX_CHANNEL}")
    return n


def size_problems(number, kind, size):
    """What is wrong with a 1-based number on a switcher of size channels."""
    if number <= size:
        return []
    have = f"{size} {kind}s (1 to {size})" if size else f"no {kind}s"
    return [f"{kind} {number} is not on this switcher: it has {have}"]


def main():
    ap = argparse.ArgumentParser(
        description="Logs in to the server as a router-control client, waits until its state is ready, loads "
        "the labels and the crosspoint map, takes an input to an output and prints the answer. Exit status 0 "
        "when the take came back as asked, 1 otherwise.",
        formatter_class=argparse.ArgumentDefaultsHelpFormatter,
    )
    ap.add_argument("--host", default="127.0.0.1", help="the server's address")
    ap.add_argument("--port", type=int, default=1250, help="the server's client port (TCP/IP Port of tcpserve.ini)")
    ap.add_argument("--input", type=channel, default=5, help="the input to take, 1-based")
    ap.add_argument("--output", type=channel, default=12, help="the output to take it to, 1-based")
    ap.add_argument(
        "--timeout",
        type=float,
        default=10.0,
        help="seconds the whole run may take, the wait for the server's state included",
    )
    a = ap.parse_args()
    if a.timeout <= 0:
        ap.error("--timeout must be more than 0")

    c = Client(a.host, a.port, a.timeout)
    c.wait_for(lambda f: f[0] == 0x81)  # the connection-type request
    switcher = c.wait_for(lambda f: f[0] == 0xE5)
    print("switcher type", get14(switcher, 4))
    c.send(frame(0x81, u14(120)))  # router-control client; no password is set

    # Poll until the server's picture of the switcher is complete (F4).
    while True:
        c.remaining("for the server to become ready (it answers F1: its picture of the switcher is not complete)")
        c.send(b"\xf5")
        f = c.next_frame()
        if f[0] == 0xA4:
            print("notice", get14(f, 1), "(150: demonstration mode)")
            continue
        if f == b"\xf4":
            break
        time.sleep(min(0.3, c.remaining("for the server to become ready")))

    word1 = (1 << 7) | (1 << 8) | (1 << 9)  # crosspoint map, input and output labels
    c.send(frame(0xF2, [(word1 >> (7 * i)) & 0x7F for i in range(4)] + u14(0) + u14(0x3FFF) + u14(0)))
    first, outputs = parse_map(c.wait_for(lambda f: f[0] == 0xF6))
    routed = sum(1 for s in outputs if s)
    print(f"crosspoint map: {len(outputs)} outputs from {first + 1}, {routed} routed")
    inputs, input_count = alpha_table(c, 10)
    outs, output_count = alpha_table(c, 20)
    output_count = max(output_count, first + len(outputs))
    print(f"labels: input 1 {inputs.get(0)!r}, output 1 {outs.get(0)!r}")
    print(f"switcher: {input_count} inputs, {output_count} outputs")
    problems = size_problems(a.input, "input", input_count) + size_problems(a.output, "output", output_count)
    if problems:
        for p in problems:
            print(p, file=sys.stderr)
        print("no take sent", file=sys.stderr)
        return 1

    c.send(frame(0xFE, u14(4) + u14(a.input - 1) + u14(a.output - 1)))
    f = c.wait_for(lambda f: f[0] == 0xF6 and get14(f, 2) == 1)
    first, outputs = parse_map(f)
    sources = [s + 1 for s in outputs[0]]
    print(f"take: output {first + 1} now fed by input(s) {sources}")
    ok = first + 1 == a.output and sources == [a.input]
    print("OK" if ok else "unexpected answer")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
