"""The `.nii.gz` writer's size and time against zlib's level 6 in one stream (gzip's and pigz's default) and against
nibabel's save (zlib's level 1), on three kinds of int16 or uint8 volumes (256 x 256 x 128 by default, --shape),
each generated here:
- ct: a CT-like phantom (air at -1024 outside the field of view, a body of water with lungs and a ring of bone),
  smooth, with 2 HU of noise;
- noisy: the same phantom with 40 HU of noise, as a low-dose scan;
- labels: a uint8 label map of 12 overlapping balls on 0.

For each volume: the plain `.nii` (written by nibabel) is converted by `qvhost convert x.nii x.nii.gz`, compressed
whole by zlib at level 6 in one gzip stream (Python's zlib, one core), and loaded and saved as `.nii.gz` by nibabel.
Each side runs --runs times pinned to the same cores (--cores, OMP_NUM_THREADS their number); the minimum of the
times and the file sizes are printed with their ratios. Run by hand, never as a test:
    /usr/bin/python3 bench/compare_gzip_data.py --build build [--cores 8-11] [--runs 3] [--shape 512,512,100] [--workdir DIR]
"""
import argparse
import atexit
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zlib

import nibabel
import numpy as np

from compare_training_road import cpus

SHAPE = [256, 256, 128]


def phantom(noise, seed):
    # Lengths in units of a 256-pixel slice, so that every shape holds the same body.
    u = SHAPE[0] / 256.0
    x, y, z = np.meshgrid(np.arange(SHAPE[0]) - SHAPE[0] / 2, np.arange(SHAPE[1]) - SHAPE[1] / 2, np.arange(SHAPE[2]), indexing="ij")
    semi = (75 + 10 * np.sin(z / 15.0)) * u
    r = (x / (100 * u)) ** 2 + (y / semi) ** 2
    hu = np.where(r < 1, 40.0, -1000.0)
    hu[(r > 0.85) & (r < 0.92)] = 900
    for cx in (-38.0 * u, 38.0 * u):
        hu[((x - cx) / (30 * u)) ** 2 + ((y + 3 * u) / (45 * u)) ** 2 < 1] = -800
    hu += np.random.default_rng(seed).normal(0.0, noise, tuple(SHAPE))
    hu[x * x + y * y > (125.0 * u) ** 2] = -1024
    return np.clip(np.rint(hu), -1024, 3071).astype(np.int16)


def labels(seed):
    rng = np.random.default_rng(seed)
    x, y, z = np.meshgrid(*(np.arange(n) for n in SHAPE), indexing="ij")
    out = np.zeros(tuple(SHAPE), np.uint8)
    for label in range(1, 13):
        c = rng.uniform(20, np.array(SHAPE) - 20)
        radius = rng.uniform(10, 40)
        out[(x - c[0]) ** 2 + (y - c[1]) ** 2 + (z - c[2]) ** 2 < radius ** 2] = label
    return out


def timed(runs, action):
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        action()
        best = min(best, time.perf_counter() - start)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--cores", default="")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--shape", default="256,256,128")
    parser.add_argument("--workdir", default="")
    args = parser.parse_args()
    SHAPE[:] = [int(n) for n in args.shape.split(",")]
    qvhost = os.path.join(os.path.abspath(args.build), "bin", "qvhost")
    if args.cores:
        os.sched_setaffinity(0, cpus(args.cores))
    env = dict(os.environ, OMP_NUM_THREADS=str(len(os.sched_getaffinity(0))), OMP_WAIT_POLICY="passive")
    folder = args.workdir
    if not folder:
        folder = tempfile.mkdtemp(prefix="compare-gzip-")
        atexit.register(shutil.rmtree, folder, True)
    volumes = {"ct": phantom(2.0, 7), "noisy": phantom(40.0, 7), "labels": labels(7)}
    print(f"{' x '.join(map(str, SHAPE))}, {len(os.sched_getaffinity(0))} cores, minimum of {args.runs} runs")
    print(f"{'data':8} {'qvhost':>10} {'zlib-6':>10} {'nibabel':>10} {'vs zlib-6':>10} {'vs nibabel':>10} {'time/zlib-6':>12} {'time/nibabel':>13}")
    for name, data in volumes.items():
        plain = os.path.join(folder, name + ".nii")
        nibabel.save(nibabel.Nifti1Image(data, np.diag([0.7, 0.7, 1.25, 1.0])), plain)
        ours, theirs = os.path.join(folder, name + "-ours.nii.gz"), os.path.join(folder, name + "-nibabel.nii.gz")
        raw = open(plain, "rb").read()
        packed = []

        def by_zlib():
            z = zlib.compressobj(6, zlib.DEFLATED, 15 + 16)
            packed[:] = [len(z.compress(raw) + z.flush())]

        t_ours = timed(args.runs, lambda: subprocess.run([qvhost, "convert", plain, ours], check=True, env=env,
                                                          stdout=subprocess.DEVNULL))
        t_zlib = timed(args.runs, by_zlib)
        t_nib = timed(args.runs, lambda: nibabel.save(nibabel.load(plain), theirs))
        s_ours, s_zlib, s_nib = os.path.getsize(ours), packed[0], os.path.getsize(theirs)
        print(f"{name:8} {s_ours:10d} {s_zlib:10d} {s_nib:10d} {100 * (s_ours / s_zlib - 1):+9.2f}% {100 * (s_ours / s_nib - 1):+9.2f}% "
              f"{t_ours / t_zlib:11.2f}x {t_ours / t_nib:12.2f}x")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
