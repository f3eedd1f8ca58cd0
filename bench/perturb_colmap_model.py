#!/usr/bin/env python3
"""Perturbs the poses of a COLMAP text model: every camera turned by ANGLE degrees about a
random axis and its centre moved by SHIFT model units in a random direction (seeded), the
cameras, 2D points and 3D points kept. Used by bench/tie_points_table.sh.

  perturb_colmap_model.py IN_DIR OUT_DIR ANGLE SHIFT [SEED]
"""
import math
import os
import random
import shutil
import sys


def qmul(a, b):
    aw, ax, ay, az = a
    bw, bx, by, bz = b
    return (aw * bw - ax * bx - ay * by - az * bz, aw * bx + ax * bw + ay * bz - az * by,
            aw * by - ax * bz + ay * bw + az * bx, aw * bz + ax * by - ay * bx + az * bw)


def rotate(q, v):
    w, x, y, z = qmul(qmul(q, (0.0, *v)), (q[0], -q[1], -q[2], -q[3]))
    return (x, y, z)


def unit(rng):
    while True:
        v = [rng.gauss(0, 1) for _ in range(3)]
        n = math.sqrt(sum(c * c for c in v))
        if n > 1e-6:
            return [c / n for c in v]


def main():
    src, dst, angle, shift = sys.argv[1], sys.argv[2], float(sys.argv[3]), float(sys.argv[4])
    rng = random.Random(int(sys.argv[5]) if len(sys.argv) > 5 else 1)
    os.makedirs(dst, exist_ok=True)
    for name in ("cameras.txt", "points3D.txt"):
        if os.path.exists(os.path.join(src, name)):
            shutil.copy(os.path.join(src, name), os.path.join(dst, name))
    lines = open(os.path.join(src, "images.txt")).read().split("\n")
    out, i = [], 0
    while i < len(lines):
        line = lines[i]
        if not line.strip() or line.startswith("#"):
            out.append(line)
            i += 1
            continue
        f = line.split()
        q = tuple(float(v) for v in f[1:5])
        t = tuple(float(v) for v in f[5:8])
        # Centre C = -R^T t; the turn is applied in the camera frame: R' = D R.
        qi = (q[0], -q[1], -q[2], -q[3])
        c = rotate(qi, t)
        c = (-c[0], -c[1], -c[2])
        axis = unit(rng)
        h = math.radians(angle) / 2
        d = (math.cos(h), *(math.sin(h) * a for a in axis))
        q2 = qmul(d, q)
        move = unit(rng)
        c2 = tuple(c[k] + shift * move[k] for k in range(3))
        t2 = rotate(q2, c2)
        t2 = (-t2[0], -t2[1], -t2[2])
        out.append(" ".join([f[0]] + ["%.17g" % v for v in q2 + t2] + f[8:]))
        out.append(lines[i + 1] if i + 1 < len(lines) else "")
        i += 2
    open(os.path.join(dst, "images.txt"), "w").write("\n".join(out))


if __name__ == "__main__":
    main()
