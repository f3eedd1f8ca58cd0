#include "pose/robust_residual_avx2.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <algorithm>
#include <cassert>
#include <cstdint>

#include "image/sample_bilinear.h"
#include "pose/avx2_sums.h"
#include "pose/robust_vertex.h"

namespace velunor {
namespace {

using avx2::channels_by_vertex;
using avx2::first_lanes;
using avx2::kLanes;
using avx2::kTerms;
using avx2::Lanes;
using avx2::negate;
using avx2::Sums;

constexpr int kBatch = 32;  // points projected (and their pixels requested) ahead of use

// A batch of projected points, padded to whole groups of four with copies of its last one.
struct Batch {
  alignas(32) double X[kBatch];
  alignas(32) double Y[kBatch];
  alignas(32) double Z[kBatch];
  alignas(32) std::int64_t measured[kBatch];  // all ones or zero
  BilinearFootprint f[kBatch];
};

// RobustKernel::cost and RobustKernel::weight of four lengths, each lane through the scalar
// form's operations in its order; both branches are formed and the scalar form's comparison
// picks one (false for a length that is not a number, as there).
struct KernelLanes {
  bool huber;
  Lanes c, half_c, ceiling, one, half, zero;

  __attribute__((target("avx2"))) explicit KernelLanes(const RobustKernel& k)
      : huber(k.loss == RobustLoss::huber),
        c(_mm256_set1_pd(k.c)),
        half_c(_mm256_set1_pd(0.5 * k.c)),
        ceiling(_mm256_set1_pd(k.c * k.c / 6.0)),
        one(_mm256_set1_pd(1.0)),
        half(_mm256_set1_pd(0.5)),
        zero(_mm256_setzero_pd()) {}

  // Huber: e <= c ? 0.5 * e * e : c * (e - 0.5 * c).
  // Tukey: e >= c ? c * c / 6 : c * c / 6 * (1 - q * q * q), q = 1 - (e / c) * (e / c).
  __attribute__((target("avx2"))) Lanes cost(Lanes e) const {
    if (huber) {
      const Lanes near = _mm256_mul_pd(_mm256_mul_pd(half, e), e);
      const Lanes far = _mm256_mul_pd(c, _mm256_sub_pd(e, half_c));
      return _mm256_blendv_pd(far, near, _mm256_cmp_pd(e, c, _CMP_LE_OQ));
    }
    const Lanes q = tukey_q(e);
    const Lanes inner =
        _mm256_mul_pd(ceiling, _mm256_sub_pd(one, _mm256_mul_pd(_mm256_mul_pd(q, q), q)));
    return _mm256_blendv_pd(inner, ceiling, _mm256_cmp_pd(e, c, _CMP_GE_OQ));
  }

  // Huber: e <= c ? 1 : c / e. Tukey: e >= c ? 0 : q * q.
  __attribute__((target("avx2"))) Lanes weight(Lanes e) const {
    if (huber)
      return _mm256_blendv_pd(_mm256_div_pd(c, e), one, _mm256_cmp_pd(e, c, _CMP_LE_OQ));
    const Lanes q = tukey_q(e);
    return _mm256_blendv_pd(_mm256_mul_pd(q, q), zero, _mm256_cmp_pd(e, c, _CMP_GE_OQ));
  }

