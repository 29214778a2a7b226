"""MorphologicalFilter (dilation, radius 1, L1 distance) on a 256^3 uint8 volume through qvhost against
scipy.ndimage.grey_dilation with the same cross-shaped footprint, on a binary mask and on grey values; the
outputs must be equal. See qvhost_peers.py for how each side is timed.

    /usr/bin/python3 bench/compare_morphology.py --build build [--reps 9]
"""
import os
import sys

import numpy as np
import scipy.ndimage as ndi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qvhost_peers as peers  # noqa: E402

args = peers.arguments(__doc__)
session = peers.Session(args)
rng = np.random.default_rng(0)
n = args.size
volumes = {
    "mask": (rng.random((n, n, n)) < 0.5).astype(np.uint8),
    "grey": rng.integers(0, 256, (n, n, n), dtype=np.uint8),
}
footprint = ndi.generate_binary_structure(3, 1)
for name, vol in volumes.items():
    path = session.path(f"{name}.mha")
    peers.write_mha(path, vol)
    # The filter works on label maps: the volume is read as a target.
    ours, out = session.operation_time(f"dilation_{name}", "MorphologicalFilter",
                                       {"mode": "dilation", "op_size": 1, "use_l1_distance": "true",
                                        "device": "ForceCPU"}, path,
                                       field="label", target=True)
    theirs = peers.median_time(lambda: ndi.grey_dilation(vol, footprint=footprint), args.reps)
    same = np.array_equal(peers.read_mha(out), ndi.grey_dilation(vol, footprint=footprint))
    session.report(f"dilation L1 radius 1, uint8 {name} {n}^3", ours, "scipy grey_dilation", theirs, 1.0,
                 "outputs equal" if same else "OUTPUTS DIFFER")
