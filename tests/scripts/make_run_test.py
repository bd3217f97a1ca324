"""`make run` as a user types it, on a terminal (a pseudo-terminal here), with nothing to rebuild: it
reaches the device's shell prompt without configuring or compiling anything, passes ARGS to the
firmware, and Ctrl+] ends the session and the firmware. Prints how long the prompt took.

Usage: make_run_test.py SOURCE_DIR BUILD_DIR (BUILD_DIR is build/<preset> of the checkout)

The firmware runs without state and writes its log into a scratch folder, so the build folder's flash
images and log are left as they were; only the host link's socket lives in the build's state folder.
Exit status 77 is a skip, with the reason on stdout.
"""

import json
import os
import pty
import select
import shutil
import subprocess
import sys
import tempfile
import time

PROMPT = b">: "
LEAVE = b"\x1d"  # Ctrl+]
# Far above a prompt with nothing to rebuild (a few seconds on a loaded machine), far below a
# configure and relink of the three programs.
PROMPT_LIMIT_S = 30


def skip(reason):
    print("skipped: " + reason)
    sys.exit(77)


def fail(reason, output=b""):
    sys.stderr.write(output.decode(errors="replace"))
    sys.stderr.write("\nFAIL: " + reason + "\n")
    sys.exit(1)


def listening(path):
    """Whether a Unix socket is bound at path (without connecting, which would power a board on)."""
    with open("/proc/net/unix") as table:
        return any(line.split()[-1:] == [path] for line in list(table)[1:])


class Terminal:
    """The make run under a pseudo-terminal; reads what it prints as it comes."""

    def __init__(self, argv, env):
        self.master, slave = pty.openpty()
        self.process = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=slave, env=env,
                                        start_new_session=True)
        os.close(slave)
        self.output = b""

    def read_until(self, wanted, timeout_s):
        """Reads until wanted has been printed (True), the terminal closes or timeout_s passes (False)."""
        deadline = time.monotonic() + timeout_s
        while wanted not in self.output:
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            ready, _, _ = select.select([self.master], [], [], left)
            if not ready:
                continue
            try:
                chunk = os.read(self.master, 4096)
            except OSError:  # the other side closed
                return False
            if not chunk:
                return False
            self.output += chunk
        return True

    def drain(self):
        while self.read_until(b"\0never printed\0", 0.2):
            pass

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        os.close(self.master)


def main():
    source, build = (os.path.realpath(path) for path in sys.argv[1:3])
    preset = os.path.basename(build)
    with open(os.path.join(source, "CMakePresets.json")) as file:
        presets = [entry["name"] for entry in json.load(file)["buildPresets"]]
    if preset not in presets or os.path.realpath(os.path.join(source, "build", preset)) != build:
        skip(f"{build} is not the build folder of a preset (build/<preset>), which make run uses")
    make = shutil.which("make")
    if make is None:
        skip("make is not installed")
    socket = os.path.join(build, "state", "usart0.sock")
    if listening(socket):
        skip(f"another make run serves {socket}; this test would take its socket")
    try:
        os.close(os.open("/dev/ptmx", os.O_RDWR))
    except OSError as error:
        skip(f"no pseudo-terminal here ({error})")

    # Nothing left to rebuild, whatever changed since the build: what the test times starts from there.
    built = subprocess.run([shutil.which("cmake"), "--build", build, "--target", "firmware", "intercom-host",
                            "panel-console"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if built.returncode != 0:
        fail("the three programs do not build", built.stdout)
    watched = [os.path.join(build, name) for name in ("CMakeCache.txt", "build.ninja")]
    before = [os.stat(path).st_mtime_ns for path in watched]

    # A make of the caller's (make test) must not hand its job server to this one.
    env = {key: value for key, value in os.environ.items() if key not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}
    with tempfile.TemporaryDirectory() as work:
        log = os.path.join(work, "firmware.log")
        args = f"--timing fast --no-state --log-file {log}"
        start = time.monotonic()
        terminal = Terminal([make, "--no-print-directory", "-C", source, "run", f"PRESET={preset}",
                             f"ARGS={args}"], env)
        try:
            if not terminal.read_until(PROMPT, 120):
                ended = terminal.process.poll()
                why = "within 120 s" if ended is None else f"(make run exited with {ended})"
                fail(f"no shell prompt {why}", terminal.output)
            prompt_s = time.monotonic() - start
            os.write(terminal.master, LEAVE)
            try:
                status = terminal.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                fail("make run did not end within 30 s of Ctrl+]", terminal.output)
            terminal.drain()
            output = terminal.output
        finally:
            terminal.close()

        if status != 0:
            fail(f"make run exited with {status} after Ctrl+]", output)
        for said in (b"Re-running CMake", b"Configuring done", b"Building C", b"Linking C"):
            if said in output:
                fail(f"make run with nothing to rebuild printed '{said.decode()}'", output)
        if [os.stat(path).st_mtime_ns for path in watched] != before:
            fail("make run with nothing to rebuild configured the build folder again", output)
        with open(log, errors="replace") as file:
            first = file.readline()
        if "firmware --state " not in first or f" {args}" not in first:
            fail(f"the log's first line does not show the firmware started with ARGS: {first}", output)
        if listening(socket):
            fail("the firmware still serves its socket after the session", output)
    print(f"make run: the device's prompt {prompt_s:.1f} s after the command, nothing configured or built; "
          "ARGS reached the firmware")
    if prompt_s > PROMPT_LIMIT_S:
        fail(f"the prompt took {prompt_s:.1f} s, more than {PROMPT_LIMIT_S} s")


if __name__ == "__main__":
    main()
