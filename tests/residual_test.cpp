#include "pose/residual.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>

#include "helpers/residual_reference.h"
#include "camera/projection.h"
#include "helpers/test_helpers.h"
#include "image/image_pyramid.h"
#include "image/sample_bilinear.h"
#include "pose/normal_equations.h"
#include "pose/refine_pose.h"
#include "pose/residual_avx2.h"
#include "pose/robust_residual.h"
#include "pose/robust_residual_avx2.h"

namespace velunor {
namespace {

using test::compute_residual_and_jacobian;
using test::max_abs_diff;

const double fx = 500, fy = 480, cx = 320, cy = 240;
const Intrinsics kIntrinsics = {fx, fy, cx, cy};

// A view whose float image is given by a function of (u, v) at the pixel centres, and whose
// gradient images are its exact derivatives.
using AnalyticImage = GradientImage;

using Channelwise = std::function<Eigen::Vector3d(double, double)>;

AnalyticImage make_image(const Channelwise& I, const Channelwise& dIdu, const Channelwise& dIdv) {
  AnalyticImage a;
  a.image = cv::Mat(480, 640, CV_32FC3);
  a.grad_x = cv::Mat(480, 640, CV_32FC3);
  a.grad_y = cv::Mat(480, 640, CV_32FC3);
  for (int r = 0; r < 480; ++r)
    for (int c = 0; c < 640; ++c) {
      const Eigen::Vector3d i = I(c, r), gx = dIdu(c, r), gy = dIdv(c, r);
      for (int k = 0; k < 3; ++k) {
        a.image.at<cv::Vec3f>(r, c)[k] = static_cast<float>(i(k));
        a.grad_x.at<cv::Vec3f>(r, c)[k] = static_cast<float>(gx(k));
        a.grad_y.at<cv::Vec3f>(r, c)[k] = static_cast<float>(gy(k));
      }
    }
  return a;
}

// Linear per channel: bilinear interpolation reproduces it, so the Jacobian is exact.
AnalyticImage ramp() {
  const Eigen::Vector3d a(0.1, 0.3, 0.2), b(1.0 / 640, -0.5 / 640, 0.3 / 640),
      c(0.4 / 480, 0.7 / 480, -0.6 / 480);
  return make_image([=](double u, double v) { return Eigen::Vector3d(a + b * u + c * v); },
                    [=](double, double) { return b; }, [=](double, double) { return c; });
}

// Smooth waves, periods of a few hundred pixels.
AnalyticImage waves() {
  const double k1 = 0.021, k2 = 0.017;
  return make_image(
      [=](double u, double v) {
        return Eigen::Vector3d(0.5 + 0.3 * std::sin(k1 * u) * std::cos(k2 * v),
                               0.5 + 0.3 * std::cos(k1 * u + k2 * v), 0.5 + 0.2 * std::sin(k2 * u - k1 * v));
      },
      [=](double u, double v) {
        return Eigen::Vector3d(0.3 * k1 * std::cos(k1 * u) * std::cos(k2 * v),
                               -0.3 * k1 * std::sin(k1 * u + k2 * v), 0.2 * k2 * std::cos(k2 * u - k1 * v));
      },
      [=](double u, double v) {
        return Eigen::Vector3d(-0.3 * k2 * std::sin(k1 * u) * std::sin(k2 * v),
                               -0.3 * k2 * std::sin(k1 * u + k2 * v), -0.2 * k1 * std::cos(k2 * u - k1 * v));
      });
}

Eigen::Matrix4d test_pose() {
  Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
  const double a = 0.1, b = -0.05;
  pose.topLeftCorner<3, 3>() << std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0, std::cos(a);
  Eigen::Matrix3d Rx;
  Rx << 1, 0, 0, 0, std::cos(b), -std::sin(b), 0, std::sin(b), std::cos(b);
  pose.topLeftCorner<3, 3>() = Rx * pose.topLeftCorner<3, 3>();
  pose.topRightCorner<3, 1>() << 0.05, -0.02, 0.1;
  return pose;
}

// A few vertices in front of the camera spread over the image.
Eigen::MatrixXd some_vertices() {
  Eigen::MatrixXd V(6, 3);
  V << -0.2, -0.15, 1.1, 0.25, -0.1, 0.9, 0.0, 0.0, 1.0, -0.1, 0.2, 1.3, 0.3, 0.25, 1.2, 0.05, -0.3, 0.95;
  return V;
}

double residual(const Eigen::MatrixXd& V, const Eigen::MatrixXd& C, const VertexFlags& flags,
                const AnalyticImage& a, const Eigen::Matrix4d& pose, Eigen::VectorXd& r,
                MatrixX6d& J) {
  Eigen::Index n = 0;
  for (const bool f : flags) n += f ? 1 : 0;
  r.resize(3 * n);
  J.resize(3 * n, 6);
  return compute_residual_and_jacobian(V, C, flags, a, pose, kIntrinsics, r, J);
}

// Central differences of r over x, with the pose replaced by Tx(x) * pose.
MatrixX6d numeric_jacobian(const Eigen::MatrixXd& V, const Eigen::MatrixXd& C,
                           const VertexFlags& flags, const AnalyticImage& a,
                           const Eigen::Matrix4d& pose, double h) {
  Eigen::VectorXd r_plus, r_minus;
  MatrixX6d unused, J;
  residual(V, C, flags, a, pose, r_plus, J);
  for (int i = 0; i < 6; ++i) {
    Vector6d x = Vector6d::Zero();
    x(i) = h;
    residual(V, C, flags, a, increment_matrix(x) * pose, r_plus, unused);
    residual(V, C, flags, a, increment_matrix(-x) * pose, r_minus, unused);
    J.col(i) = (r_plus - r_minus) / (2 * h);
  }
  return J;
}

TEST(TransformJacobian, MatchesTheIncrementMatrix) {
  const Eigen::Vector4d points[] = {{0, 0, 2, 1}, {0.3, -0.7, 1.4, 1}, {-2, 5, -1, 1}};
  for (const Eigen::Vector4d& g : points) {
    Matrix36d numeric;
    for (int i = 0; i < 6; ++i) {
      Vector6d x = Vector6d::Zero();
      x(i) = 1.0;  // Tx is linear in x, so a unit step gives the derivative exactly
      numeric.col(i) = (increment_matrix(x) * g - g).head<3>();
    }
    EXPECT_LT(max_abs_diff(transform_jacobian(g), numeric), 1e-14) << g.transpose();
  }
  Matrix36d at_axis;
  at_axis << 1, 0, 0, 0, 3, 0, 0, 1, 0, -3, 0, 0, 0, 0, 1, 0, 0, 0;
  EXPECT_EQ(transform_jacobian(Eigen::Vector4d(0, 0, 3, 1)), at_axis);
}

TEST(ProjectionJacobian, OnTheAxisAndAgainstDifferences) {
  Matrix23d at_axis;
  at_axis << fx / 2.5, 0, 0, 0, fy / 2.5, 0;
  EXPECT_EQ(projection_jacobian(0, 0, 2.5, kIntrinsics), at_axis);

  const Eigen::Vector3d points[] = {{0.3, -0.2, 1.5}, {-1, 2, 4}, {0.01, 0.5, 0.3}};
  const auto project = [](const Eigen::Vector3d& P) {
    return Eigen::Vector2d(fx * P(0) / P(2) + cx, fy * P(1) / P(2) + cy);
  };
  for (const Eigen::Vector3d& P : points) {
    Matrix23d numeric;
    for (int i = 0; i < 3; ++i) {
      const Eigen::Vector3d h = Eigen::Vector3d::Unit(i) * 1e-6;
      numeric.col(i) = (project(P + h) - project(P - h)) / 2e-6;
    }
    const Matrix23d J = projection_jacobian(P(0), P(1), P(2), kIntrinsics);
    EXPECT_LT(max_abs_diff(J, numeric), 1e-6 * J.cwiseAbs().maxCoeff()) << P.transpose();
  }
}

TEST(SampleImageGradient, ColumnsAreHorizontalThenVertical) {
  GradientImage view;
  view.grad_x = cv::Mat(4, 4, CV_32FC3, cv::Scalar(1, 2, 3));
  view.grad_y = cv::Mat(4, 4, CV_32FC3, cv::Scalar(-4, -5, -6));
  view.grad_x.at<cv::Vec3f>(1, 2) = cv::Vec3f(9, 9, 9);
  Matrix32d expected;
  expected << 1, -4, 2, -5, 3, -6;
  EXPECT_EQ(sample_image_gradient(view, 1.0, 2.0), expected);
  // Same sampler as the colours: halfway to the changed pixel.
  EXPECT_EQ(sample_image_gradient(view, 1.5, 1.0).col(0), Eigen::Vector3d(5, 5.5, 6));
}

TEST(ComputeResidualAndJacobian, RowsCloseUpOverInvisibleVertices) {
  const AnalyticImage a = ramp();
  Eigen::MatrixXd V = Eigen::MatrixXd::Zero(101, 3);
  Eigen::MatrixXd C(101, 3);
  for (int i = 0; i < 101; ++i) {
    V.row(i) << 0.001 * i - 0.05, 0.0005 * i, 1.0;
    C.row(i) << 0.01 * i, 0.2, 0.9;
  }
  VertexFlags flags(101, false);
  flags[5] = flags[100] = true;
  Eigen::VectorXd r;
  MatrixX6d J;
  const Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
  residual(V, C, flags, a, pose, r, J);
  ASSERT_EQ(r.size(), 6);
  for (const auto& [vertex, row] : {std::pair{5, 0}, {100, 3}}) {
    const Eigen::Vector3d P = V.row(vertex).transpose();
    const Eigen::Vector3d I = sample_bilinear(a.image, fx * P(0) / P(2) + cx, fy * P(1) / P(2) + cy);
    EXPECT_EQ(r.segment<3>(row), C.row(vertex).transpose() - I) << vertex;
  }
}

TEST(ComputeResidualAndJacobian, ErrorIsTheSumOfLengths) {
  GradientImage view;
  view.image = cv::Mat(480, 640, CV_32FC3, cv::Scalar(0.25, 0.5, 0.125));
  view.grad_x = cv::Mat(480, 640, CV_32FC3, cv::Scalar::all(0));
  view.grad_y = view.grad_x;
  Eigen::MatrixXd V(3, 3), C(3, 3);
  V << 0, 0, 1, 0.1, 0.1, 1, -0.1, 0.05, 2;
  C << 0.55, 0.9, 0.125,  // residual (0.3, 0.4, 0): length 0.5
      0.25, 0.5, 0.125,   // equal to the image: adds nothing
      0.25, 0.5, 0.125;
  Eigen::VectorXd r(6);
  MatrixX6d J(6, 6);
  const double error = compute_residual_and_jacobian(
      V, C, {true, true, false}, view, Eigen::Matrix4d::Identity(), kIntrinsics, r, J);
  EXPECT_NEAR(error, 0.5, 1e-12);
  EXPECT_GT(r(0), 0.0);  // brighter vertex, positive residual
  EXPECT_EQ(r.tail<3>(), Eigen::Vector3d::Zero());
  EXPECT_EQ(J, MatrixX6d::Zero(6, 6));  // zero gradients, zero Jacobian
}

TEST(ComputeResidualAndJacobian, MatchingColorStillFillsTheJacobian) {
  const AnalyticImage a = waves();
  Eigen::MatrixXd V(1, 3);
  V << 0.1, -0.05, 1.2;
  const Eigen::Vector3d P = V.row(0).transpose();
  const Eigen::Vector3d I = sample_bilinear(a.image, fx * P(0) / P(2) + cx, fy * P(1) / P(2) + cy);
  const Eigen::MatrixXd C = I.transpose();
  Eigen::VectorXd r;
  MatrixX6d J;
  EXPECT_EQ(residual(V, C, {true}, a, Eigen::Matrix4d::Identity(), r, J), 0.0);
  EXPECT_EQ(r, Eigen::Vector3d::Zero());
  EXPECT_GT(J.cwiseAbs().minCoeff(), 0.0);
}

TEST(ComputeResidualAndJacobian, NoVisibleVertexGivesZeroError) {
  const AnalyticImage a = ramp();
  Eigen::VectorXd r;
  MatrixX6d J;
  EXPECT_EQ(residual(some_vertices(), Eigen::MatrixXd::Zero(6, 3), VertexFlags(6, false), a,
                     test_pose(), r, J),
            0.0);
  EXPECT_EQ(r.size(), 0);
}

struct FiniteDifferenceCase {
  const char* name;
  AnalyticImage (*image)();
  double h;
  double relative_tolerance;
};

TEST(ComputeResidualAndJacobian, MatchesCentralDifferences) {
  // On the ramp bilinear sampling is exact; on the waves it differs from the exact derivative
  // by the image's curvature within a pixel.
  const FiniteDifferenceCase cases[] = {{"ramp", ramp, 2e-3, 1e-3}, {"waves", waves, 1e-4, 3e-2}};
  const Eigen::MatrixXd V = some_vertices();
  const Eigen::MatrixXd C = Eigen::MatrixXd::Constant(6, 3, 0.4);
  const VertexFlags flags = {true, true, false, true, true, true};
  for (const FiniteDifferenceCase& k : cases) {
    const AnalyticImage a = k.image();
    Eigen::VectorXd r;
    MatrixX6d J;
    residual(V, C, flags, a, test_pose(), r, J);
    const MatrixX6d numeric = numeric_jacobian(V, C, flags, a, test_pose(), k.h);
    const double scale = J.cwiseAbs().maxCoeff();
    ASSERT_GT(scale, 0.0);
    EXPECT_LT(max_abs_diff(J, numeric), k.relative_tolerance * scale) << k.name;
    std::cerr << k.name << ": max |J - numeric| / max |J| = " << max_abs_diff(J, numeric) / scale
              << "\n";
  }
}

TEST(GatherVisible, FlaggedRowsInIndexOrderAsColumns) {
  Eigen::MatrixXd V(5, 3), C(5, 3);
  for (int i = 0; i < 5; ++i) {
    V.row(i) << i, 10 + i, 20 + i;
    C.row(i) << 0.1 * i, 0.2 * i, 0.3 * i;
  }
  Eigen::Matrix3Xd points, colors;
  gather_visible(V, C, {false, true, false, true, true}, points, colors);
  ASSERT_EQ(points.cols(), 3);
  ASSERT_EQ(colors.cols(), 3);
  for (const auto& [column, row] : {std::pair{0, 1}, {1, 3}, {2, 4}}) {
    EXPECT_EQ(points.col(column), V.row(row).transpose()) << row;
    EXPECT_EQ(colors.col(column), C.row(row).transpose()) << row;
  }
  gather_visible(V, C, VertexFlags(5, false), points, colors);
  EXPECT_EQ(points.cols(), 0);
}

// Many vertices spread over the image and a little beyond it (clamped samples), some hidden.
void scattered_scene(int n, Eigen::MatrixXd& V, Eigen::MatrixXd& C, VertexFlags& flags) {
  V.resize(n, 3);
  C.resize(n, 3);
  flags.assign(n, false);
  for (int i = 0; i < n; ++i) {
    const double s = std::sin(1.7 * i), t = std::cos(2.3 * i + 0.4), z = 0.8 + 0.5 * std::fabs(std::sin(0.37 * i));
    V.row(i) << 0.75 * s * z, 0.6 * t * z, z;
    C.row(i) << 0.5 + 0.4 * s, 0.5 - 0.3 * t, 0.3 + 0.2 * s * t;
    flags[i] = i % 7 != 3;
  }
}

TEST(AccumulateNormalEquations, SameErrorAndNormalEquationsAsTheStoredJacobianUpToRounding) {
  const AnalyticImage a = waves();
  for (const int n : {1, 2, 40, 3000}) {
    Eigen::MatrixXd V, C;
    VertexFlags flags;
    scattered_scene(n, V, C, flags);
    Eigen::VectorXd r;
    MatrixX6d J_r;
    const double error = residual(V, C, flags, a, test_pose(), r, J_r);
    // The plain stacked form, and the sums of the terms' magnitudes that bound its rounding.
    const Matrix6d JtJ_expected = J_r.transpose() * J_r;
    const Vector6d g_expected = -(J_r.transpose() * r);
    const Matrix6d JtJ_scale = J_r.cwiseAbs().transpose() * J_r.cwiseAbs();
    const Vector6d g_scale = J_r.cwiseAbs().transpose() * r.cwiseAbs();

    Eigen::Matrix3Xd points, colors;
    gather_visible(V, C, flags, points, colors);
    Matrix6d JtJ;
    Vector6d g;
    const double accumulated =
        accumulate_normal_equations(points, colors, a, test_pose(), kIntrinsics, JtJ, g);
    // The error exactly: the residual is formed the same way in both passes.
    EXPECT_EQ(accumulated, error) << n;
    // The Jacobian is written out in the single pass and summed in another order: equal up to
    // a few roundings per term.
    for (int i = 0; i < 6; ++i) {
      for (int j = 0; j < 6; ++j)
        EXPECT_LE(std::fabs(JtJ(i, j) - JtJ_expected(i, j)), 1e-12 * JtJ_scale(i, j))
            << n << " (" << i << ", " << j << ")";
      EXPECT_LE(std::fabs(g(i) - g_expected(i)), 1e-12 * g_scale(i)) << n << " " << i;
    }
    EXPECT_GT(JtJ.diagonal().minCoeff(), 0.0) << n;
  }
}

// Four vertices at a time against one at a time: the same bits, for counts around the group,
// batch and chunk lengths, on noisy images (where the order of every operation shows), with
// points beyond the image's edges and behind the camera.
TEST(AccumulateNormalEquations, FourAtATimeGivesTheBitsOfOneAtATime) {
  if (!avx2_available()) GTEST_SKIP() << "no AVX2 on this processor";
  GradientImage view;
  for (cv::Mat* m : {&view.image, &view.grad_x, &view.grad_y}) {
    m->create(480, 640, CV_32FC3);
    cv::randn(*m, cv::Scalar::all(0.5), cv::Scalar::all(0.3));
  }
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> lateral(-1.2, 1.2), depth(-0.3, 2.5);
  const Eigen::Matrix4d pose = test_pose();
  for (const int n : {1, 3, 4, 5, 31, 32, 33, 255, 256, 257, 1023, 3001}) {
    Eigen::Matrix3Xd points(3, n), colors(3, n);
    for (int i = 0; i < n; ++i) {
      double z = depth(rng);
      if (std::fabs(z) < 1e-3) z = 1.0;
      points.col(i) << lateral(rng) * z, lateral(rng) * z, z;
      colors.col(i) << lateral(rng), lateral(rng), lateral(rng);
    }
    Matrix6d JtJ_four, JtJ_one;
    Vector6d g_four, g_one;
    const double error_four =
        accumulate_normal_equations_avx2(points, colors, view, pose, kIntrinsics, JtJ_four, g_four);
    const double error_one = accumulate_normal_equations_one_by_one(points, colors, view, pose,
                                                                    kIntrinsics, JtJ_one, g_one);
    EXPECT_EQ(std::memcmp(&error_four, &error_one, sizeof(double)), 0) << n;
    EXPECT_EQ(std::memcmp(JtJ_four.data(), JtJ_one.data(), sizeof(double) * 36), 0)
        << n << "\n" << JtJ_four - JtJ_one;
    EXPECT_EQ(std::memcmp(g_four.data(), g_one.data(), sizeof(double) * 6), 0)
        << n << "\n" << (g_four - g_one).transpose();
    EXPECT_GT(JtJ_one.diagonal().minCoeff(), 0.0) << n;
  }
}

// The pass's answer to the in-image test is the test's own, in both passes: points pushed
// one at a time past each edge of the image (with margin), behind the camera, and onto it.
TEST(AccumulateNormalEquations, AnswersTheInImageTestAsTheTestDoes) {
  const AnalyticImage a = waves();
  const int width = a.image.cols, height = a.image.rows, margin = 2;
  // Camera-frame points for pixels (u, v) at depth z, with the identity pose.
  const auto at_pixel = [](double u, double v, double z) {
    return Eigen::Vector3d((u - cx) / fx * z, (v - cy) / fy * z, z);
  };
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> U(40, width - 40), Vd(40, height - 40), Z(1.0, 2.0);
  Eigen::Matrix3Xd base(3, 300), colors = Eigen::Matrix3Xd::Constant(3, 300, 0.5);
  for (int i = 0; i < 300; ++i) base.col(i) = at_pixel(U(rng), Vd(rng), Z(rng));
  Eigen::Matrix4d nudged = Eigen::Matrix4d::Identity();
  nudged.topRightCorner<3, 1>() << 0.004, -0.003, 0.01;
  const std::vector<Eigen::Vector3d> odd_ones = {
      at_pixel(margin - 0.01, 100, 1.0),        at_pixel(margin, 100, 1.0),
      at_pixel(width - margin, 100, 1.0),       at_pixel(width - margin + 0.01, 100, 1.0),
      at_pixel(100, margin - 0.01, 1.0),        at_pixel(100, height - margin + 0.01, 1.0),
      at_pixel(100, height - margin, 1.0),      Eigen::Vector3d(0.0, 0.0, -1.0),
      Eigen::Vector3d(0.0, 0.0, 0.0),           at_pixel(320, 240, 1e-9)};
  for (std::size_t k = 0; k <= odd_ones.size(); ++k) {
    Eigen::Matrix3Xd points = base;
    if (k < odd_ones.size()) points.col(137) = odd_ones[k];
    for (const Eigen::Matrix4d& pose : {Eigen::Matrix4d(Eigen::Matrix4d::Identity()), nudged}) {
      const bool expected = all_points_inside_image(points, pose, kIntrinsics, width, height, margin);
      Matrix6d JtJ;
      Vector6d g;
      InsideQuery query{width, height, margin};
      accumulate_normal_equations_one_by_one(points, colors, a, pose, kIntrinsics, JtJ, g, &query);
      EXPECT_EQ(query.inside, expected) << "case " << k;
      if (avx2_available()) {
        InsideQuery four{width, height, margin};
        accumulate_normal_equations_avx2(points, colors, a, pose, kIntrinsics, JtJ, g, &four);
        EXPECT_EQ(four.inside, expected) << "case " << k;
      }
    }
  }
}


// A pyramid level of noisy images (where the order of every operation shows) of
// width x height with intrinsics K.
PyramidLevel noisy_level(int width, int height, const Intrinsics& K, unsigned seed) {
  PyramidLevel level;
  cv::theRNG().state = seed;
  for (cv::Mat* m : {&level.image, &level.grad_x, &level.grad_y}) {
    m->create(height, width, CV_32FC3);
    cv::randn(*m, cv::Scalar::all(0.5), cv::Scalar::all(0.3));
  }
  level.K = K;
  return level;
}

// n points seen under `cam_from_mesh` on `level`: most inside the image, some beyond each
// edge, some exactly on the margin (kImageMargin) or just past it, some behind the camera or
// in its plane; colours spread so that the kernels see lengths on both sides of c.
void robust_scene(int n, const PyramidLevel& level, const Rigid3d& cam_from_mesh, unsigned seed,
                  Eigen::Matrix3Xd& points, Eigen::Matrix3Xd& colors) {
  const Intrinsics& K = level.K;
  const int width = level.image.cols, height = level.image.rows, m = kImageMargin;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> U(-0.1 * width, 1.1 * width),
      V(-0.1 * height, 1.1 * height), depth(0.5, 2.5), color(-0.4, 1.4);
  const Rigid3d mesh_from_cam = cam_from_mesh.inverse();
  points.resize(3, n);
  colors.resize(3, n);
  for (int i = 0; i < n; ++i) {
    double u = U(rng), v = V(rng), z = depth(rng);
    switch (i % 11) {
      case 3: u = m; break;
      case 5: v = height - m; break;
      case 7: u = width - m + 1e-9 * width; break;
      case 9: z = -z; break;  // behind the camera: mirrored into the image
      default: break;
    }
    Eigen::Vector3d X((u - K.cx) / K.fx * z, (v - K.cy) / K.fy * z, z);
    if (i % 53 == 17) X << 0.01, 0.02, 0.0;  // in the camera's plane
    points.col(i) = mesh_from_cam * X;
    colors.col(i) << color(rng), color(rng), color(rng);
  }
}

void expect_same_bits(const RobustTerms& a, const RobustTerms& b, const std::string& what) {
  EXPECT_EQ(std::memcmp(a.H.data(), b.H.data(), sizeof(double) * 36), 0) << what << "\n"
                                                                          << a.H - b.H;
  EXPECT_EQ(std::memcmp(a.g.data(), b.g.data(), sizeof(double) * 6), 0)
      << what << "\n" << (a.g - b.g).transpose();
  EXPECT_EQ(std::memcmp(&a.cost, &b.cost, sizeof(double)), 0) << what << " " << a.cost - b.cost;
  EXPECT_EQ(std::memcmp(&a.length_sum, &b.length_sum, sizeof(double)), 0)
      << what << " " << a.length_sum - b.length_sum;
  EXPECT_EQ(a.measured, b.measured) << what;
  EXPECT_EQ(a.outside, b.outside) << what;
}

// The robust pass four points at a time against one at a time: the same bits of H, g, cost,
// length sum, counts and lengths, for counts around the group, batch and chunk lengths, points
// outside the image, on its margin and behind the camera, both kernels with thresholds below,
// among and above the lengths, with and without the Jacobian, at two levels.
TEST(RobustTerms, FourAtATimeGivesTheBitsOfOneAtATime) {
  if (!avx2_available()) GTEST_SKIP() << "no AVX2 on this processor";
  const PyramidLevel levels[] = {noisy_level(640, 480, kIntrinsics, 7),
                                 noisy_level(160, 120, scale_intrinsics(kIntrinsics, 0.25, 0.25), 8)};
  const Rigid3d pose(test_pose());
  const int chunk = NormalEquations::kChunkVertices;
  int compared = 0;
  for (std::size_t l = 0; l < 2; ++l) {
    const PyramidLevel& level = levels[l];
    for (const int n : {0, 1, 3, 4, 5, 31, 32, 33, chunk - 1, chunk, chunk + 1, 4 * chunk + 3,
                        3001}) {
      Eigen::Matrix3Xd points, colors;
      robust_scene(n, level, pose, 100 + n, points, colors);
      for (const RobustLoss loss : {RobustLoss::huber, RobustLoss::tukey})
        for (const double c : {0.013, 0.37, 0.83, 50.0})
          for (const bool with_jacobian : {false, true}) {
            const RobustKernel kernel{loss, c};
            const std::string what = "level " + std::to_string(l) + " n " + std::to_string(n) +
                                     (loss == RobustLoss::huber ? " huber" : " tukey") + " c " +
                                     std::to_string(c) + (with_jacobian ? " with J" : "");
            std::vector<double> lengths_four = {1.0}, lengths_one;
            const RobustTerms four = robust_terms_avx2(points, colors, level, pose, kernel,
                                                       with_jacobian, &lengths_four);
            const RobustTerms one = robust_terms_one_by_one(points, colors, level, pose, kernel,
                                                            with_jacobian, &lengths_one);
            expect_same_bits(four, one, what);
            ASSERT_EQ(lengths_four.size(), lengths_one.size()) << what;
            // An empty vector's data() may be null, which memcmp must not get.
            EXPECT_TRUE(lengths_one.empty() ||
                        std::memcmp(lengths_four.data(), lengths_one.data(),
                                    sizeof(double) * lengths_one.size()) == 0)
                << what;
            EXPECT_EQ(static_cast<int>(lengths_one.size()), one.measured) << what;
            EXPECT_EQ(one.measured + one.outside, n) << what;
            // Without the lengths, and through the dispatching entry point: the same.
            expect_same_bits(robust_terms_avx2(points, colors, level, pose, kernel, with_jacobian),
                             one, what + " no lengths");
            expect_same_bits(robust_terms(points, colors, level, pose, kernel, with_jacobian), one,
                             what + " dispatched");
            if (n >= 1000) {
              EXPECT_GT(one.measured, n / 2) << what;
              EXPECT_GT(one.outside, n / 10) << what;
              if (with_jacobian && c > 0.1) {
                EXPECT_GT(one.H.diagonal().minCoeff(), 0.0) << what;
              }
            }
            ++compared;
          }
      std::vector<double> lengths;
      residual_lengths(points, colors, level, pose, lengths);
      std::vector<double> expected;
      robust_terms_one_by_one(points, colors, level, pose, RobustKernel(), false, &expected);
      ASSERT_EQ(lengths.size(), expected.size()) << n;
      EXPECT_TRUE(lengths.empty() ||
                  std::memcmp(lengths.data(), expected.data(), sizeof(double) * lengths.size()) == 0)
          << n;
    }
  }
  EXPECT_EQ(compared, 2 * 13 * 16);
}

// The one-at-a-time pass is the weighted sum of the per-point residuals and Jacobians of
// robust_vertex_residual, the kernel applied as it says, up to the order of the additions.
TEST(RobustTerms, OneAtATimeIsTheWeightedSumOfThePerPointTerms) {
  const PyramidLevel level = noisy_level(640, 480, kIntrinsics, 9);
  const Rigid3d pose(test_pose());
  Eigen::Matrix3Xd points, colors;
  robust_scene(2000, level, pose, 4, points, colors);
  for (const RobustLoss loss : {RobustLoss::huber, RobustLoss::tukey}) {
    const RobustKernel kernel{loss, 0.6};
    Matrix6d H = Matrix6d::Zero(), H_scale = Matrix6d::Zero();
    Vector6d g = Vector6d::Zero(), g_scale = Vector6d::Zero();
    double cost = 0, length_sum = 0;
    int measured = 0;
    for (Eigen::Index k = 0; k < points.cols(); ++k) {
      Eigen::Vector3d r;
      Matrix36d J;
      if (!robust_vertex_residual(points.col(k), colors.col(k), level, pose, r, &J)) {
        cost += kernel.outside_cost();
        continue;
      }
      ++measured;
      length_sum += r.norm();
      cost += kernel.cost(r.norm());
      const double w = kernel.weight(r.norm());
      if (w <= 0) continue;
      H += w * J.transpose() * J;
      g -= w * J.transpose() * r;
      H_scale += w * J.cwiseAbs().transpose() * J.cwiseAbs();
      g_scale += w * J.cwiseAbs().transpose() * r.cwiseAbs();
    }
    const RobustTerms t =
        robust_terms_one_by_one(points, colors, level, pose, kernel, true, nullptr);
    EXPECT_EQ(t.measured, measured);
    EXPECT_EQ(t.outside, points.cols() - measured);
    EXPECT_EQ(t.cost, cost);
    EXPECT_EQ(t.length_sum, length_sum);
    for (int i = 0; i < 6; ++i) {
      for (int j = 0; j < 6; ++j)
        EXPECT_LE(std::fabs(t.H(i, j) - H(i, j)), 1e-12 * H_scale(i, j)) << i << " " << j;
      EXPECT_LE(std::fabs(t.g(i) - g(i)), 1e-12 * g_scale(i)) << i;
    }
    EXPECT_GT(t.H.diagonal().minCoeff(), 0.0);
  }
}

}  // namespace
}  // namespace velunor
