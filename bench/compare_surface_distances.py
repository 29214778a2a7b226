"""SurfaceDistancesMetric (symmetric, no crop margin) on a 256^3 uint8 pair with 8 labels through `qvhost
run-algorithm ML.Metric` against the way a user computes surface distances with scipy: per label, the border is
the mask less its erosion, scipy.ndimage.distance_transform_edt with the spacing gives the distance to one border,
sampled at the other border's voxels, both ways. The target holds 8 ellipsoids of different sizes, the prediction
the same ones moved, resized and with a wavy surface; spacing 0.8 x 0.8 x 1.5. The definitions differ (ours samples
the other mask's signed distance at the vertices of the mask's surface mesh), so only the times are compared, with
the mean absolute distance of each side beside them. Our no-op run is the same command against an empty target
(no label to score). See qvhost_peers.py for how each side is timed.

    /usr/bin/python3 bench/compare_surface_distances.py --build build [--reps 5]
"""
import os
import re
import sys

import numpy as np
import scipy.ndimage as ndi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qvhost_peers as peers  # noqa: E402

SPACING = (0.8, 0.8, 1.5)  # x, y, z
LABELS = 8


def label_maps(n, rng):
    """Target and prediction, shaped (z, y, x)."""
    target = np.zeros((n, n, n), np.uint8)
    prediction = np.zeros_like(target)
    z, y, x = np.ogrid[:n, :n, :n]
    for label in range(1, LABELS + 1):
        centre = rng.uniform(0.25, 0.75, 3) * n
        radii = rng.uniform(0.06, 0.2, 3) * n
        target[((x - centre[0]) / radii[0]) ** 2 + ((y - centre[1]) / radii[1]) ** 2 +
               ((z - centre[2]) / radii[2]) ** 2 <= 1] = label
        moved = centre + rng.uniform(-3, 3, 3)
        resized = radii * rng.uniform(0.93, 1.07, 3)
        wave = 0.06 * np.sin(x / 7.0) * np.cos(y / 9.0) * np.sin(z / 5.0 + label)
        prediction[((x - moved[0]) / resized[0]) ** 2 + ((y - moved[1]) / resized[1]) ** 2 +
                   ((z - moved[2]) / resized[2]) ** 2 <= 1 + wave] = label
    return prediction, target


def scipy_surface_distances(prediction, target):
    """Mean absolute distance per label, both directions, as a user writes it with scipy."""
    sampling = SPACING[::-1]
    means = {}
    for label in range(1, int(target.max()) + 1):
        p, t = prediction == label, target == label
        if not p.any() or not t.any():
            continue
        p_border = p & ~ndi.binary_erosion(p)
        t_border = t & ~ndi.binary_erosion(t)
        to_t = ndi.distance_transform_edt(~t_border, sampling=sampling)[p_border]
        to_p = ndi.distance_transform_edt(~p_border, sampling=sampling)[t_border]
        means[label] = (to_t.mean() + to_p.mean()) / 2
    return means


args = peers.arguments(__doc__)
session = peers.Session(args)
n = args.size
prediction, target = label_maps(n, np.random.default_rng(0))
paths = {name: session.path(f"{name}.mha") for name in ("prediction", "target", "empty")}
peers.write_mha(paths["prediction"], prediction, SPACING)
peers.write_mha(paths["target"], target, SPACING)
peers.write_mha(paths["empty"], np.zeros_like(target), SPACING)

command = [session.qvhost, "--verbose", "run-algorithm", "ML.Metric", "--param", "metricName=SurfaceDistancesMetric",
           "--label", paths["prediction"], "--label"]
ours = session.paired_time(command + [paths["target"]], command + [paths["empty"]])
found = dict(re.findall(r"surface_error_abs_avg_(\d+): (\S+)", session.last.stderr))
theirs = peers.median_time(lambda: scipy_surface_distances(prediction, target), args.reps)
means = scipy_surface_distances(prediction, target)
figures = ", ".join(f"{label}: {float(found.get(str(label), 'nan')):.2f}/{means[label]:.2f}" for label in sorted(means))
session.report(f"surface distances, uint8 {n}^3 with {LABELS} labels", ours, "scipy erosion + distance_transform_edt",
               theirs, 0.5, f"mean absolute distance ours/scipy per label {figures}")
