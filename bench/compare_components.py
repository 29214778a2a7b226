"""KeepLargestComponent on 256^3 uint8 noise masks with many components (voxels set with probability 0.2 and
0.3, plus a ball of radius 40 in the first) through qvhost against scipy.ndimage.label (faces connect, as in
ours) with the selection of the largest label; the outputs must be equal. See qvhost_peers.py for how each side
is timed.

    /usr/bin/python3 bench/compare_components.py --build build [--reps 9]
"""
import os
import sys

import numpy as np
import scipy.ndimage as ndi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qvhost_peers as peers  # noqa: E402


def keep_largest(vol):
    labels, count = ndi.label(vol)
    if count == 0:
        return np.zeros_like(vol)
    sizes = np.bincount(labels.ravel())
    sizes[0] = 0
    return np.where(labels == np.argmax(sizes), vol, 0).astype(vol.dtype)


args = peers.arguments(__doc__)
session = peers.Session(args)
rng = np.random.default_rng(0)
n = args.size
z, y, x = np.ogrid[:n, :n, :n]
ball = (x - n // 2) ** 2 + (y - n // 2) ** 2 + (z - n // 2) ** 2 < (40 * n // 256) ** 2
for name, vol in (("noise 0.2 + ball", ((rng.random((n, n, n)) < 0.2) | ball).astype(np.uint8)),
                  ("noise 0.3", (rng.random((n, n, n)) < 0.3).astype(np.uint8))):
    path = session.path("mask.mha")
    peers.write_mha(path, vol)
    components = ndi.label(vol)[1]
    ours, out = session.operation_time("largest", "KeepLargestComponent",
                                       {"max_number_components": 1, "device": "ForceCPU"}, path)
    theirs = peers.median_time(lambda: keep_largest(vol), args.reps)
    same = np.array_equal(peers.read_mha(out), keep_largest(vol))
    session.report(f"largest component, uint8 {name} ({components} components) {n}^3", ours,
                 "scipy label + selection", theirs, 0.5, "outputs equal" if same else "OUTPUTS DIFFER")
