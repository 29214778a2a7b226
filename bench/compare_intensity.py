"""Clip on a 256^3 uint8 volume against numpy.clip, and NormalizePercentile (2 % to 98 %) on a 256^3 float volume
against numpy.percentile with the rescale, both on the CPU through qvhost. Clip's outputs must be equal; the
percentiles differ by definition (ours: the value of rank floor(q n), numpy's: interpolated), so only the times
are compared. See qvhost_peers.py for how each side is timed.

    /usr/bin/python3 bench/compare_intensity.py --build build [--reps 9]
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qvhost_peers as peers  # noqa: E402


def normalize_percentile(vol):
    lo, hi = np.percentile(vol, [2, 98])
    return ((vol - lo) / (hi - lo)).astype(np.float32)


args = peers.arguments(__doc__)
session = peers.Session(args)
rng = np.random.default_rng(0)
n = args.size

grey = rng.integers(0, 256, (n, n, n), dtype=np.uint8)
path = session.path("grey.mha")
peers.write_mha(path, grey)
ours, out = session.operation_time("clip", "Clip", {"min": 20, "max": 200, "device": "ForceCPU"}, path)
theirs = peers.median_time(lambda: np.clip(grey, 20, 200), args.reps)
same = np.array_equal(peers.read_mha(out), np.clip(grey, 20, 200))
session.report(f"Clip uint8 {n}^3", ours, "numpy.clip", theirs, 2.0, "outputs equal" if same else "OUTPUTS DIFFER")

values = rng.standard_normal((n, n, n), dtype=np.float32)
path = session.path("float.mha")
peers.write_mha(path, values)
ours, _ = session.operation_time("percentile", "NormalizePercentile",
                                 {"min_percentile": 0.02, "max_percentile": 0.98, "device": "ForceCPU"}, path)
theirs = peers.median_time(lambda: normalize_percentile(values), args.reps)
session.report(f"NormalizePercentile float 2-98 % {n}^3", ours, "numpy.percentile + rescale", theirs, 1.0)
