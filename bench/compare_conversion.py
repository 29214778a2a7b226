"""The user's first road, side by side with the field's own tools: a CT series of 200 slices of 512 x 512 (unsigned,
12 bits stored in 16, RescaleIntercept -1024, 102 MB) converted by `qvhost convert` to .nii and .nii.gz against
dcm2niix (with pigz for .nii.gz) followed by a `sync` of the files and the folder it wrote (ours are durable when
convert returns, dcm2niix's are not), and the int16 NIfTI that dcm2niix writes of it (scl_inter -1024, 100 MB)
converted to NIfTI, MetaImage, NRRD and .qvx, plain and compressed, against nibabel's load and save of the same file
(the stored int16 with its scaling, as nibabel keeps them); then a pipeline that reads the series through a data
list, against the volume it holds.

Before anything is timed the values are checked: ours equal dcm2niix's in the world (both files read with nibabel,
scaling applied, turned to the same axes), the series is written in 16 bits, and each NIfTI road reads back to the
values it was given. Each side runs in turn, pinned to the same cores (--cores), with OMP_NUM_THREADS set to their
number; the minimum of the runs of each side and its peak memory (the largest process of the run) are printed with
their ratios. The goals: time ratios of minima <= 1.0; the series' peak memory <= 1.5 x dcm2niix's; a NIfTI road's
peak beyond an idle qvhost <= 1.2 x the larger of its input and output.

The series is generated here with pydicom (no network). Missing tools (dcm2niix, pigz, pydicom, nibabel, numpy) are
installed with apt-get when run as root, and named otherwise. Run by hand, never as a test:
    /usr/bin/python3 bench/compare_conversion.py --build build [--cores 8-11] [--runs 5] [--workdir DIR]
        [--baseline OTHER/build/bin/qvhost]
"""
import argparse
import atexit
import os
import shutil
import subprocess
import sys
import tempfile
import time

TOOLS = {"dcm2niix": "dcm2niix", "pigz": "pigz"}
MODULES = {"pydicom": "python3-pydicom", "nibabel": "python3-nibabel", "numpy": "python3-numpy"}


def ensure_tools():
    missing = [pkg for tool, pkg in TOOLS.items() if shutil.which(tool) is None]
    for module, pkg in MODULES.items():
        try:
            __import__(module)
        except ImportError:
            missing.append(pkg)
    if not missing:
        return
    if os.geteuid() != 0:
        sys.exit("the comparison needs the Debian packages " + " ".join(missing) +
                 ": install them (apt-get install " + " ".join(missing) + ") and run it again")
    print("installing " + " ".join(missing), flush=True)
    subprocess.run(["apt-get", "install", "-y", "-qq", "--no-install-recommends"] + missing, check=True,
                   env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
    os.execv(sys.executable, [sys.executable] + sys.argv)


def arguments():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.environ.get("BUILD", "build"), help="build folder holding bin/qvhost")
    ap.add_argument("--cores", default="8-11", help="processors both sides are pinned to (taskset's list)")
    ap.add_argument("--runs", type=int, default=5, help="runs of each side; minima are compared")
    ap.add_argument("--workdir", default=None,
                    help="folder of the files, on the disk the outputs are to be durable on (default: a new one under "
                         "the build folder, removed at the end)")
    ap.add_argument("--roads", default="all", help="comma-separated subset: series, nifti, pipeline")
    ap.add_argument("--baseline", default=None,
                    help="another build's qvhost: the series road is also timed against it, and its .nii must hold "
                         "the same bytes")
    return ap.parse_args()


def core_count(cores):
    n = 0
    for part in cores.split(","):
        a, _, b = part.partition("-")
        n += int(b) - int(a) + 1 if b else 1
    return n


