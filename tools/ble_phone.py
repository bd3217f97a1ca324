#!/usr/bin/env python3
"""A terminal on the phone that the firmware executable serves with --ble-central PATH.

Each line typed (or read from a file) goes to the phone; its answers ("ok ...", "error: ...") and its
events ("event ...") are printed as they come. The client waits for each command's answer before it
sends the next, so a file of commands runs in order. Two commands are the client's own:

  wait TEXT [SECONDS]   wait until a line that holds TEXT arrives (default 10 s); lines that arrived
                        since the previous wait count, so a wait after a command sees its events
  sleep SECONDS         pause

Reading from a file (not a terminal), an error answer or a wait that times out ends the client with
status 1. Standard library only.

usage: ble_phone.py PATH [FILE]
"""

import socket
import sys
import threading
import time


class Phone:
    """The phone's socket: send a command and get its answer, wait for an event line."""

    def __init__(self, path, echo=None):
        self._socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._socket.connect(path)
        self._echo = echo
        self._lines = []
        self._seen = 0  # lines a wait has looked past
        self._answers = 0  # answers taken by command()
        self._changed = threading.Condition()
        self._closed = False
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        pending = b""
        while True:
            data = self._socket.recv(4096)
            if not data:
                break
            pending += data
            while b"\n" in pending:
                raw, pending = pending.split(b"\n", 1)
                line = raw.decode("utf-8", "replace")
                if self._echo:
                    self._echo(line)
                with self._changed:
                    self._lines.append(line)
                    self._changed.notify_all()
        with self._changed:
            self._closed = True
            self._changed.notify_all()

    def _answer_lines(self):
        return [i for i, line in enumerate(self._lines) if line.startswith(("ok", "error"))]

    def command(self, line, timeout=10.0):
        """Sends one command; returns its answer line (None if none came in time)."""
        self._socket.sendall(line.encode() + b"\n")
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                answers = self._answer_lines()
                if len(answers) > self._answers:
                    self._answers += 1
                    return self._lines[answers[self._answers - 1]]
                left = deadline - time.monotonic()
                if left <= 0 or self._closed:
                    return None
                self._changed.wait(left)

    def wait(self, text, timeout=10.0):
        """The first line holding text since the last wait; None after timeout."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                for i in range(self._seen, len(self._lines)):
                    if text in self._lines[i]:
                        self._seen = i + 1
                        return self._lines[i]
                left = deadline - time.monotonic()
                if left <= 0 or self._closed:
                    return None
                self._changed.wait(left)

    def close(self):
        self._socket.close()


def main(argv):
    if len(argv) not in (2, 3) or argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return 0 if len(argv) == 2 else 1
    source = open(argv[2]) if len(argv) == 3 else sys.stdin
    strict = not source.isatty()

    def show(line):
        print(line, flush=True)

    try:
        phone = Phone(argv[1], echo=show)
    except OSError as error:
        print(f"ble_phone: cannot connect to {argv[1]}: {error}", file=sys.stderr)
        return 2
    phone.wait("phone:", 5.0)
    for raw in source:
        words = raw.split()
        if not words or words[0].startswith("#"):
            continue
        if words[0] == "wait" and len(words) >= 2:
            seconds = 10.0
            text = " ".join(words[1:])
            if len(words) >= 3:
                try:
                    seconds = float(words[-1])
                    text = " ".join(words[1:-1])
                except ValueError:
                    pass
            if phone.wait(text, seconds) is None:
                print(f"ble_phone: no '{text}' in {seconds:g} s", file=sys.stderr)
                if strict:
                    return 1
            continue
        if words[0] == "sleep" and len(words) == 2:
            time.sleep(float(words[1]))
            continue
        answer = phone.command(raw.strip())
        if answer is None:
            print(f"ble_phone: no answer to '{raw.strip()}'", file=sys.stderr)
            return 1
        if strict and answer.startswith("error"):
            return 1
    phone.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
