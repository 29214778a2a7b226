#!/usr/bin/python3
"""Patch-wise prediction through qvhost side by side with MONAI's sliding_window_inference; run by hand.

Usage: /usr/bin/python3 bench/compare_monai_inference.py [--build build] [--peer DIR] [--configs all|PATCH:OVERLAP:MODE,...]
                                                         [--reps 5] [--threads 4] [--size 256] [--workdir DIR]

Ours: `qvhost run-algorithm ML.MachineLearningModel` with the test engine ("affine", y = 2x + 1) on an N^3 float32
MetaImage, patches split and recombined by the model file. MONAI: `monai_side.py` of the peer folder (MONAI's
sliding_window_inference with the predictor 2 * p + 1), which times the call itself. Needs numpy and torch under
/usr/bin/python3 (Debian: python3-numpy, python3-torch).

Each configuration runs, --reps times in turn, a no-op of ours (`qvhost convert` of the input: start-up, reading and
writing), ours and MONAI, so that the machine's load meets all three alike. Printed per configuration:
  time      ours: the median wall time less the no-op's median; MONAI: the median time in the call; the ratio; and
            the same of the best rounds (the least times), which the machine's other work disturbs least;
  memory    ours' peak resident memory above the idle process (`qvhost info` with the engine loaded) / input bytes,
            and MONAI's above an interpreter that imported torch;
  floor     one read of the input and one write of the output, plus the overlap-add traffic (per patch the prediction
            read and the accumulator block read and written), at the read + write bandwidth of a copy measured in the
            same run, plus what the system takes to hand out the output's pages (a new process writes its output into
            fresh memory; measured as a fill of a fresh array less a fill of a used one); ours / floor;
  check     largest |ours - (2x + 1)|, |MONAI - (2x + 1)| and |ours - MONAI|.
"""
import argparse
import math
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
ap.add_argument("--build", default=os.path.join(repo, "build"))
ap.add_argument("--peer", default=os.environ.get("MONAI_COMPARE", os.path.join(repo, "..", "shared", "peers", "monai_compare")),
                help="the peer folder with monai_side.py and mha.py (or $MONAI_COMPARE)")
ap.add_argument("--configs", default="all")
ap.add_argument("--reps", type=int, default=5)
ap.add_argument("--threads", type=int, default=4)
ap.add_argument("--size", type=int, default=256)
ap.add_argument("--workdir", default=None, help="keep the files there (default: a temporary folder, removed)")
ap.add_argument("--tol", type=float, default=1e-4, help="largest |output - (2x + 1)| accepted from either side")
args = ap.parse_args()

if not os.path.isfile(os.path.join(args.peer, "monai_side.py")):
    sys.exit(f"no monai_side.py in '{args.peer}': give the peer folder with --peer or $MONAI_COMPARE")
sys.path.insert(0, args.peer)
from mha import read_mha, write_mha  # noqa: E402


def find(root, name):
    for d, _, files in os.walk(root):
        if name in files:
            return os.path.join(d, name)
    sys.exit(f"{name} not found under {root}; build qvhost and qv_test_engine first")


qvhost = os.path.join(args.build, "bin", "qvhost")
if not os.access(qvhost, os.X_OK):
    qvhost = find(args.build, "qvhost")
engine = find(args.build, "libqv_test_engine.so")

configs = []
for c in (["128:0.25:gaussian", "128:0.25:constant", "128:0.5:gaussian", "128:0.5:constant", "96:0.25:gaussian",
           "96:0.25:constant", "96:0.5:gaussian", "96:0.5:constant"] if args.configs == "all" else args.configs.split(",")):
    p, o, m = c.split(":")
    configs.append((int(p), float(o), m))