def write_series(folder):
    """200 CT slices of 512 x 512, stored unsigned in 12 of 16 bits, HU = stored - 1024: air, a body, a moving bone,
    noise. Deterministic."""
    import numpy as np
    import pydicom
    from pydicom.dataset import Dataset, FileMetaDataset
    from pydicom.uid import ExplicitVRLittleEndian, CTImageStorage

    os.makedirs(folder, exist_ok=True)
    rows = cols = 512
    rng = np.random.default_rng(1)
    y, x = np.mgrid[0:rows, 0:cols]
    body = ((x - 256) / 200.0) ** 2 + ((y - 256) / 150.0) ** 2 <= 1
    uid = "1.2.826.0.1.3680043.8.498.96"
    for k in range(200):
        hu = np.full((rows, cols), -1000.0)
        hu[body] = 40
        hu[((x - 256 - 30 * np.sin(k / 20)) / 30.0) ** 2 + ((y - 300) / 25.0) ** 2 <= 1] = 900
        hu += rng.normal(0, 12, (rows, cols))
        stored = np.clip(np.round(hu + 1024), 0, 4095).astype(np.uint16)
        meta = FileMetaDataset()
        meta.MediaStorageSOPClassUID = CTImageStorage
        meta.MediaStorageSOPInstanceUID = f"{uid}.3.{k + 1}"
        meta.TransferSyntaxUID = ExplicitVRLittleEndian
        ds = Dataset()
        ds.file_meta = meta
        ds.is_little_endian, ds.is_implicit_VR = True, False
        ds.SOPClassUID, ds.SOPInstanceUID = CTImageStorage, meta.MediaStorageSOPInstanceUID
        ds.StudyInstanceUID, ds.SeriesInstanceUID, ds.FrameOfReferenceUID = f"{uid}.1", f"{uid}.2", f"{uid}.4"
        ds.Modality, ds.PatientName, ds.PatientID = "CT", "Phantom^CT", "0"
        ds.SeriesNumber, ds.InstanceNumber = 1, k + 1
        ds.ImagePositionPatient = [-250.0, -250.0, -300.0 + 1.25 * k]
        ds.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
        ds.PixelSpacing, ds.SliceThickness = [0.9765625, 0.9765625], 1.25
        ds.Rows, ds.Columns = rows, cols
        ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
        ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 12, 11, 0
        ds.RescaleIntercept, ds.RescaleSlope, ds.RescaleType = -1024, 1, "HU"
        ds.PixelData = stored.tobytes()
        pydicom.dcmwrite(os.path.join(folder, f"slice{k:03d}.dcm"), ds, write_like_original=False)


def write_idle_probe(path):
    """An image of one voxel, whose conversion measures the idle process."""
    with open(path, "wb") as f:
        f.write(b"ObjectType = Image\nNDims = 3\nBinaryData = True\nBinaryDataByteOrderMSB = False\n"
                b"CompressedData = False\nDimSize = 1 1 1\nElementType = MET_UCHAR\nElementDataFile = LOCAL\n\0")


def world_values(path):
    """The values of a NIfTI file as a reader in the world sees them: scaled, on the closest canonical axes."""
    import nibabel as nib
    import numpy as np
    img = nib.as_closest_canonical(nib.load(path))
    return np.asanyarray(img.dataobj).astype(np.float64), img.affine


def stored_type(path):
    import nibabel as nib
    return nib.load(path).header.get_data_dtype()


class Runner:
    """Runs a command pinned to the cores: its wall time, measured from outside, and its peak memory, that of the
    largest process among it and those it waited for, as GNU time reports it (a child forked from this Python process
    would count the pages it shares with it)."""

    def __init__(self, args):
        self.cores = args.cores
        self.env = dict(os.environ, OMP_NUM_THREADS=str(core_count(args.cores)), OMP_WAIT_POLICY="passive")

    def run(self, cmd, setup=None):
        if setup:
            setup()
        with tempfile.TemporaryFile() as out, tempfile.NamedTemporaryFile(mode="r", suffix=".peak") as peak:
            start = time.perf_counter()
            status = subprocess.call(["/usr/bin/time", "-f", "%M", "-o", peak.name, "taskset", "-c", self.cores] + cmd,
                                     env=self.env, stdout=out, stderr=out)
            wall = time.perf_counter() - start
            if status != 0:
                out.seek(0)
                sys.exit(f"failed ({status}): {' '.join(cmd)}\n{out.read().decode()[-3000:]}")
            return wall, int(peak.read().split()[-1]) / 1024.0


def side_by_side(runner, ours, theirs, runs, setup_ours=None, setup_theirs=None):
    """Minima of alternating runs and the peak memory of each side (its largest)."""
    results_ours, results_theirs = [], []
    runner.run(ours, setup_ours)  # warm-up: the files in the page cache, the libraries loaded
    runner.run(theirs, setup_theirs)
    for _ in range(runs):
        results_ours.append(runner.run(ours, setup_ours))
        results_theirs.append(runner.run(theirs, setup_theirs))
    return (min(t for t, _ in results_ours), min(t for t, _ in results_theirs), max(m for _, m in results_ours),
            max(m for _, m in results_theirs))


