#!/usr/bin/env python3
"""Damaged archives against the program: how many keep a value that is not
the stack's own.

Compresses a generated stack with each compressor as users run it, flips a
byte at random in each of COUNT copies of every file, converts each copy on
one CPU, on every CPU and through a pipe, and counts the files that fail
(96) with an output that is no prefix of the true stack's binary (a value
that differs from the stack's was kept), those whose damage no check found
(status 0, values wrong: a zstd frame without a checksum), and the files
whose three runs differ in any way.

Usage: bench/damage_probe.py BRONDEL [COUNT] [SEED]
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile


def stack(rng, values):
    header = "".join(f"k{i} {i + 1}\n" for i in range(12))
    body = []
    for i in range(values):
        kind = rng.randrange(3)
        if kind == 0:
            body.append(f"{rng.uniform(-1e4, 1e4):.6f}")
        elif kind == 1:
            body.append(f"{rng.uniform(-1, 1):.7e}")
        else:
            body.append(str(rng.randrange(-100000, 100000)))
        body.append("\n" if i % 8 == 7 else " ")
    return header + "".join(body)


def compressed(work, text_path):
    """Each compressor's file of the stack, as its command writes it."""
    runs = {
        "gzip": ["gzip", "-c", text_path],
        "bgzip": ["bgzip", "-c", text_path],
        "zstd": ["zstd", "-q", "-c", text_path],
        "zstd --no-check": ["zstd", "-q", "--no-check", "-c", text_path],
        "pzstd": ["pzstd", "-q", "-p", "2", "-c", text_path],
        "xz": ["xz", "-c", text_path],
        "xz -T2 --block-size=256KiB": ["xz", "-T2", "--block-size=262144", "-c", text_path],
        "bzip2 -9": ["bzip2", "-9", "-c", text_path],
        "bzip2 -1": ["bzip2", "-1", "-c", text_path],
    }
    files = {}
    for name, command in runs.items():
        if shutil.which(command[0]) is None:
            continue
        files[name] = subprocess.run(command, check=True, stdout=subprocess.PIPE).stdout
    return files


def convert(brondel, data, work, how):
    path = os.path.join(work, "in")
    out = os.path.join(work, "out.bin")
    with open(path, "wb") as f:
        f.write(data)
    if os.path.exists(out):
        os.remove(out)
    if how == "one CPU":
        run = subprocess.run(["taskset", "-c", "0", brondel, path, out], capture_output=True)
    elif how == "every CPU":
        run = subprocess.run([brondel, path, out], capture_output=True)
    else:
        with open(path, "rb") as f:
            run = subprocess.run([brondel, "/dev/stdin", out], stdin=f, capture_output=True)
    kept = open(out, "rb").read() if os.path.exists(out) else None
    return run.returncode, kept


def main():
    brondel = os.path.abspath(sys.argv[1])
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 44)
    with tempfile.TemporaryDirectory() as work:
        text_path = os.path.join(work, "stack.txt")
        with open(text_path, "w") as f:
            f.write(stack(rng, 400_000))
        status, truth = convert(brondel, open(text_path, "rb").read(), work, "every CPU")
        assert status == 0
        print(f"{'file':28} {'damaged':>8} {'96':>5} {'96, a wrong value kept':>23} {'0, undetected':>14} "
              f"{'ways differ':>12}")
        for name, data in compressed(work, text_path).items():
            wrong = failed = undetected = differ = 0
            for _ in range(count):
                damaged = bytearray(data)
                at = rng.randrange(len(damaged))
                damaged[at] ^= 1 << rng.randrange(8)
                outcomes = [convert(brondel, bytes(damaged), work, how) for how in ("one CPU", "every CPU", "pipe")]
                failed += any(status == 96 for status, _ in outcomes)
                wrong += any(status == 96 and kept is not None and not truth.startswith(kept)
                             for status, kept in outcomes)
                undetected += any(status == 0 and kept != truth for status, kept in outcomes)
                differ += len({(status, kept) for status, kept in outcomes}) > 1
            print(f"{name:28} {count:8} {failed:5} {wrong:23} {undetected:14} {differ:12}")


if __name__ == "__main__":
    main()