work = args.workdir or tempfile.mkdtemp(prefix="compare_monai.")
os.makedirs(work, exist_ok=True)
n = args.size
src = os.path.join(work, f"input{n}.mha")
volume = np.random.default_rng(0).random((n, n, n), dtype=np.float32)
write_mha(src, volume)
input_bytes = volume.nbytes
expected = 2.0 * volume.astype(np.float64) + 1.0
with open(os.path.join(work, "affine.txt"), "w") as f:
    f.write("2 1\n")
env = dict(os.environ, OMP_NUM_THREADS=str(args.threads), THREADS=str(args.threads))


def timed(cmd):
    """Wall seconds, peak resident bytes and the last line printed of one whole process."""
    r = subprocess.run(["/usr/bin/time", "-v"] + cmd, env=env, capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit(f"failed ({r.returncode}): {' '.join(cmd)}\n{r.stdout[-2000:]}\n{r.stderr[-2000:]}")
    m = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (?:(\d+):)?(\d+):([\d.]+)", r.stderr)
    wall = int(m.group(1) or 0) * 3600 + int(m.group(2)) * 60 + float(m.group(3))
    rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", r.stderr).group(1)) * 1024
    lines = r.stdout.strip().splitlines()
    return wall, rss, lines[-1] if lines else ""


def model_file(p, o, m):
    path = os.path.join(work, f"model_{p}_{o}_{m}.yaml")
    with open(path, "w") as f:
        f.write(f"""Version: 8
Name: Affine patches {p}^3 overlap {o} {m}
Description: Predicts 2 x + 1 on the input, patch by patch
Type: NeuralNetwork
PredictionOutput: [Image]
PredictionType: [Regression]
MaxBatchSize: 1

Engine:
  Name: affine
  ModelFile: affine.txt
  ForceCPU: true

PreProcessing:
- SplitIntoPatches:
    patch_size: [{p}, {p}, {p}]
    patch_step_size: {1.0 - o}
    padding_mode: Mirror

PostProcessing:
- RecombinePatches:
    mode: {"Weighted" if m == "gaussian" else "Default"}
    device: ForceCPU
""")
    return path


def patch_count(p, o):
    """Patches of the split: per axis the fewest steps of at most (1 - overlap) · patch from 0 to size - patch."""
    d = n - p
    return (min(math.ceil(d / (p * (1.0 - o))), d) + 1 if d > 0 else 1) ** 3


def copy_bandwidth():
    """Read + write bytes per second of a copy of the volume into a buffer written before, at the threads given."""
    try:
        import torch
        torch.set_num_threads(args.threads)
        a, b = torch.from_numpy(volume), torch.empty(volume.shape)
        b.copy_(a)
        copy = lambda: b.copy_(a)  # noqa: E731
    except ImportError:
        b = np.empty_like(volume)
        copy = lambda: np.copyto(b, volume)  # noqa: E731
    best = 1e30
    for _ in range(7):
        t0 = time.perf_counter()
        copy()
        best = min(best, time.perf_counter() - t0)
    return 2.0 * input_bytes / best


def fresh_pages_seconds():
    """Seconds the system takes to hand a process the pages of a volume-sized buffer: the first fill of fresh memory
    less a fill of memory written before. Later fresh buffers of the same process reuse what it gave back."""
    t0 = time.perf_counter()
    fresh = np.empty_like(volume)
    fresh.fill(1.0)
    first = time.perf_counter() - t0
    again = 1e30
    for _ in range(3):
        t0 = time.perf_counter()
        fresh.fill(2.0)
        again = min(again, time.perf_counter() - t0)
    return max(0.0, first - again)


MiB = 1024.0 * 1024.0
idle = statistics.median(timed([qvhost, "--plugin", engine, "info"])[1] for _ in range(3))
torch_idle = statistics.median(timed([sys.executable, "-c", "import numpy, torch"])[1] for _ in range(3))
fresh = fresh_pages_seconds()
bandwidth = copy_bandwidth()
print(f"input {n}^3 float32 ({input_bytes / MiB:.0f} MiB), {args.threads} threads each, {args.reps} rounds; copy bandwidth "
      f"{bandwidth / 1e9:.1f} GB/s read + write; fresh pages of one volume {fresh:.3f} s; idle peak RSS: ours "
      f"{idle / MiB:.0f} MiB, python with torch {torch_idle / MiB:.0f} MiB")
print(f"{'patch':>5} {'ovl':>4} {'blend':>8} {'n':>4} | {'no-op s':>7} {'ours s':>7} {'MONAI s':>7} {'ratio':>6} | "
      f"{'best':>6} {'MONAI':>6} {'ratio':>6} | {'ours/in':>7} {'MONAI/in':>8} | {'floor s':>7} {'/floor':>6} | "
      f"{'o-2x-1':>7} {'M-2x-1':>7} {'o-M':>7}")

bad = False
summary = []
for p, o, m in configs:
    model = model_file(p, o, m)
    ours_out = os.path.join(work, f"ours_{p}_{o}_{m}.mha")
    theirs_out = os.path.join(work, f"monai_{p}_{o}_{m}.mha")
    noop_out = os.path.join(work, "noop.mha")
    noop, wall, ours_rss, swi, monai_rss = [], [], [], [], []
    for _ in range(args.reps):
        w0, _, _ = timed([qvhost, "convert", src, noop_out])
        w1, r1, _ = timed([qvhost, "--plugin", engine, "run-algorithm", "ML.MachineLearningModel", "--param",
                           f"configPath={model}", "--in", src, "--out", ours_out])
        _, r2, line = timed([sys.executable, os.path.join(args.peer, "monai_side.py"), src, str(p), str(o), m, theirs_out])
        noop.append(w0)
        wall.append(w1)
        ours_rss.append(r1)
        swi.append(float(re.search(r"swi ([\d.]+) s", line).group(1)))
        monai_rss.append(r2)
    ours, theirs = read_mha(ours_out), read_mha(theirs_out)
    if ours.shape != theirs.shape:
        sys.exit(f"output shapes differ: ours {ours.shape}, MONAI {theirs.shape}")
    eo = float(np.abs(ours - expected).max())
    et = float(np.abs(theirs - expected).max())
    d = float(np.abs(ours.astype(np.float64) - theirs).max())
    bad = bad or max(eo, et) > args.tol
    k = patch_count(p, o)
    floor = (2.0 * input_bytes + 3.0 * k * p ** 3 * 4) / bandwidth + fresh
    t_ours, t_monai = statistics.median(wall) - statistics.median(noop), statistics.median(swi)
    b_ours, b_monai = min(wall) - min(noop), min(swi)
    mem_ours = (statistics.median(ours_rss) - idle) / input_bytes
    mem_monai = (statistics.median(monai_rss) - torch_idle) / input_bytes
    summary.append((t_ours / t_monai, b_ours / b_monai, mem_ours, t_ours / floor))
    print(f"{p:>5} {o:>4} {m:>8} {k:>4} | {statistics.median(noop):7.2f} {t_ours:7.2f} {t_monai:7.2f} {t_ours / t_monai:6.2f} | "
          f"{b_ours:6.2f} {b_monai:6.2f} {b_ours / b_monai:6.2f} | {mem_ours:7.2f} {mem_monai:8.2f} | {floor:7.3f} "
          f"{t_ours / floor:6.1f} | {eo:7.1e} {et:7.1e} {d:7.1e}", flush=True)

if not args.workdir:
    shutil.rmtree(work)
worst = tuple(max(s[i] for s in summary) for i in range(4))
print(f"worst: time {worst[0]:.2f}x MONAI (best rounds {worst[1]:.2f}x), memory {worst[2]:.2f}x the input above idle, "
      f"{worst[3]:.1f}x the floor")
if bad:
    print(f"an output differs from 2x + 1 by more than {args.tol:g}")
sys.exit(3 if bad else 0)
