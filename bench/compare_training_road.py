"""The segmentation user's road to training patches, and the .nii.gz writer, against another build of qvhost (the
head this one started from), side by side in one run.

(a) The training road: 8 CT-like volumes of 512 x 512 x 160 int16 (0.78 x 0.78 x 2 mm: air, a body of soft tissue
    and fat, lungs, liver, spine and ribs, smooth shapes with noise of 15 HU) with their uint8 label maps, both as
    .nii.gz written by nibabel, read through a data list; resampled to 1.5 mm, clipped to -1000..1000 HU and scaled
    to 0..1, cropped to the body (the label map's foreground), 4 patches of 96^3 each cut around labels, then random
    flips, quarter turns, a rotation and a scaling: `qvhost run-pipeline` of the pipeline file written here, on 1, 2,
    4 and 8 cores. The data list read alone (a pipeline of the reader and nothing else) is timed beside it.
(b) The writer: `qvhost convert ct.nii ct.nii.gz` of one of the volumes: time and the file's size.

Each road runs as pairs, the two builds one after the other, the first of the pair alternating; each side is pinned
to the same cores with taskset and OMP_NUM_THREADS set to their number. Printed: the median time of each side, the
median of the pairs' ratios (this build over the other), each side's largest peak resident memory and, for (b), the
sizes and nibabel's own .nii.gz of the same volume (level 1) for scale. After the runs of the training road: each
side's scaling (its median time on four cores over one, on eight over four), and whether the items that each side
writes (`--out`) on every core count are the same files, bit for bit. The goals: (a) <= 0.6 on four cores, four
cores at least 2x faster than one (a ratio <= 0.5), eight cores at most 0.8x as long as four, the same items for
any number of cores, and a peak memory no higher than the other build's; (b) a time ratio <= 1 and sizes within 2 %.

The files are generated here (numpy, nibabel: Debian's python3-nibabel), under --workdir (default: a new folder
under /tmp, removed at the end). Run by hand, never as a test:
    /usr/bin/python3 bench/compare_training_road.py --baseline OTHER/build/bin/qvhost [--build build]
        [--cores 7-14] [--pairs 5] [--threads 1,2,4,8]
"""
import argparse
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

try:
    import nibabel as nib
except ImportError:
    sys.exit("the comparison needs nibabel: apt-get install python3-nibabel, and run it with /usr/bin/python3")

PIPELINE = """data:
  loaders_configuration:
    - datalist:
        path: list.txt
    - preprocess:
        operation_sequence:
          - MarkAsTarget: {apply_to: [label]}
          - SetLabelModality: {}
          - Resample: {resolution: [1.5, 1.5, 1.5]}
          - Clip: {min: -1000, max: 1000}
          - MakeFloat: {}
          - AdjustShiftScale: {shift: [1000], scale: [2000]}
          - CropAroundLabelMap: {label_values: [1, 2, 3, 4], reorder: false, margin: 2}
    - repeat: {num_epoch_repetitions: 0, num_item_repetitions: 4}
    - sample:
        sampler_set:
          - LabelROISampler: {roi_size: [96, 96, 96], labels_values: [2, 3, 4]}
    - preprocess:
        operation_sequence:
          - RandomAxisFlip: {axes: [x, y, z]}
          - RandomAxisRotation: {axes: [z]}
          - RandomRotation: {angles_range: [10, 10, 10]}
          - RandomScaling: {scales_range: [0.1, 0.1, 0.1]}
"""

READ_ONLY = """data:
  loaders_configuration:
    - datalist:
        path: list.txt
"""


def ct_volume(seed, shape=(512, 512, 160), spacing=(0.78125, 0.78125, 2.0)):
    """A CT-like int16 volume and its label map (1 body, 2 lungs, 3 liver, 4 bone), slice by slice."""
    rng = np.random.default_rng(seed)
    nx, ny, nz = shape
    x = (np.arange(nx, dtype=np.float32) - nx / 2)[:, None]
    y = (np.arange(ny, dtype=np.float32) - ny / 2)[None, :]
    vol = np.empty(shape, np.int16)
    lab = np.empty(shape, np.uint8)
    a, b = 190 + rng.uniform(-15, 15), 140 + rng.uniform(-15, 15)
    for k in range(nz):
        t = k / nz
        bb = b * (1 + 0.12 * np.sin(2 * np.pi * t + seed))
        r = (x / a) ** 2 + ((y - 10) / bb) ** 2
        body = r < 1
        hu = np.full((nx, ny), -1000.0, np.float32)
        hu[body] = 30
        hu[body & (r > 0.78)] = -90
        half = 80 * (0.6 + 0.4 * t)
        lungs = body & ((((x - 75) / 55) ** 2 + ((y + 5) / half) ** 2 < 1) | (((x + 75) / 55) ** 2 + ((y + 5) / half) ** 2 < 1))
        hu[lungs] = -830
        liver = body & ~lungs & (((x + 60) / 70) ** 2 + ((y - 30) / 55) ** 2 < 1) & (t < 0.55)
        hu[liver] = 60
        bone = ((x / 18) ** 2 + ((y - bb + 35) / 18) ** 2 < 1) | (
            body & (r > 0.70) & (r < 0.74) & (np.cos(np.arctan2(y - 10, x) * 12 + t * 8) > 0.3))
        hu[bone] = 600
        hu += rng.normal(0, 15, (nx, ny)).astype(np.float32)
        hu[x ** 2 + y ** 2 > 250.0 ** 2] = -1024
        vol[:, :, k] = np.clip(np.rint(hu), -1024, 3071).astype(np.int16)
        l = body.astype(np.uint8)
        l[lungs] = 2
        l[liver] = 3
        l[bone & body] = 4
        lab[:, :, k] = l
    return vol, lab, np.diag(list(spacing) + [1.0])


