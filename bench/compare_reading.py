"""Reading compressed volumes, side by side with nibabel: the 16 files of a segmentation data list (8 CT-like volumes
of 512 x 512 x 160 int16 as .nii.gz, and their label maps, uint8 .nii.gz) read by `qvhost run-pipeline` of a
pipeline that holds the data list alone, against nibabel's load of the same files
(`np.asanyarray(nib.load(p).dataobj)`, one after the other, as a training script reads them). A second qvhost
(--baseline, the build of another commit) runs in the same pairs where given.

The volumes are generated here (numpy, nibabel; deterministic): air outside a body of soft tissue with organs,
lungs, ribs and a spine of bone, smooth across slices, with noise of 20 HU over the field of view (a disc; the
padding value -1024 outside it), so that they compress as scans do (to about 40 %); nibabel
writes them. Each round runs every side once, in turn, pinned to the same cores (--cores) with OMP_NUM_THREADS set
to their number; the ratio of each round's times is taken pair by pair, and their medians are printed with each
side's median time and peak memory (the largest process, from wait4). The goal: qvhost / nibabel <= 0.5.

Run by hand, never as a test (Debian's python3-numpy and python3-nibabel):
    /usr/bin/python3 bench/compare_reading.py --build build [--baseline OTHER/build] [--cores 0-3] [--pairs 5]
        [--workdir /tmp/qv-reading]
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

from compare_conversion import core_count

VOLUMES = 8
SHAPE = (512, 512, 160)  # x, y, z

NIBABEL_LOAD = (
    "import sys, numpy as np, nibabel as nib\n"
    "total = 0\n"
    "for p in sys.argv[1:]:\n"
    "    total += int(np.asanyarray(nib.load(p).dataobj).size)\n"
    "print(total)\n"
)


def arguments():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build", help="build folder holding bin/qvhost")
    ap.add_argument("--baseline", default=None, help="a second build folder whose qvhost runs in the same pairs")
    ap.add_argument("--cores", default="0-3", help="processors every side is pinned to (taskset's list)")
    ap.add_argument("--pairs", type=int, default=5, help="rounds of every side; medians of their ratios are printed")
    ap.add_argument("--workdir", default="/tmp/qv-reading", help="folder of the generated files (kept for the next run)")
    return ap.parse_args()


def ct_volume(index):
    """A CT-like volume (HU, int16, x fastest) and its labels (0 air, 1 body, 2 lungs, 3 bone), varying by index."""
    import numpy as np
    rng = np.random.default_rng(100 + index)
    nx, ny, nz = SHAPE
    y, x = np.mgrid[0:ny, 0:nx].astype(np.float32)
    x = (x - nx / 2) / (nx / 2)
    y = (y - ny / 2) / (ny / 2)
    ct = np.empty((nz, ny, nx), np.int16)
    labels = np.empty((nz, ny, nx), np.uint8)
    a, b = 0.78 + 0.05 * rng.random(), 0.55 + 0.05 * rng.random()
    for k in range(nz):
        t = k / nz
        # The body's outline, lungs that shrink towards the abdomen, a spine and organs of their own densities.
        body = (x / (a * (1 - 0.1 * t))) ** 2 + ((y + 0.05) / b) ** 2 < 1
        lung_size = max(0.0, 0.32 * (1 - 1.6 * t))
        lungs = ((((x - 0.33) / 0.8) ** 2 + (y / 1.3) ** 2 < lung_size ** 2) |
                 (((x + 0.33) / 0.8) ** 2 + (y / 1.3) ** 2 < lung_size ** 2)) & body
        spine = (x ** 2 + (y - 0.35) ** 2 < 0.09 ** 2) | ((np.abs(x) < 0.03) & (np.abs(y - 0.45) < 0.08))
        ribs = body & ~((x / (a * 0.93)) ** 2 + ((y + 0.05) / (b * 0.9)) ** 2 < 1) & (np.sin(12 * np.arctan2(y, x) + 8 * t) > 0.3)
        liver = ((x + 0.3) / 0.35) ** 2 + ((y + 0.05) / 0.3) ** 2 < 1 if t > 0.35 else np.zeros_like(body)
        hu = np.full((ny, nx), -1000.0, np.float32)
        hu[body] = 35 + 10 * np.sin(3 * x[body] + 5 * t)
        hu[liver & body] = 60
        hu[lungs] = -820 + 40 * np.cos(6 * y[lungs])
        bone = (spine | ribs) & body
        hu[bone] = 650
        # Noise over the scanner's field of view, a disc; outside it the padding value, as scanners write it.
        fov = x ** 2 + y ** 2 < 1
        hu += rng.normal(0, 20, hu.shape).astype(np.float32)
        hu[~fov] = -1024
        ct[k] = np.clip(np.rint(hu), -1024, 3071).astype(np.int16)
        lab = np.zeros((ny, nx), np.uint8)
        lab[body] = 1
        lab[lungs] = 2
        lab[bone] = 3
        labels[k] = lab
    return ct.transpose(2, 1, 0), labels.transpose(2, 1, 0)


def generate(folder):
    """The files and the data list, made once per folder."""
    import nibabel as nib
    import numpy as np
    os.makedirs(folder, exist_ok=True)
    listing = os.path.join(folder, "list.txt")
    rows = []
    for i in range(VOLUMES):
        image, label = os.path.join(folder, f"ct{i}.nii.gz"), os.path.join(folder, f"ct{i}_label.nii.gz")
        if not (os.path.exists(image) and os.path.exists(label)):
            print(f"generating {image}", flush=True)
            ct, labels = ct_volume(i)
            affine = np.diag([0.8, 0.8, 2.0, 1.0])
            nib.save(nib.Nifti1Image(ct, affine), image + ".part.nii.gz")
            nib.save(nib.Nifti1Image(labels, affine), label + ".part.nii.gz")
            os.replace(image + ".part.nii.gz", image)
            os.replace(label + ".part.nii.gz", label)
        rows.append((image, label))
    with open(listing, "w") as f:
        f.write("#image\tlabel\n")
        for image, label in rows:
            f.write(f"{image}\t{label}\n")
    pipeline = os.path.join(folder, "read.yaml")
    with open(pipeline, "w") as f:
        f.write("data:\n  loaders_configuration:\n    - datalist:\n        path: list.txt\n")
    files = [p for row in rows for p in row]
    return pipeline, files


def timed(command, env):
    """Wall seconds and peak memory (MiB, the largest process) of one run; fails on a failing command."""
    start = time.perf_counter()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    err = child.stderr.read().decode(errors="replace")
    child.stderr.close()
    if status != 0:
        sys.exit(f"{' '.join(command)} failed:\n{err}")
    return wall, usage.ru_maxrss / 1024.0


def main():
    args = arguments()
    pipeline, files = generate(args.workdir)
    sizes = sum(os.path.getsize(p) for p in files[0::2]) / VOLUMES / 1e6
    print(f"{VOLUMES} volumes of {SHAPE[0]} x {SHAPE[1]} x {SHAPE[2]} int16, {sizes:.1f} MB each compressed, and their label maps")
    env = dict(os.environ, OMP_NUM_THREADS=str(core_count(args.cores)))
    pin = ["taskset", "-c", args.cores]
    sides = {"qvhost": pin + [os.path.join(args.build, "bin", "qvhost"), "run-pipeline", pipeline]}
    if args.baseline:
        sides["baseline qvhost"] = pin + [os.path.join(args.baseline, "bin", "qvhost"), "run-pipeline", pipeline]
    sides["nibabel"] = pin + ["/usr/bin/python3", "-c", NIBABEL_LOAD] + files
    for command in sides.values():  # warm-up: files in the page cache, libraries loaded
        timed(command, env)
    times = {name: [] for name in sides}
    peaks = {name: [] for name in sides}
    for _ in range(args.pairs):
        for name, command in sides.items():
            wall, peak = timed(command, env)
            times[name].append(wall)
            peaks[name].append(peak)
    print(f"{args.pairs} rounds on cores {args.cores} (OMP_NUM_THREADS={env['OMP_NUM_THREADS']}); medians:")
    for name in sides:
        print(f"  {name:16s} {statistics.median(times[name]):7.3f} s  peak {statistics.median(peaks[name]):7.0f} MiB")
    for name in sides:
        if name == "nibabel":
            continue
        ratios = [a / b for a, b in zip(times[name], times["nibabel"])]
        print(f"  {name} / nibabel: median {statistics.median(ratios):.3f} (min {min(ratios):.3f}, max {max(ratios):.3f}; goal <= 0.5)")
    if args.baseline:
        ratios = [a / b for a, b in zip(times["qvhost"], times["baseline qvhost"])]
        print(f"  qvhost / baseline qvhost: median {statistics.median(ratios):.3f}")


if __name__ == "__main__":
    main()
