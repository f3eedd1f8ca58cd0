/*
 * Computes the same normal equations and view error as the one-at-a-time pass, but four vertices
 * per step in AVX2 registers. Vertices are projected singly into a batch of separate coordinate
 * and footprint arrays, then read back in groups of four, one vertex per lane. Residuals,
 * Jacobians and their products are formed lane by lane and collected in a Sums, which yields JtJ
 * and g at the end. avx2_available has to be asked before the pass is called.
 */
#include "pose/residual_avx2.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <algorithm>
#include <cassert>

#include "camera/projection.h"
#include "image/sample_bilinear.h"
#include "pose/avx2_sums.h"
#include "pose/normal_equations.h"
#include "pose/projected_vertex.h"

namespace velunor {
namespace {

constexpr int kBatch = 32;  // vertices projected (and their pixels requested) ahead of use

using avx2::channels_by_vertex;
using avx2::first_lanes;
using avx2::kLanes;
using avx2::kTerms;
using avx2::Lanes;
using avx2::negate;
using avx2::Sums;

// A batch of projected vertices, padded to whole groups of four with copies of its last one.
struct Batch {
  // _mm256_load_pd needs 32-byte alignment; groups advance by four doubles, which is 32 bytes, so
  // X + i stays aligned.
  alignas(32) double X[kBatch];
  alignas(32) double Y[kBatch];
  alignas(32) double Z[kBatch];
  BilinearFootprint f[kBatch];
};

}  // namespace

// The processor is queried on the first call only; initialising the static is thread-safe.
bool avx2_available() {
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}

// The target attribute enables AVX2 for this function alone, so on a processor without it the call
// could hit an illegal instruction. The images must be non-empty and equal in size because one
// footprint per vertex indexes all three.
__attribute__((target("avx2"))) double accumulate_normal_equations_avx2(
    const Eigen::Matrix3Xd& points, const Eigen::Matrix3Xd& colors, const GradientImage& view,
    const Eigen::Matrix4d& cam_from_mesh, const Intrinsics& intrinsic_params, Matrix6d& JtJ,
    Vector6d& g, InsideQuery* query) {
  assert(points.cols() == colors.cols());
  const cv::Mat& image = view.image;
  assert(image.cols > 0 && image.rows > 0 && image.size == view.grad_x.size &&
         image.size == view.grad_y.size);
  const Intrinsics& K = intrinsic_params;
  const Lanes fx = _mm256_set1_pd(K.fx), fy = _mm256_set1_pd(K.fy);
  const Lanes one = _mm256_set1_pd(1.0);
  double error = 0.0;
  bool inside = true;
  Sums sums;
  const Eigen::Index count = points.cols();
  const double* point = points.data();
  const double* color = colors.data();

  Batch batch;
  for (Eigen::Index start = 0; start < count; start += kBatch) {
    const int n = static_cast<int>(std::min<Eigen::Index>(kBatch, count - start));
    // Positions first, their pixels requested (project_and_request).
    for (int i = 0; i < n; ++i) {
      const ProjectedVertex b = project_and_request(point + 3 * (start + i), cam_from_mesh, K,
                                                    view, true, query, inside);
      batch.X[i] = b.X;
      batch.Y[i] = b.Y;
      batch.Z[i] = b.Z;
      batch.f[i] = b.f;
    }
    // Rounds n up to a multiple of four: 5 becomes 8. kBatch is such a multiple too, so the arrays
    // are never overrun. The copies give spare lanes valid pixels to read instead of stale or
    // unset entries.
    const int padded = (n + kLanes - 1) / kLanes * kLanes;
    for (int i = n; i < padded; ++i) {
      batch.X[i] = batch.X[n - 1];
      batch.Y[i] = batch.Y[n - 1];
      batch.Z[i] = batch.Z[n - 1];
      batch.f[i] = batch.f[n - 1];
    }

    for (int i = 0; i < padded; i += kLanes) {
      // With n = 5 the second group starts at i = 4 and has valid = 1.
      const int valid = std::min(kLanes, n - i);
      Lanes I[3], GU[3], GV[3], C[3];
      // Regroups four per-vertex samples into one register per channel, the layout C gets below.
      channels_by_vertex(sample_footprint_lanes(image, batch.f[i]),
                         sample_footprint_lanes(image, batch.f[i + 1]),
                         sample_footprint_lanes(image, batch.f[i + 2]),
                         sample_footprint_lanes(image, batch.f[i + 3]), I);
      channels_by_vertex(sample_footprint_lanes(view.grad_x, batch.f[i]),
                         sample_footprint_lanes(view.grad_x, batch.f[i + 1]),
                         sample_footprint_lanes(view.grad_x, batch.f[i + 2]),
                         sample_footprint_lanes(view.grad_x, batch.f[i + 3]), GU);
      channels_by_vertex(sample_footprint_lanes(view.grad_y, batch.f[i]),
                         sample_footprint_lanes(view.grad_y, batch.f[i + 1]),
                         sample_footprint_lanes(view.grad_y, batch.f[i + 2]),
                         sample_footprint_lanes(view.grad_y, batch.f[i + 3]), GV);
      // Colours of the group's vertices; a padding lane repeats the last vertex.
      const double* c[kLanes];
      for (int k = 0; k < kLanes; ++k) c[k] = color + 3 * (start + i + std::min(k, valid - 1));
      for (int ch = 0; ch < 3; ++ch) C[ch] = _mm256_setr_pd(c[0][ch], c[1][ch], c[2][ch], c[3][ch]);

      Lanes r[3];
      for (int ch = 0; ch < 3; ++ch) r[ch] = _mm256_sub_pd(C[ch], I[ch]);
      const Lanes length = _mm256_sqrt_pd(_mm256_add_pd(
          _mm256_add_pd(_mm256_mul_pd(r[0], r[0]), _mm256_mul_pd(r[1], r[1])),
          _mm256_mul_pd(r[2], r[2])));
      alignas(32) double lengths[kLanes];
      _mm256_store_pd(lengths, length);
      // Added singly in column order, without padding: four-lane subtotals would round differently
      // and break the bit-for-bit match with the scalar pass.
      for (int k = 0; k < valid; ++k) error += lengths[k];

      // J = -JI_u * Ju_g * Jg_Tx, written out as the one-vertex pass does.
      const Lanes X = _mm256_load_pd(batch.X + i);
      const Lanes Y = _mm256_load_pd(batch.Y + i);
      const Lanes Z = _mm256_load_pd(batch.Z + i);
      const Lanes iz = _mm256_div_pd(one, Z);
      const Lanes du_dx = _mm256_mul_pd(fx, iz), dv_dy = _mm256_mul_pd(fy, iz);
      const Lanes du_dz = _mm256_mul_pd(_mm256_mul_pd(negate(X), du_dx), iz);
      const Lanes dv_dz = _mm256_mul_pd(_mm256_mul_pd(negate(Y), dv_dy), iz);
      Lanes J[3][6];
      for (int ch = 0; ch < 3; ++ch) {
        const Lanes gu = GU[ch], gv = GV[ch];
        const Lanes m0 = _mm256_mul_pd(negate(gu), du_dx);
        const Lanes m1 = _mm256_mul_pd(negate(gv), dv_dy);
        const Lanes m2 =
            negate(_mm256_add_pd(_mm256_mul_pd(gu, du_dz), _mm256_mul_pd(gv, dv_dz)));
        J[ch][0] = m0;
        J[ch][1] = m1;
        J[ch][2] = m2;
        // Columns 3 to 5 are the camera-frame point crossed with (m0, m1, m2): point (0, 0, 2) and
        // m = (3, 0, 0) give 0, 6, 0.
        J[ch][3] = _mm256_sub_pd(_mm256_mul_pd(m2, Y), _mm256_mul_pd(m1, Z));
        J[ch][4] = _mm256_sub_pd(_mm256_mul_pd(m0, Z), _mm256_mul_pd(m2, X));
        J[ch][5] = _mm256_sub_pd(_mm256_mul_pd(m1, X), _mm256_mul_pd(m0, Y));
      }

      // Each vertex's terms: (J0a J0b + J1a J1b) + J2a J2b and (J0a r0 + J1a r1) + J2a r2.
      Lanes terms[kTerms];
      // b starts at a because J^T J is symmetric. That makes 21 products, followed by 6 entries of
      // J^T r, still without the minus sign that g carries.
      int t = 0;
      for (int a = 0; a < 6; ++a)
        for (int b = a; b < 6; ++b, ++t)
          terms[t] = _mm256_add_pd(
              _mm256_add_pd(_mm256_mul_pd(J[0][a], J[0][b]), _mm256_mul_pd(J[1][a], J[1][b])),
              _mm256_mul_pd(J[2][a], J[2][b]));
      for (int a = 0; a < 6; ++a, ++t)
        terms[t] = _mm256_add_pd(
            _mm256_add_pd(_mm256_mul_pd(J[0][a], r[0]), _mm256_mul_pd(J[1][a], r[1])),
            _mm256_mul_pd(J[2][a], r[2]));
      // t is 27 here, one past those 21 + 6 terms. The slot is passed to sums.add with the rest,
      // so it must hold a defined value.
      terms[t] = _mm256_setzero_pd();
      // Unmasked, a last group with valid = 1 would count its vertex four times.
      if (valid < kLanes) {
        // Padding lanes add +0, which leaves every sum as it is.
        const Lanes keep = first_lanes(valid);
        for (Lanes& term : terms) term = _mm256_and_pd(term, keep);
      }
      sums.add(terms, valid);
    }
  }
  sums.finish(JtJ, g);
  if (query != nullptr) query->inside = inside;
  return error;
}

}  // namespace velunor

#else  // no AVX2 off x86: the one-at-a-time pass everywhere

namespace velunor {

bool avx2_available() { return false; }

// Gives the dispatcher's call a definition to link against; with avx2_available false, that branch
// is not taken.
double accumulate_normal_equations_avx2(const Eigen::Matrix3Xd& points,
                                        const Eigen::Matrix3Xd& colors, const GradientImage& view,
                                        const Eigen::Matrix4d& cam_from_mesh,
                                        const Intrinsics& intrinsic_params, Matrix6d& JtJ,
                                        Vector6d& g, InsideQuery* query) {
  return accumulate_normal_equations_one_by_one(points, colors, view, cam_from_mesh,
                                                intrinsic_params, JtJ, g, query);
}

}  // namespace velunor

#endif