def generate(folder, volumes):
    rows = ["#image\tlabel"]
    for i in range(volumes):
        image, label = os.path.join(folder, f"ct{i}.nii.gz"), os.path.join(folder, f"label{i}.nii.gz")
        if not (os.path.exists(image) and os.path.exists(label)):
            vol, lab, affine = ct_volume(i)
            nib.save(nib.Nifti1Image(vol, affine), image)
            nib.save(nib.Nifti1Image(lab, affine), label)
            if i == 0:
                nib.save(nib.Nifti1Image(vol, affine), os.path.join(folder, "ct.nii"))
        rows.append(f"ct{i}.nii.gz\tlabel{i}.nii.gz")
    with open(os.path.join(folder, "list.txt"), "w") as f:
        f.write("\n".join(rows) + "\n")
    for name, text in (("road.yaml", PIPELINE), ("read.yaml", READ_ONLY)):
        with open(os.path.join(folder, name), "w") as f:
            f.write(text)


def cpus(spec):
    out = []
    for part in spec.split(","):
        lo, _, hi = part.partition("-")
        out += list(range(int(lo), int(hi or lo) + 1))
    return out


def timed(command, cores, cwd):
    """The wall time, the standard output and the peak resident memory (bytes) of the command on the cores."""
    env = dict(os.environ, OMP_NUM_THREADS=str(len(cores)))
    start = time.perf_counter()
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        child = subprocess.Popen(["taskset", "-c", ",".join(map(str, cores))] + command, cwd=cwd, env=env,
                                 stdout=out, stderr=err)
        # taskset execs the command, so the child's usage is the command's own.
        _, status, usage = os.wait4(child.pid, 0)
        elapsed = time.perf_counter() - start
        child.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        stdout, stderr = out.read().decode(), err.read().decode(errors="replace")
    if child.returncode != 0:
        sys.exit(f"{' '.join(command)} failed ({child.returncode}):\n{stderr[-2000:]}")
    return elapsed, stdout, usage.ru_maxrss * 1024


def item_digests(folder):
    """The SHA-256 of every item file a run wrote, by name."""
    return {name: hashlib.sha256(open(os.path.join(folder, name), "rb").read()).hexdigest()
            for name in sorted(os.listdir(folder))}


def pairs(sides, make_command, cores, cwd, count, after=None):
    """Runs each side `count` times in pairs, alternating which goes first; returns the times and ratios."""
    times = {name: [] for name, _ in sides}
    ratios, extra = [], {name: [] for name, _ in sides}
    outputs, peaks = {}, {name: 0 for name, _ in sides}
    for p in range(count):
        order = sides if p % 2 == 0 else list(reversed(sides))
        pair = {}
        for name, qvhost in order:
            pair[name], outputs[name], peak = timed(make_command(name, qvhost), cores, cwd)
            peaks[name] = max(peaks[name], peak)
            if after:
                extra[name].append(after(name))
            times[name].append(pair[name])
        ratios.append(pair[sides[0][0]] / pair[sides[1][0]])
    return times, ratios, extra, outputs, peaks


