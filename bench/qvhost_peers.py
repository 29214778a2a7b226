"""Shared part of the peer comparisons in bench/ (compare_*.py): an operation run through `qvhost run-sequence` (or
an algorithm through `qvhost run-algorithm`) on MetaImage files against the numpy or scipy call a user would
otherwise make on the same volume, in one run.

Our time is that of the whole command minus a no-op run of the same command: the sequence lists the operation
in phase "training" and the no-op run asks for phase "inference", so process start, reading and writing are the
same in both (an algorithm's no-op run is the same command on input that leaves it nothing to do). The two runs alternate and the median of their paired differences is reported, and beside it the
difference of the two sides' fastest runs, which a busy machine disturbs less; the files live in memory (/dev/shm
where there is one), so that disk writes do not blur the difference. The peer's time is the median of the call
alone on the array in memory. Run by hand with Debian's python3-numpy and python3-scipy:
    /usr/bin/python3 bench/compare_morphology.py --build build
"""
import argparse
import atexit
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

ELEMENT_TYPES = {np.dtype(np.uint8): "MET_UCHAR", np.dtype(np.float32): "MET_FLOAT"}
DTYPES = {v: k for k, v in ELEMENT_TYPES.items()}


def arguments(description):
    ap = argparse.ArgumentParser(description=description)
    ap.add_argument("--build", default=os.environ.get("BUILD", "build"), help="build folder holding bin/qvhost")
    ap.add_argument("--reps", type=int, default=15, help="runs of each side; medians are reported")
    ap.add_argument("--size", type=int, default=256, help="edge of the cubic volume")
    ap.add_argument("--threads", type=int, default=0, help="OMP_NUM_THREADS for qvhost (0: its default)")
    ap.add_argument("--workdir", default=None, help="folder of the files (default: a new one, removed at the end)")
    return ap.parse_args()


def write_mha(path, vol, spacing=(1, 1, 1)):
    """vol shaped (z, y, x), x fastest on disk as MetaImage stores it; spacing along x, y, z."""
    z, y, x = vol.shape
    header = ("ObjectType = Image\nNDims = 3\nBinaryData = True\nBinaryDataByteOrderMSB = False\n"
              "CompressedData = False\nTransformMatrix = 1 0 0 0 1 0 0 0 1\nOffset = 0 0 0\n"
              f"CenterOfRotation = 0 0 0\nElementSpacing = {' '.join(str(s) for s in spacing)}\n"
              f"DimSize = {x} {y} {z}\nElementType = {ELEMENT_TYPES[vol.dtype]}\nElementDataFile = LOCAL\n")
    with open(path, "wb") as f:
        f.write(header.encode("ascii"))
        np.ascontiguousarray(vol).tofile(f)


def read_mha(path):
    with open(path, "rb") as f:
        fields = {}
        while "ElementDataFile" not in fields:
            key, _, value = f.readline().decode("ascii").partition("=")
            fields[key.strip()] = value.strip()
        dims = [int(d) for d in fields["DimSize"].split()]
        data = np.fromfile(f, dtype=DTYPES[fields["ElementType"]], count=int(np.prod(dims)))
    return data.reshape(tuple(reversed(dims)))


def median_time(call, reps):
    times = []
    for _ in range(reps):
        t = time.perf_counter()
        call()
        times.append(time.perf_counter() - t)
    return statistics.median(times)


class Session:
    """qvhost, a work folder and the environment of every run."""

    def __init__(self, args):
        self.args = args
        self.qvhost = os.path.join(args.build, "bin", "qvhost")
        if not os.access(self.qvhost, os.X_OK):
            sys.exit(f"no qvhost under {args.build}/bin: build it first (cmake --build {args.build} --target qvhost)")
        if args.workdir:
            self.work = args.workdir
            os.makedirs(self.work, exist_ok=True)
        else:
            self.work = tempfile.mkdtemp(prefix="qv_peers.", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
            atexit.register(shutil.rmtree, self.work, True)
        self.env = dict(os.environ)
        if args.threads > 0:
            self.env["OMP_NUM_THREADS"] = str(args.threads)

    def path(self, name):
        return os.path.join(self.work, name)

    def run(self, cmd):
        t = time.perf_counter()
        r = subprocess.run(cmd, env=self.env, capture_output=True, text=True)
        elapsed = time.perf_counter() - t
        if r.returncode != 0:
            sys.exit(f"failed ({r.returncode}): {' '.join(cmd)}\n{r.stdout[-2000:]}\n{r.stderr[-2000:]}")
        self.last = r
        return elapsed

    def operation_time(self, name, operation, params, volume_path, field="image", target=False):
        """Median seconds of one operation (registered name, parameters) on the file, and the path of its output."""
        sequence = self.path(f"{name}.yaml")
        with open(sequence, "w") as f:
            f.write(f"preprocessing:\n  - {operation}:\n")
            for key, value in params.items():
                f.write(f"      {key}: {value}\n")
            f.write("      phase: training\n")
        out = self.path(f"{name}_out.mha")
        noop_out = self.path(f"{name}_noop.mha")
        kind = "--target" if target else "--field"
        base = [self.qvhost, "run-sequence", sequence, kind, f"{field}={volume_path}"]
        return self.paired_time(base + ["--phase", "training", "--out", f"{field}={out}"],
                                base + ["--phase", "inference", "--out", f"{field}={noop_out}"]), out

    def paired_time(self, full, noop):
        """Median seconds of the qvhost arguments `full` less the no-op run `noop`, the two alternating; returns
        the last full run's stdout and stderr too."""
        noops, fulls = [], []
        for _ in range(self.args.reps):
            noops.append(self.run(noop))
            fulls.append(self.run(full))
        self.noop = statistics.median(noops)
        self.fastest = min(fulls) - min(noops)
        return statistics.median(f - n for f, n in zip(fulls, noops))


    def report(self, what, ours, peer_name, theirs, goal, note=""):
        print(f"{what}: ours {ours * 1e3:.1f} ms, {peer_name} {theirs * 1e3:.1f} ms, ratio {ours / theirs:.2f} "
              f"(goal <= {goal}); fastest runs: ours {self.fastest * 1e3:.1f} ms, ratio {self.fastest / theirs:.2f}; "
              f"no-op run {self.noop * 1e3:.0f} ms{'; ' + note if note else ''}", flush=True)
