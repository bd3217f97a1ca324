#!/usr/bin/env python3
"""The link's cost per frame on each path, in the firmware's own instructions.

Runs the two link benchmarks under callgrind, each twice with a different number of frames, and divides
the difference by the difference in frames, so that start-up and the fixed cost of a run cancel out.
Each benchmark dumps one profile per path. Counted as the firmware's: the code of applications/,
core_libs/, lib/ and targets/ (the link service, core library, hardware layer), and the C library and
the heap as far as the firmware calls them (host threads allocate through the same wrappers). Not counted: the kernel and core stand-ins, the chip models and the host library; their
share on the chip is given as the number of kernel calls and register accesses the firmware makes.

    intercom_link_cost.py BUILD_DIR [--frames N1 N2]
"""
import argparse
import glob
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", "..", ".."))
FIRMWARE_DIRS = ["applications", "core_libs", "targets"] + [
    os.path.join("lib", name) for name in os.listdir(os.path.join(ROOT, "lib"))
]
OTHER_DIRS = ["platform", "sim", "tools", "tests", "build", ".cache"]
# The core's intrinsics (platform/cmsis) are single instructions on the chip and count as neither.
KERNEL_DIRS = ["platform/rtos"]
SHARED_FILES = ["core_libs/lib/vexa/core/memmgr"]
REGISTER_ACCESS = {"vexa_chip_read32", "vexa_chip_write32"}


def kind_of(path):
    """firmware, kernel, other (stand-ins, models, host) or shared (C library, heap wrappers)."""
    if path in ("???", ""):
        return "shared"
    path = os.path.normpath(path)
    # Sources may be named from another checkout's build tree (a shared compiler cache): the part from
    # the first top-level folder of this tree on is what counts.
    parts = path.split(os.sep)
    for i in range(len(parts)):
        rest = "/".join(parts[i:])
        if any(rest.startswith(f) for f in SHARED_FILES):
            return "shared"
        if any(rest.startswith(d + "/") for d in KERNEL_DIRS):
            return "kernel"
        if any(rest.startswith(d + "/") for d in FIRMWARE_DIRS):
            return "firmware"
        if any(rest.startswith(d + "/") for d in OTHER_DIRS):
            return "other"
    return "shared" if path.startswith("/usr/") or path.startswith("./") else "other"


def parse(profile):
    """Sums one uncompressed callgrind dump: (firmware instructions, kernel calls, register accesses).

    Each cost line belongs to the file it comes from, so firmware code inlined into a benchmark's own
    loop counts as firmware."""
    instructions = kernel_calls = register_accesses = 0
    fl_kind = here = callee_kind = callee_name = None
    calls = None
    with open(profile) as f:
        for line in f:
            if line.startswith("fl="):
                fl_kind = here = kind_of(line[3:].strip())
            elif line.startswith("fn="):
                here = fl_kind
                calls = None
            elif line.startswith(("fi=", "fe=")):
                here = kind_of(line[3:].strip())
            elif line.startswith(("cfi=", "cfl=")):
                callee_kind = kind_of(line[4:].strip())
            elif line.startswith("cfn="):
                callee_name = line[4:].strip()
            elif line.startswith("calls="):
                calls = int(line.split()[0][6:])
            elif line[:1].isdigit():
                fields = line.split()
                cost = int(fields[1]) if len(fields) > 1 else 0
                if here == "firmware":
                    if calls is None:
                        instructions += cost
                    elif callee_name in REGISTER_ACCESS:
                        register_accesses += calls
                    elif callee_kind == "kernel":
                        kernel_calls += calls
                    elif callee_kind == "shared":
                        instructions += cost
                calls = None
    return instructions, kernel_calls, register_accesses


def profiles(binary, frames, workdir):
    out = os.path.join(workdir, f"{os.path.basename(binary)}.{frames}")
    subprocess.run(
        ["valgrind", "--tool=callgrind", "--compress-strings=no", "--compress-pos=no",
         f"--callgrind-out-file={out}", binary, str(frames)],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    dumps = {}
    # One file per dump, numbered in the order the benchmark made them.
    for path in sorted(glob.glob(out + ".*"), key=lambda p: int(p.rsplit(".", 1)[1])):
        with open(path) as f:
            head = f.read(4096)
        match = re.search(r"^desc: Trigger: Client Request: (.+)$", head, re.M)
        if match:
            dumps[match.group(1).strip()] = parse(path)
    return dumps


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir")
    parser.add_argument("--frames", nargs=2, type=int, metavar=("N1", "N2"), default=(100, 200),
                        help="frames per path of the two runs (default 100 200)")
    args = parser.parse_args()
    n1, n2 = args.frames
    if n2 <= n1:
        sys.exit("the second run needs more frames than the first")
    with tempfile.TemporaryDirectory() as workdir:
        for bench in ("intercom_frame_bench", "intercom_throughput_bench"):
            binary = os.path.join(args.build_dir, bench)
            short, long = profiles(binary, n1, workdir), profiles(binary, n2, workdir)
            print(f"{bench} ({n1} and {n2} frames per path):")
            for path in short:
                delta = [(b - a) / (n2 - n1) for a, b in zip(short[path], long[path])]
                print(f"  {path:15} {delta[0]:8.0f} instructions, {delta[1]:5.1f} kernel calls, "
                      f"{delta[2]:5.1f} register accesses per frame")


if __name__ == "__main__":
    main()
