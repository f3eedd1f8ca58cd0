#pragma once
// The photometric residual's Jacobian of one point, as every pass writes it.

#include "camera/intrinsics.h"

namespace velunor {

// dr/dxi = -JI_u * Ju_g * [I | -[X]x] at the camera-frame point (X, Y, Z), written out
// once for the classic and the robust pass: Ju_g has two zeros, so the first
// three columns are M = -JI_u * Ju_g and the last three M's rows crossed with the point.
// gu[c], gv[c]: derivatives of channel c per pixel of the level. J: column-major 3 x 6.
inline void photometric_jacobian(double X, double Y, double Z, const double gu_c[3],
                                 const double gv_c[3], const Intrinsics& K, double J[18]) {
  const double iz = 1.0 / Z;
  const double du_dx = K.fx * iz, dv_dy = K.fy * iz;
  const double du_dz = -X * du_dx * iz, dv_dz = -Y * dv_dy * iz;
  for (int c = 0; c < 3; ++c) {
    const double gu = gu_c[c], gv = gv_c[c];
    const double m0 = -gu * du_dx, m1 = -gv * dv_dy, m2 = -(gu * du_dz + gv * dv_dz);
    J[c] = m0;
    J[3 + c] = m1;
    J[6 + c] = m2;
    J[9 + c] = m2 * Y - m1 * Z;
    J[12 + c] = m0 * Z - m2 * X;
    J[15 + c] = m1 * X - m0 * Y;
  }
}

}  // namespace velunor