def report(title, times, ratios, sides, peaks):
    new, old = sides[0][0], sides[1][0]
    print(f"{title:<34} {new} {statistics.median(times[new]):7.2f} s   {old} {statistics.median(times[old]):7.2f} s   "
          f"ratio {statistics.median(ratios):.3f} (pairs {', '.join(f'{r:.2f}' for r in ratios)})   "
          f"peak memory {new} {peaks[new] / 2**20:.0f} MiB, {old} {peaks[old] / 2**20:.0f} MiB "
          f"({peaks[new] / peaks[old]:.3f})", flush=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build", help="this build's folder, holding bin/qvhost")
    ap.add_argument("--baseline", required=True, help="the other build's qvhost")
    ap.add_argument("--cores", default="7-14", help="processors to take the cores from (taskset's list), 8 or more")
    ap.add_argument("--threads", default="1,2,4,8", help="core counts the training road runs on")
    ap.add_argument("--pairs", type=int, default=5)
    ap.add_argument("--workdir", default=None, help="folder of the generated files (kept); default a new one, removed")
    ap.add_argument("--roads", default="read,road,write", help="subset of read, road, write")
    args = ap.parse_args()

    sides = [("new", os.path.abspath(os.path.join(args.build, "bin", "qvhost"))), ("old", os.path.abspath(args.baseline))]
    for _, q in sides:
        if not os.access(q, os.X_OK):
            sys.exit(f"no qvhost at {q}")
    folder = args.workdir or tempfile.mkdtemp(prefix="training-road-")
    os.makedirs(folder, exist_ok=True)
    try:
        start = time.perf_counter()
        generate(folder, 8)
        print(f"data in {folder} ({time.perf_counter() - start:.0f} s to generate)", flush=True)
        pool = cpus(args.cores)
        roads = args.roads.split(",")
        counts = [int(t) for t in args.threads.split(",")]
        medians = {name: {} for name, _ in sides}
        for n in counts:
            cores = pool[:n]
            if len(cores) < n:
                sys.exit(f"--cores {args.cores} has fewer than {n} processors")
            for road in ("read", "road"):
                if road not in roads:
                    continue
                command = lambda name, q, road=road: [q, "run-pipeline", f"{road}.yaml", "--seed", "1"]
                times, ratios, _, outputs, peaks = pairs(sides, command, cores, folder, args.pairs)
                if outputs["new"] != outputs["old"]:
                    sys.exit(f"the two builds describe different items on the {road} road:\n{outputs['new']}\n"
                             f"{outputs['old']}")
                report(f"{'data list alone' if road == 'read' else 'training road'}, {n} core{'s' * (n > 1)}",
                       times, ratios, sides, peaks)
                if road == "road":
                    for name, _ in sides:
                        medians[name][n] = statistics.median(times[name])
        if "road" in roads:
            for name, _ in sides:
                m = medians[name]
                scaling = [f"{b} cores over {a}: {m[b] / m[a]:.3f}" for a, b in ((1, 4), (4, 8)) if a in m and b in m]
                if scaling:
                    print(f"{'scaling of the training road, ' + name:<34} {'   '.join(scaling)}", flush=True)
            # The items themselves, once per core count and side: the same files whatever the number of threads.
            digests = {}
            for n in counts:
                for name, q in sides:
                    out = os.path.join(folder, f"items_{name}_{n}")
                    shutil.rmtree(out, ignore_errors=True)
                    timed([q, "run-pipeline", "road.yaml", "--seed", "1", "--out", out], pool[:n], folder)
                    digests[(name, n)] = item_digests(out)
                    shutil.rmtree(out)
            for name, _ in sides:
                same = all(digests[(name, n)] == digests[(name, counts[0])] for n in counts)
                print(f"{'items of ' + name + ' on ' + args.threads + ' cores':<34} "
                      f"{'the same files' if same else 'DIFFERENT files'}", flush=True)
            print(f"{'items of new and old':<34} "
                  f"{'the same files' if digests[('new', counts[0])] == digests[('old', counts[0])] else 'DIFFERENT files'}",
                  flush=True)
        if "write" in roads:
            cores = pool[:4]
            out = lambda name: os.path.join(folder, f"written_{name}.nii.gz")
            def command(name, q):
                if os.path.exists(out(name)):
                    os.remove(out(name))
                return [q, "convert", "ct.nii", out(name)]
            times, ratios, sizes, _, peaks = pairs(sides, command, cores, folder, args.pairs,
                                                   after=lambda name: os.path.getsize(out(name)))
            report("convert .nii -> .nii.gz, 4 cores", times, ratios, sides, peaks)
            raw = os.path.getsize(os.path.join(folder, "ct.nii"))
            nibabel = os.path.getsize(os.path.join(folder, "ct0.nii.gz"))
            new, old = sizes["new"][-1], sizes["old"][-1]
            print(f"{'sizes of ct.nii (' + str(raw) + ' bytes)':<34} new {new} ({new / raw:.4f})   old {old} "
                  f"({old / raw:.4f})   new/old {new / old:.4f}   nibabel's {nibabel} ({nibabel / raw:.4f})")
            for name in ("new", "old"):
                back = np.asanyarray(nib.load(out(name)).dataobj)
                if not np.array_equal(back, np.asanyarray(nib.load(os.path.join(folder, "ct.nii")).dataobj)):
                    sys.exit(f"nibabel reads other values from {out(name)}")
    finally:
        if not args.workdir:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