  __attribute__((target("avx2"))) Lanes tukey_q(Lanes e) const {
    const Lanes ratio = _mm256_div_pd(e, c);
    return _mm256_sub_pd(one, _mm256_mul_pd(ratio, ratio));
  }
};

}  // namespace

__attribute__((target("avx2"))) RobustTerms robust_terms_avx2(
    const Eigen::Matrix3Xd& points, const Eigen::Matrix3Xd& colors, const PyramidLevel& level,
    const Rigid3d& cam_from_mesh, const RobustKernel& kernel, bool with_jacobian,
    std::vector<double>* lengths) {
  assert(points.cols() == colors.cols());
  const cv::Mat& image = level.image;
  assert(!with_jacobian ||
         (image.size == level.grad_x.size && image.size == level.grad_y.size));
  RobustTerms t;
  if (lengths != nullptr) {
    lengths->clear();
    lengths->reserve(static_cast<std::size_t>(points.cols()));
  }
  const double outside_cost = kernel.outside_cost();
  const KernelLanes rho(kernel);
  const Intrinsics& K = level.K;
  const Lanes fx = _mm256_set1_pd(K.fx), fy = _mm256_set1_pd(K.fy);
  const Lanes one = _mm256_set1_pd(1.0), zero = _mm256_setzero_pd();
  const Lanes sobel = _mm256_set1_pd(kSobelToDerivative);
  // Where a point that is not measured samples when others of its group are (which needs a
  // non-empty image): inside the image whatever its size; its values are masked out.
  BilinearFootprint nowhere;
  if (image.cols > 0 && image.rows > 0) nowhere = bilinear_footprint(image.cols, image.rows, 0, 0);
  Sums sums;
  const Eigen::Index count = points.cols();
  const double* point = points.data();
  const double* color = colors.data();

  Batch batch;
  for (Eigen::Index start = 0; start < count; start += kBatch) {
    const int n = static_cast<int>(std::min<Eigen::Index>(kBatch, count - start));
    for (int i = 0; i < n; ++i) {
      const RobustProjection b =
          project_robust(point + 3 * (start + i), cam_from_mesh, level, with_jacobian);
      batch.X[i] = b.X;
      batch.Y[i] = b.Y;
      batch.Z[i] = b.Z;
      batch.measured[i] = b.measured ? -1 : 0;
      batch.f[i] = b.measured ? b.f : nowhere;
    }
    const int padded = (n + kLanes - 1) / kLanes * kLanes;
    for (int i = n; i < padded; ++i) {
      batch.X[i] = batch.X[n - 1];
      batch.Y[i] = batch.Y[n - 1];
      batch.Z[i] = batch.Z[n - 1];
      batch.measured[i] = 0;
      batch.f[i] = batch.f[n - 1];
    }

    for (int i = 0; i < padded; i += kLanes) {
      const int valid = std::min(kLanes, n - i);
      const Lanes measured = _mm256_castsi256_pd(
          _mm256_load_si256(reinterpret_cast<const __m256i*>(batch.measured + i)));
      const int measured_bits = _mm256_movemask_pd(measured);
      if (measured_bits == 0) {
        for (int k = 0; k < valid; ++k) {
          ++t.outside;
          t.cost += outside_cost;
        }
        if (with_jacobian) sums.skip(valid);
        continue;
      }
      const BilinearFootprint* f = batch.f + i;
      Lanes I[3];
      channels_by_vertex(sample_footprint_lanes(image, f[0]), sample_footprint_lanes(image, f[1]),
                         sample_footprint_lanes(image, f[2]), sample_footprint_lanes(image, f[3]),
                         I);
      // Colours of the group's points; a padding lane repeats the last point.
      const double* c[kLanes];
      for (int k = 0; k < kLanes; ++k) c[k] = color + 3 * (start + i + std::min(k, valid - 1));
      Lanes r[3];
      for (int ch = 0; ch < 3; ++ch)
        r[ch] = _mm256_sub_pd(_mm256_setr_pd(c[0][ch], c[1][ch], c[2][ch], c[3][ch]), I[ch]);
      const Lanes e = _mm256_sqrt_pd(_mm256_add_pd(
          _mm256_add_pd(_mm256_mul_pd(r[0], r[0]), _mm256_mul_pd(r[1], r[1])),
          _mm256_mul_pd(r[2], r[2])));
      alignas(32) double e_k[kLanes], cost_k[kLanes];
      _mm256_store_pd(e_k, e);
      _mm256_store_pd(cost_k, rho.cost(e));
      for (int k = 0; k < valid; ++k) {
        if ((measured_bits >> k & 1) == 0) {
          ++t.outside;
          t.cost += outside_cost;
          continue;
        }
        if (lengths != nullptr) lengths->push_back(e_k[k]);
        ++t.measured;
        t.length_sum += e_k[k];
        t.cost += cost_k[k];
      }
      if (!with_jacobian) continue;

      // The points that add terms: measured, real, and of weight > 0 or not a number.
      const Lanes w = rho.weight(e);
      const Lanes keep = _mm256_and_pd(_mm256_and_pd(measured, first_lanes(valid)),
                                       _mm256_cmp_pd(w, zero, _CMP_NLE_UQ));
      if (_mm256_movemask_pd(keep) == 0) {
        sums.skip(valid);
        continue;
      }
      Lanes GU[3], GV[3];
      channels_by_vertex(sample_footprint_lanes(level.grad_x, f[0]),
                         sample_footprint_lanes(level.grad_x, f[1]),
                         sample_footprint_lanes(level.grad_x, f[2]),
                         sample_footprint_lanes(level.grad_x, f[3]), GU);
      channels_by_vertex(sample_footprint_lanes(level.grad_y, f[0]),
                         sample_footprint_lanes(level.grad_y, f[1]),
                         sample_footprint_lanes(level.grad_y, f[2]),
                         sample_footprint_lanes(level.grad_y, f[3]), GV);

      // J as photometric_jacobian writes it.
      const Lanes X = _mm256_load_pd(batch.X + i);
      const Lanes Y = _mm256_load_pd(batch.Y + i);
      const Lanes Z = _mm256_load_pd(batch.Z + i);
      const Lanes iz = _mm256_div_pd(one, Z);
      const Lanes du_dx = _mm256_mul_pd(fx, iz), dv_dy = _mm256_mul_pd(fy, iz);
      const Lanes du_dz = _mm256_mul_pd(_mm256_mul_pd(negate(X), du_dx), iz);
      const Lanes dv_dz = _mm256_mul_pd(_mm256_mul_pd(negate(Y), dv_dy), iz);
      Lanes J[3][6], WJ[3][6];
      for (int ch = 0; ch < 3; ++ch) {
        const Lanes gu = _mm256_mul_pd(sobel, GU[ch]), gv = _mm256_mul_pd(sobel, GV[ch]);
        const Lanes m0 = _mm256_mul_pd(negate(gu), du_dx);
        const Lanes m1 = _mm256_mul_pd(negate(gv), dv_dy);
        const Lanes m2 =
            negate(_mm256_add_pd(_mm256_mul_pd(gu, du_dz), _mm256_mul_pd(gv, dv_dz)));
        J[ch][0] = m0;
        J[ch][1] = m1;
        J[ch][2] = m2;
        J[ch][3] = _mm256_sub_pd(_mm256_mul_pd(m2, Y), _mm256_mul_pd(m1, Z));
        J[ch][4] = _mm256_sub_pd(_mm256_mul_pd(m0, Z), _mm256_mul_pd(m2, X));
        J[ch][5] = _mm256_sub_pd(_mm256_mul_pd(m1, X), _mm256_mul_pd(m0, Y));
        for (int a = 0; a < 6; ++a) WJ[ch][a] = _mm256_mul_pd(w, J[ch][a]);
      }

      // Each point's terms as NormalEquations::add_weighted forms them:
      // (WJ0a J0b + WJ1a J1b) + WJ2a J2b and (WJ0a r0 + WJ1a r1) + WJ2a r2.
      Lanes terms[kTerms];
      int term = 0;
      for (int a = 0; a < 6; ++a)
        for (int b = a; b < 6; ++b, ++term)
          terms[term] = _mm256_add_pd(
              _mm256_add_pd(_mm256_mul_pd(WJ[0][a], J[0][b]), _mm256_mul_pd(WJ[1][a], J[1][b])),
              _mm256_mul_pd(WJ[2][a], J[2][b]));
      for (int a = 0; a < 6; ++a, ++term)
        terms[term] = _mm256_add_pd(
            _mm256_add_pd(_mm256_mul_pd(WJ[0][a], r[0]), _mm256_mul_pd(WJ[1][a], r[1])),
            _mm256_mul_pd(WJ[2][a], r[2]));
      terms[term] = zero;
      // Lanes that add nothing add +0, which leaves every sum as it is.
      for (Lanes& x : terms) x = _mm256_and_pd(x, keep);
      sums.add(terms, valid);
    }
  }
  if (with_jacobian) sums.finish(t.H, t.g);
  return t;
}

}  // namespace velunor

#else  // no AVX2 off x86: the one-at-a-time pass everywhere

namespace velunor {

RobustTerms robust_terms_avx2(const Eigen::Matrix3Xd& points, const Eigen::Matrix3Xd& colors,
                              const PyramidLevel& level, const Rigid3d& cam_from_mesh,
                              const RobustKernel& kernel, bool with_jacobian,
                              std::vector<double>* lengths) {
  return robust_terms_one_by_one(points, colors, level, cam_from_mesh, kernel, with_jacobian,
                                 lengths);
}

}  // namespace velunor

#endif