def main():
    ensure_tools()
    import numpy as np

    args = arguments()
    qvhost = os.path.abspath(os.path.join(args.build, "bin", "qvhost"))
    if not os.access(qvhost, os.X_OK):
        sys.exit(f"no qvhost under {args.build}/bin: build it first (cmake --build {args.build} --target qvhost)")
    if args.workdir:
        work = os.path.abspath(args.workdir)
        os.makedirs(work, exist_ok=True)
    else:
        work = tempfile.mkdtemp(prefix="qv_conversion.", dir=os.path.abspath(args.build))
        atexit.register(shutil.rmtree, work, True)
    roads = set(args.roads.split(",")) if args.roads != "all" else {"series", "nifti", "pipeline"}
    runner = Runner(args)
    print(f"cores {args.cores} (OMP_NUM_THREADS={core_count(args.cores)}), {args.runs} runs of each side, minima; "
          f"files in {work}", flush=True)

    series = os.path.join(work, "series")
    if not os.path.isdir(series) or len(os.listdir(series)) != 200:
        write_series(series)
    peer_dir = os.path.join(work, "dcm2niix")
    os.makedirs(peer_dir, exist_ok=True)

    def dcm2niix(compressed):
        name = "ct_gz" if compressed else "ct"
        out = os.path.join(peer_dir, name + (".nii.gz" if compressed else ".nii"))
        cmd = f"dcm2niix -z {'y' if compressed else 'n'} -o '{peer_dir}' -f {name} '{series}' >/dev/null && " \
              f"sync '{out}' '{os.path.join(peer_dir, name + '.json')}' '{peer_dir}'"
        return ["sh", "-c", cmd], out

    def clear(*paths):
        def remove():
            for p in paths:
                if os.path.exists(p):
                    os.remove(p)
        return remove

    reference = os.path.join(peer_dir, "ct.nii")
    runner.run(dcm2niix(False)[0], clear(reference))

    # ---- values first
    check = os.path.join(work, "check.nii")
    runner.run([qvhost, "convert", series, check], clear(check))
    if stored_type(check).itemsize != 2:
        sys.exit(f"the series was written as {stored_type(check)}, not in 16 bits")
    (ours_values, ours_affine), (ref_values, ref_affine) = world_values(check), world_values(reference)
    same = np.array_equal(ours_values, ref_values) and np.allclose(ours_affine, ref_affine, atol=1e-4)
    del ours_values, ref_values
    if not same:
        sys.exit("the values of our .nii differ from dcm2niix's in the world")
    print(f"series -> .nii: values equal dcm2niix's in the world; written as {stored_type(check)}", flush=True)

    def report(road, ours, peer_name, theirs, memory_note):
        t_ours, t_theirs, m_ours, m_theirs = ours
        print(f"{road}: ours {t_ours:.3f} s, {m_ours:.0f} MiB; {peer_name} {t_theirs:.3f} s, {m_theirs:.0f} MiB; "
              f"time ratio {t_ours / t_theirs:.2f} (goal <= 1.0); {memory_note(m_ours, m_theirs)}", flush=True)

    if "series" in roads:
        for compressed in (False, True):
            out = os.path.join(work, "series" + (".nii.gz" if compressed else ".nii"))
            peer, peer_out = dcm2niix(compressed)
            result = side_by_side(runner, [qvhost, "convert", series, out], peer, args.runs, clear(out),
                                  clear(peer_out))
            report(f"series -> {'.nii.gz' if compressed else '.nii'}", result,
                   "dcm2niix" + (" (pigz)" if compressed else "") + " + sync", None,
                   lambda a, b: f"memory ratio {a / b:.2f} (goal <= 1.5)")
            if compressed:
                size, peer_size = os.path.getsize(out), os.path.getsize(peer_out)
                print(f"  .nii.gz sizes: ours {size / 1e6:.1f} MB, dcm2niix's {peer_size / 1e6:.1f} MB", flush=True)
                continue
            # The floor: the series' bytes read and made durable in one file, with no DICOM read at all.
            floor_out = os.path.join(work, "floor.bin")
            floor = ["sh", "-c", f"cat '{series}'/* > '{floor_out}' && sync '{floor_out}' '{work}'"]
            result = side_by_side(runner, [qvhost, "convert", series, out], floor, args.runs, clear(out),
                                  clear(floor_out))
            print(f"series -> .nii: ours {result[0]:.3f} s; the floor (cat + sync) {result[1]:.3f} s; "
                  f"ratio {result[0] / result[1]:.2f} (goal <= 1.2)", flush=True)
            if args.baseline:
                base_out = os.path.join(work, "baseline.nii")
                result = side_by_side(runner, [qvhost, "convert", series, out],
                                      [os.path.abspath(args.baseline), "convert", series, base_out], args.runs,
                                      clear(out), clear(base_out))
                with open(out, "rb") as a, open(base_out, "rb") as b:
                    if a.read() != b.read():
                        sys.exit("series -> .nii: the bytes differ from those the baseline writes")
                print(f"series -> .nii: ours {result[0]:.3f} s, {result[2]:.0f} MiB; the baseline {result[1]:.3f} s, "
                      f"{result[3]:.0f} MiB; time ratio {result[0] / result[1]:.2f}, memory ratio "
                      f"{result[2] / result[3]:.2f}; the same bytes", flush=True)

    if "nifti" in roads:
        source = reference  # int16, scl_slope 1, scl_inter -1024, as dcm2niix writes it
        source_bytes = os.path.getsize(source)
        idle_probe = os.path.join(work, "idle.mha")
        write_idle_probe(idle_probe)
        idle_out = os.path.join(work, "idle_out.mha")
        idle = runner.run([qvhost, "convert", idle_probe, idle_out], clear(idle_out))[1]
        print(f"an idle qvhost (convert of one voxel) peaks at {idle:.0f} MiB", flush=True)
        nib_out = {}
        for ext in ("nii", "nii.gz"):
            nib_out[ext] = os.path.join(work, "nibabel." + ext)
        # nibabel's load and save that keeps the stored int16 and the scaling (its plain nib.save(nib.load(...)) makes
        # float64 values of the scaled file and scales them back, several times slower and larger).
        nib_script = ("import sys, nibabel as nib\n"
                      "img = nib.load(sys.argv[1])\n"
                      "out = nib.Nifti1Image(img.dataobj.get_unscaled(), img.affine, img.header)\n"
                      "out.header.set_slope_inter(img.dataobj.slope, img.dataobj.inter)\n"
                      "nib.save(out, sys.argv[2])\n")
        roads_nifti = [("nii", False), ("nii.gz", False), ("mha", False), ("mha", True), ("mhd", False),
                       ("nrrd", False), ("nrrd", True), ("nhdr", False), ("qvx", False), ("qvx", True)]
        for ext, compress in roads_nifti:
            out = os.path.join(work, "from_nifti." + ext)
            peer_ext = "nii.gz" if compress or ext == "nii.gz" else "nii"
            ours = [qvhost, "convert"] + (["--compress"] if compress else []) + [source, out]
            theirs = [sys.executable, "-c", nib_script, source, nib_out[peer_ext]]
            companions = [out[: -len(ext)] + s for s in ("raw", "zraw", "raw.gz")]
            result = side_by_side(runner, ours, theirs, args.runs, clear(out, *companions), clear(nib_out[peer_ext]))
            written = sum(os.path.getsize(p) for p in [out] + companions if os.path.exists(p))
            largest = max(source_bytes, written)

            def memory(a, b, written=written, largest=largest):
                return (f"beyond idle {a - idle:.0f} MiB = {(a - idle) * 2 ** 20 / largest:.2f} x the larger of input "
                        f"and output ({largest / 1e6:.0f} MB; goal <= 1.2)")
            # The values written read back as those read, through our own reader where nibabel reads no such file.
            readable = out
            if not ext.startswith("nii"):
                readable = os.path.join(work, "back.nii")
                runner.run([qvhost, "convert", out, readable], clear(readable))
            if not np.array_equal(world_values(readable)[0], world_values(source)[0]):
                sys.exit(f"NIfTI -> .{ext}: the values written differ from those read")
            label = f"int16 .nii (scl_inter -1024) -> .{ext}{' --compress' if compress else ''}"
            if ext.startswith("nii"):
                label += f", written as {stored_type(out)}"
            report(label, result, f"nibabel load+save .{peer_ext}", None, memory)

    if "pipeline" in roads:
        # Four rows of the series read through a data list, each written as a native file: the items pass one by one,
        # so the pipeline holds about one volume beyond the idle process, not four, nor the files' DICOM data.
        datalist = os.path.join(work, "series_list.txt")
        with open(datalist, "w") as f:
            f.write("#image\n" + "".join(series + "\n" for _ in range(4)))
        pipeline = os.path.join(work, "pipeline.yaml")
        with open(pipeline, "w") as f:
            f.write(f"data:\n  loaders_configuration:\n    - datalist:\n        path: {datalist}\n")
        out = os.path.join(work, "pipeline_out")

        def fresh():
            shutil.rmtree(out, ignore_errors=True)
        idle_probe = os.path.join(work, "idle.mha")
        if not os.path.exists(idle_probe):
            write_idle_probe(idle_probe)
        idle = runner.run([qvhost, "convert", idle_probe, os.path.join(work, "idle_out.mha")])[1]
        wall, peak = runner.run([qvhost, "run-pipeline", pipeline, "--out", out], fresh)
        volume = 512 * 512 * 200 * 2 / 2 ** 20
        print(f"pipeline of 4 items of the series -> .qvx: {wall:.2f} s, peak {peak:.0f} MiB, {peak - idle:.0f} MiB beyond an "
              f"idle qvhost = {(peak - idle) / volume:.2f} volumes of {volume:.0f} MiB (goal: about 1 per item in flight)",
              flush=True)

if __name__ == "__main__":
    main()
