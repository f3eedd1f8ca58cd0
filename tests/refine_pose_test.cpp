/*
 * Runs refine_view_pose on small scenes whose course can be worked out beforehand, and checks the
 * in-image test that accepts or rejects its steps. make_step_scene builds image, vertices and
 * start pose, candidate computes the pose that a given damping leads to, and place_sentinel puts
 * one extra vertex where chosen candidates fail. The tests then compare pose and log, or the
 * summary, with the prediction. Vertex 12 is that sentinel and has to be placed or unflagged
 * before a step can be predicted. The closing tests use a textured scene from the helpers.
 */
#include "pose/refine_pose.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "helpers/pose_fixtures.h"
#include "helpers/residual_reference.h"
#include "helpers/test_helpers.h"
#include "image/sample_bilinear.h"
#include "pose/residual.h"

namespace velunor {
namespace {

using test::compute_residual_and_jacobian;
using test::max_abs_diff;

const double fx = 500, fy = 500, cx = 320, cy = 240;
const Intrinsics kIntrinsics = {fx, fy, cx, cy};
const int kWidth = 640, kHeight = 480;

// all_points_inside_image over the vertices of V flagged in `visible`.
bool all_visible_inside_image(const Eigen::MatrixXd& V, const Eigen::Matrix4d& pose,
                              const VertexFlags& visible) {
  Eigen::Matrix3Xd points, unused;
  // The colours are gathered only because the call asks for them; zeros will do.
  gather_visible(V, Eigen::MatrixXd::Zero(V.rows(), 3), visible, points, unused);
  return all_points_inside_image(points, pose, kIntrinsics, kWidth, kHeight, 2);
}

// ---- all_points_inside_image --------------------------------------------------------------

struct InsideCase {
  Eigen::Vector3d point;  // camera frame (identity pose)
  bool inside;
};

// (u, v) at depth Z as a camera-frame point.
Eigen::Vector3d at_pixel(double u, double v, double Z = 1.0) {
  // The inverse of the projection. A negative Z gives a point behind the camera at the same pixel:
  // (100, 100) at depth -2 has X = -2 * (100 - 320) / 500 = 0.88, and 500 * 0.88 / -2 + 320 is 100
  // again.
  return {Z * (u - cx) / fx, Z * (v - cy) / fy, Z};
}

TEST(AllPointsInsideImage, MarginLimitsAreInclusiveAndDepthMustBePositive) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // With a margin of 2 the limits are 2 and 638 across, 2 and 478 down. The points at negative
  // depth land on pixels well inside, so only the sign of the depth can reject them. NaN compares
  // false with any limit, so a check that merely looked for points outside would let it pass.
  const InsideCase cases[] = {
      {at_pixel(2, 240), true},         {at_pixel(638, 240), true},
      {at_pixel(320, 2), true},         {at_pixel(320, 478), true},
      {at_pixel(1.99, 240), false},     {at_pixel(638.01, 240), false},
      {at_pixel(320, 1.5), false},      {at_pixel(320, 478.5), false},
      {at_pixel(320, 240, 3.0), true},  {at_pixel(320, 240, -1.0), false},  // behind: mirrored inside
      {{0.0, 0.0, 0.0}, false},         {at_pixel(100, 100, -2.0), false},
      {{nan, 0.0, 1.0}, false},
  };
  for (const InsideCase& k : cases) {
    Eigen::MatrixXd V(2, 3);
    V.row(0) = at_pixel(320, 240).transpose();  // always inside
    V.row(1) = k.point.transpose();
    EXPECT_EQ(all_visible_inside_image(V, Eigen::Matrix4d::Identity(), {true, true}), k.inside)
        << k.point.transpose();
    // An unflagged vertex is not looked at.
    EXPECT_TRUE(all_visible_inside_image(V, Eigen::Matrix4d::Identity(), {true, false}));
    // The same test on the points as columns.
    EXPECT_EQ(all_points_inside_image(V.transpose(), Eigen::Matrix4d::Identity(), kIntrinsics,
                                      kWidth, kHeight, 2),
              k.inside)
        << k.point.transpose();
  }
  // With no vertices, none is outside, so the answer is true.
  EXPECT_TRUE(all_visible_inside_image(Eigen::MatrixXd(0, 3), Eigen::Matrix4d::Identity(), {}));
}

// ---- a small scene whose steps the tests can predict ---------------------------------------
//
// Twelve textured vertices in the middle of the image drive the step. The image is black with
// zero gradients within 30 pixels of each border, so a black "sentinel" vertex there adds
// nothing to the step: its rows of J_r are exactly zero. Placing it just inside or outside the
// margin decides which candidate poses pass the in-image test.

struct StepScene {
  // One row per vertex, position in V and colour in C: rows 0 to 11 drive the step, row 12 is the
  // sentinel.
  Eigen::MatrixXd V, C;
  VertexFlags visible;
  GradientImage view;  // float image and gradients only
  Eigen::Matrix4d start;
};

// Much wider than the margin of 2, so a sentinel just inside or just outside the margin line still
// meets black pixels and zero gradients.
constexpr int kFlat = 30;

bool in_flat_border(int r, int c) {
  return c < kFlat || c >= kWidth - kFlat || r < kFlat || r >= kHeight - kFlat;
}

StepScene make_step_scene() {
  StepScene s;
  s.view.image = cv::Mat(kHeight, kWidth, CV_32FC3);
  s.view.grad_x = cv::Mat(kHeight, kWidth, CV_32FC3);
  s.view.grad_y = cv::Mat(kHeight, kWidth, CV_32FC3);
  const double k1 = 0.05, k2 = 0.037;
  for (int r = 0; r < kHeight; ++r)
    for (int c = 0; c < kWidth; ++c) {
      cv::Vec3f i(0, 0, 0), gx(0, 0, 0), gy(0, 0, 0);
      if (!in_flat_border(r, c)) {
        // Both phases depend on column and row, and the three channels use a, b and a + b, so the
        // colours respond to a shift in either direction.
        const double a = k1 * c + 0.3 * std::sin(k2 * r), b = k2 * r - 0.5 * std::cos(k1 * c);
        i = cv::Vec3f(0.5 + 0.3 * std::sin(a), 0.5 + 0.3 * std::cos(b), 0.5 + 0.2 * std::sin(a + b));
        // Eight times the derivative, the scale of a raw 3 x 3 Sobel filter.
        const double da_dc = k1, da_dr = 0.3 * k2 * std::cos(k2 * r);
        const double db_dc = 0.5 * k1 * std::sin(k1 * c), db_dr = k2;
        // A 3 x 3 Sobel filter weighs its rows 1 + 2 + 1 = 4 and takes the difference across two
        // pixels, which makes 4 * 2 = 8 times the slope per pixel. The gradients come from the
        // formula by the chain rule, so the black border leaves no trace in the textured pixels
        // next to it.
        gx = 8.0f * cv::Vec3f(0.3 * std::cos(a) * da_dc, -0.3 * std::sin(b) * db_dc,
                              0.2 * std::cos(a + b) * (da_dc + db_dc));
        gy = 8.0f * cv::Vec3f(0.3 * std::cos(a) * da_dr, -0.3 * std::sin(b) * db_dr,
                              0.2 * std::cos(a + b) * (da_dr + db_dr));
      }
      s.view.image.at<cv::Vec3f>(r, c) = i;
      s.view.grad_x.at<cv::Vec3f>(r, c) = gx;
      s.view.grad_y.at<cv::Vec3f>(r, c) = gy;
    }
  // Each row is u, v and depth. All the pixels lie far from the black border, so a start pose a
  // few pixels off still finds texture.
  const double pts[12][3] = {{200, 150, 1.0}, {300, 170, 1.1}, {420, 160, 0.9}, {230, 250, 1.2},
                             {330, 240, 1.0}, {440, 260, 1.05}, {210, 330, 0.95}, {310, 320, 1.15},
                             {430, 340, 1.0}, {260, 200, 1.3}, {380, 290, 0.85}, {350, 120, 1.0}};
  // One more row for the sentinel, filled in by place_sentinel.
  s.V.resize(13, 3);
  s.C = Eigen::MatrixXd::Zero(13, 3);
  for (int k = 0; k < 12; ++k) {
    s.V.row(k) = at_pixel(pts[k][0], pts[k][1], pts[k][2]).transpose();
    const Eigen::Vector3d w = s.V.row(k).transpose();
    // Reading each colour at the vertex's own pixel under the identity makes that the pose at
    // which image and colours agree.
    s.C.row(k) =
        sample_bilinear(s.view.image, fx * w(0) / w(2) + cx, fy * w(1) / w(2) + cy).transpose();
  }
  // A placeholder that projects to the middle of the image. Left there and flagged, its black
  // colour would pull on the step, and the predictions of candidate would no longer hold.
  s.V.row(12) << 0, 0, 1;
  s.visible = VertexFlags(13, true);
  // Truth is the identity; start a few pixels off.
  s.start = test::rigid_pose(Eigen::Vector3d(0.3, 1.0, -0.2), 0.004, Eigen::Vector3d(0.004, -0.003, 0.01));
  return s;
}

// The step from `pose` with damping `aita`, worked out here from the residual and its Jacobian.
Eigen::Matrix4d candidate(const StepScene& s, const Eigen::Matrix4d& pose, double aita) {
  // The sentinel is left out, which leaves 12 vertices with 3 channels each, 36 rows. On the black
  // border its rows of J are zero, so neither JtJ nor g would change with it.
  VertexFlags drivers(13, true);
  drivers[12] = false;
  Eigen::VectorXd r(36);
  MatrixX6d J(36, 6);
  compute_residual_and_jacobian(s.V, s.C, drivers, s.view, pose, kIntrinsics, r, J);
  const Matrix6d JtJ = J.transpose() * J;
  const Vector6d g = -(J.transpose() * r);
  // The damping is added to all 36 entries of JtJ, not just to the diagonal. The tests compare
  // poses to 1e-12, so the prediction must follow this form exactly.
  const Matrix6d A = JtJ + Matrix6d::Constant(aita);
  // The increment multiplies the pose from the left, that is, it acts in the camera frame.
  return increment_matrix(A.partialPivLu().inverse() * g) * pose;
}

// Damping values as the refinement forms them: summed in steps of 0.001 from 0.
std::vector<double> damping_values(int count) {
  std::vector<double> values;
  double aita = 0.0;
  for (int i = 0; i < count; ++i) {
    values.push_back(aita);
    // Repeated addition carries its rounding along; i * 0.001 could differ in the last bits.
    aita = aita + 0.001;
  }
  return values;
}

// Plain projection without a look at the sign of the depth; all_points_inside_image does that.
Eigen::Vector2d pixel_of(const Eigen::Matrix4d& pose, const Eigen::Vector3d& X) {
  const Eigen::Vector4d P = pose * X.homogeneous();
  return {fx * P(0) / P(2) + cx, fy * P(1) / P(2) + cy};
}

// Puts the sentinel (vertex 12) where `pass` keeps it inside the margin and every pose of
// `fail` moves it out across the same border. Returns false when no border suits.
bool place_sentinel(StepScene& s, const Eigen::Matrix4d& pass, const std::vector<Eigen::Matrix4d>& fail) {
  struct Border {
    int axis;      // 0: u, 1: v
    double limit;  // the margin line
    double out;    // +1 when outside is beyond the limit, -1 when below it
  } borders[] = {{0, 2, -1}, {0, kWidth - 2, 1}, {1, 2, -1}, {1, kHeight - 2, 1}};
  for (const Border& b : borders) {
    // The world point that `pass` sees at depth 1 on the given coordinate of this axis, with the
    // other coordinate at the image centre.
    const auto world_at = [&](double coordinate) {
      Eigen::Vector2d w(320, 240);
      w(b.axis) = coordinate;
      const Eigen::Vector4d P = pass.inverse() * at_pixel(w(0), w(1)).homogeneous();
      return Eigen::Vector3d(P.head<3>() / P(3));
    };
    // Outward displacement of each failing pose relative to the passing one.
    double least = std::numeric_limits<double>::infinity();
    // Under `pass` the probe lies exactly on the margin line, so the loop below measures how far
    // each failing pose pushes such a point outwards and keeps the smallest push.
    const Eigen::Vector3d probe = world_at(b.limit);
    for (const Eigen::Matrix4d& f : fail)
      least = std::min(least, b.out * (pixel_of(f, probe)(b.axis) - pixel_of(pass, probe)(b.axis)));
    // Every failing pose must push outwards by more than rounding noise. Written with a negation,
    // the test also skips this border when the value is NaN.
    if (!(least > 1e-7)) continue;
    // Half the smallest push inside the line. With a limit of 638 and a push of 0.4, `pass` sees
    // the sentinel at 637.8 and each failing pose at about 638.2 or beyond.
    const Eigen::Vector3d X = world_at(b.limit - b.out * least / 2);
    s.V.row(12) = X.transpose();
    // The pushes were measured at the probe, not at X itself, so the real in-image test has the
    // last word on every pose.
    bool ok = all_visible_inside_image(s.V, pass, s.visible);
    for (const Eigen::Matrix4d& f : fail) ok = ok && !all_visible_inside_image(s.V, f, s.visible);
    // Under the start pose the sentinel must sit, with its 2 x 2 footprint, on the flat border.
    const Eigen::Vector2d w0 = pixel_of(s.start, X);
    const int c0 = static_cast<int>(std::floor(w0(0))), r0 = static_cast<int>(std::floor(w0(1)));
    // All four pixels that bilinear sampling touches must be black, or the sentinel would take
    // part in the step. Pixels beyond the image are accepted here.
    for (int dr = 0; dr < 2; ++dr)
      for (int dc = 0; dc < 2; ++dc)
        ok = ok && (r0 + dr < 0 || c0 + dc < 0 || r0 + dr >= kHeight || c0 + dc >= kWidth ||
                    in_flat_border(r0 + dr, c0 + dc));
    if (ok) return true;
  }
  // Row 12 may still hold the last border tried, so callers assert on the result before they go
  // on.
  return false;
}

// The buffers have room for all 13 vertices, 39 rows, whatever the flags say; only the returned
// error is used.
double view_error(const StepScene& s, const Eigen::Matrix4d& pose) {
  Eigen::VectorXd r(39);
  MatrixX6d J(39, 6);
  return compute_residual_and_jacobian(s.V, s.C, s.visible, s.view, pose, kIntrinsics, r, J);
}

std::string formatted(const char* format, double value) {
  char line[64];
  std::snprintf(line, sizeof line, format, value);
  return line;
}

std::string accepted_line(int j, double error) {
  char line[64];
  std::snprintf(line, sizeof line, "%d %f\n", j, error);
  return line;
}

// The lines of one abandoned step: damping 0.000000 to 1.100000.
std::string abandoned_block() {
  std::string block;
  // At six decimals k / 1000.0 prints the same text as the summed damping, whose rounding error is
  // far smaller. One block has 1101 lines.
  for (int k = 0; k <= 1100; ++k) block += formatted("aita:= %f\n", k / 1000.0);
  return block;
}

// Starts from an empty log on each call and updates `pose` in place, so the tests set the pose
// anew before a second run.
std::string refine(const StepScene& s, Eigen::Matrix4d& pose, int iter_max_T) {
  std::string log;
  refine_view_pose(s.V, s.C, s.visible, s.view, pose, {kIntrinsics, iter_max_T}, log);
  return log;
}

TEST(RefineViewPose, NoIterationsChangeNothing) {
  StepScene s = make_step_scene();
  for (const int iter_max_T : {0, -1, -100}) {
    Eigen::Matrix4d pose = s.start;
    EXPECT_EQ(refine(s, pose, iter_max_T), "");
    // Exact equality: the pose must come back untouched, not merely close.
    EXPECT_EQ(pose, s.start);
  }
}

TEST(RefineViewPose, NoVisibleVertexStopsAtOnce) {
  StepScene s = make_step_scene();
  s.visible.assign(13, false);
  Eigen::Matrix4d pose = s.start;
  EXPECT_EQ(refine(s, pose, 10), "");
  EXPECT_EQ(pose, s.start);
}

TEST(RefineViewPose, UndampedStepIsAcceptedWithTheIncomingError) {
  StepScene s = make_step_scene();
  // Without the sentinel nothing comes near the margin, so the first try, at damping 0, is
  // accepted.
  s.visible[12] = false;
  Eigen::Matrix4d pose = s.start;
  const std::string log = refine(s, pose, 1);
  // The accepted line carries the error at the pose the step started from, not at the new pose.
  EXPECT_EQ(log, accepted_line(0, view_error(s, s.start)));
  EXPECT_LT(max_abs_diff(pose, candidate(s, s.start, 0.0)), 1e-12);
  EXPECT_LT(test::translation_error(pose, Eigen::Matrix4d::Identity()),
            test::translation_error(s.start, Eigen::Matrix4d::Identity()));
}

TEST(RefineViewPose, StepFirstAcceptedAtDamping0003) {
  StepScene s = make_step_scene();
  const std::vector<double> aita = damping_values(4);
  // The candidates for 0, 0.001 and 0.002 must fail and the one for 0.003 must pass.
  ASSERT_TRUE(place_sentinel(s, candidate(s, s.start, aita[3]),
                             {candidate(s, s.start, aita[0]), candidate(s, s.start, aita[1]),
                              candidate(s, s.start, aita[2])}));
  Eigen::Matrix4d pose = s.start;
  const std::string log = refine(s, pose, 1);
  // Only rejected dampings are logged, so 0.003 itself does not appear.
  EXPECT_EQ(log, "aita:= 0.000000\naita:= 0.001000\naita:= 0.002000\n" +
                     accepted_line(0, view_error(s, s.start)));
  EXPECT_LT(max_abs_diff(pose, candidate(s, s.start, aita[3])), 1e-12);
}

TEST(RefineViewPose, StepAbandonedInTheFirstIterationFiveTimes) {
  StepScene s = make_step_scene();
  std::vector<Eigen::Matrix4d> all;
  for (const double a : damping_values(1101)) all.push_back(candidate(s, s.start, a));
  // The start pose keeps the sentinel inside while all 1101 candidates push it out, so no damping
  // can help.
  ASSERT_TRUE(place_sentinel(s, s.start, all));
  std::string five;
  for (int i = 0; i < 5; ++i) five += abandoned_block();
  Eigen::Matrix4d pose = s.start;
  // Five abandoned steps in a row end the run, although 20 iterations are allowed.
  EXPECT_EQ(refine(s, pose, 20), five);
  EXPECT_EQ(pose, s.start);
  // The iteration limit still counts: three iterations, three abandoned steps.
  pose = s.start;
  EXPECT_EQ(refine(s, pose, 3), abandoned_block() + abandoned_block() + abandoned_block());
  EXPECT_EQ(pose, s.start);
}

TEST(RefineViewPose, AbandonedStepTakesTheLastAcceptedOneBack) {
  StepScene s = make_step_scene();
  const Eigen::Matrix4d first = candidate(s, s.start, 0.0);
  std::vector<Eigen::Matrix4d> second;
  // The blocked candidates are computed from the pose after the first step, because that is where
  // the second iteration starts.
  for (const double a : damping_values(1101)) second.push_back(candidate(s, first, a));
  ASSERT_TRUE(place_sentinel(s, first, second));
  Eigen::Matrix4d pose = s.start;
  const std::string log = refine(s, pose, 20);
  // Back at the start, the next iteration finds the previous error again and stops.
  EXPECT_EQ(log, accepted_line(0, view_error(s, s.start)) + abandoned_block());
  EXPECT_EQ(pose, s.start);
}

TEST(RefineViewPose, VertexBehindTheCameraRejectsEveryCandidate) {
  StepScene s = make_step_scene();
  // Mirrored through the principal point it lands on the black border, well inside the margin.
  s.V.row(12) = at_pixel(15.0, 240.0, 1.0).transpose();
  s.V.row(12) *= -1.0;
  s.V(12, 2) = -1.0;
  Eigen::Matrix4d pose = s.start;
  std::string five;
  for (int i = 0; i < 5; ++i) five += abandoned_block();
  EXPECT_EQ(refine(s, pose, 10), five);
  EXPECT_EQ(pose, s.start);
}

TEST(RefineViewPose, SingularSystemEndsWithTheCurrentPose) {
  // One or two textured vertices pin at most four of the six parameters.
  for (const int drivers : {1, 2}) {
    StepScene s = make_step_scene();
    s.visible.assign(13, false);
    // Flags vertex 4, then also vertex 7. A vertex gives three colour rows, but they depend on the
    // pose only through its two pixel coordinates, so each adds at most 2 to the rank of JtJ,
    // which needs 6.
    for (int k = 0; k < drivers; ++k) s.visible[4 + 3 * k] = true;
    Eigen::Matrix4d pose = s.start;
    EXPECT_EQ(refine(s, pose, 10), "") << drivers;
    EXPECT_EQ(pose, s.start) << drivers;
  }
}

TEST(RefineViewPose, NonFiniteStepEndsWithTheAcceptedPose) {
  StepScene s = make_step_scene();
  s.visible[12] = false;
  // A single NaN channel of one vertex is enough: the product of J transposed with r sums over all
  // rows, so the whole step turns NaN. The refinement must notice this before it touches the pose.
  s.C(3, 1) = std::numeric_limits<double>::quiet_NaN();
  Eigen::Matrix4d pose = s.start;
  EXPECT_EQ(refine(s, pose, 10), "");
  EXPECT_EQ(pose, s.start);
}

// ---- what a refinement reports --------------------------------------------------------------

RefineSummary summarise(const StepScene& s, Eigen::Matrix4d& pose, int iter_max_T) {
  std::string log;
  RefineSummary summary;
  // Preset to -1 so that a field the refinement leaves unwritten shows up in the comparison.
  summary.error_start = summary.error_end = -1;
  refine_view_pose(s.V, s.C, s.visible, s.view, pose, {kIntrinsics, iter_max_T}, log, &summary);
  return summary;
}

int flagged(const VertexFlags& visible) {
  return static_cast<int>(std::count(visible.begin(), visible.end(), true));
}

TEST(RefineSummary, StopReasonCountsAndErrorsOfEachEnding) {
  struct Case {
    const char* name;
    // Changes a freshly built scene, so no case sees what an earlier one did.
    std::function<void(StepScene&)> prepare;
    int iter_max_T;
    RefineStop stop;
    // An iteration counts once it has begun, even if it then stops without a step.
    int iterations, accepted;
  };
  const auto sentinel_blocks_every_step = [](StepScene& s) {
    std::vector<Eigen::Matrix4d> all;
    for (const double a : damping_values(1101)) all.push_back(candidate(s, s.start, a));
    ASSERT_TRUE(place_sentinel(s, s.start, all));
  };
  const auto second_step_blocked = [](StepScene& s) {
    const Eigen::Matrix4d first = candidate(s, s.start, 0.0);
    std::vector<Eigen::Matrix4d> second;
    for (const double a : damping_values(1101)) second.push_back(candidate(s, first, a));
    ASSERT_TRUE(place_sentinel(s, first, second));
  };
  // A step that is later taken back still counts as accepted, which is why the case that returns
  // to its start reports 3 iterations and 1 accepted step. The same blocked scene ends by
  // rejection_limit or by iteration_limit, depending on which of 5 abandoned steps or iter_max_T
  // comes first.
  const std::vector<Case> cases = {
      {"no iterations", [](StepScene&) {}, 0, RefineStop::iteration_limit, 0, 0},
      {"one undamped step", [](StepScene& s) { s.visible[12] = false; }, 1,
       RefineStop::iteration_limit, 1, 1},
      {"five abandoned steps", sentinel_blocks_every_step, 20, RefineStop::rejection_limit, 5, 0},
      {"abandoned steps up to the limit", sentinel_blocks_every_step, 3,
       RefineStop::iteration_limit, 3, 0},
      {"back to the start, same error", second_step_blocked, 20, RefineStop::error_change, 3, 1},
      {"singular system",
       [](StepScene& s) {
         s.visible.assign(13, false);
         s.visible[4] = true;
       },
       10, RefineStop::singular_step, 1, 0},
      {"non-finite step",
       [](StepScene& s) {
         s.visible[12] = false;
         s.C(3, 1) = std::numeric_limits<double>::quiet_NaN();
       },
       10, RefineStop::singular_step, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StepScene s = make_step_scene();
    c.prepare(s);
    // ASSERT_TRUE inside a prepare function leaves only that function, so the test has to stop
    // here by itself when no place for the sentinel was found.
    if (HasFatalFailure()) return;
    Eigen::Matrix4d pose = s.start;
    const RefineSummary r = summarise(s, pose, c.iter_max_T);
    EXPECT_EQ(r.stop, c.stop) << refine_stop_name(r.stop);
    EXPECT_EQ(r.iterations, c.iterations);
    EXPECT_EQ(r.accepted_steps, c.accepted);
    EXPECT_EQ(r.visible, flagged(s.visible));
    // Bit for bit the refinement's own error at the incoming and at the returned pose
    // (NaN colours make both NaN).
    const double at_start = view_error(s, s.start), at_end = view_error(s, pose);
    // NaN never equals itself, so the case with a NaN colour needs a check of its own.
    if (std::isnan(at_start)) {
      EXPECT_TRUE(std::isnan(r.error_start) && std::isnan(r.error_end));
    } else {
      EXPECT_EQ(r.error_start, at_start);
      EXPECT_EQ(r.error_end, at_end);
    }
  }
}

TEST(RefineSummary, AskingForItChangesNeitherPoseNorLog) {
  const test::TexturedScene s = test::make_textured_scene(60);
  // The offset is multiplied from the left onto the true pose: 0.8 degrees about a tilted axis and
  // a shift of a few thousandths.
  const Eigen::Matrix4d start =
      test::rigid_pose(Eigen::Vector3d(0.3, 1.0, -0.2), 0.8 * M_PI / 180,
                       Eigen::Vector3d(-0.004, 0.006, 0.003)) * s.true_pose;
  const VertexFlags visible(s.V.rows(), true);
  for (const int iter_max_T : {1, 4, 20}) {
    Eigen::Matrix4d plain = start, with = start;
    std::string log_plain, log_with;
    RefineSummary summary;
    refine_view_pose(s.V, s.C, visible, s.view, plain, {s.intrinsics, iter_max_T}, log_plain);
    refine_view_pose(s.V, s.C, visible, s.view, with, {s.intrinsics, iter_max_T}, log_with,
                     &summary);
    // Exact equality again: gathering the summary must not alter a single bit of the result.
    EXPECT_EQ(with, plain) << iter_max_T;
    EXPECT_EQ(log_with, log_plain) << iter_max_T;
    EXPECT_LT(summary.error_end, summary.error_start) << iter_max_T;
    EXPECT_EQ(summary.visible, s.V.rows());
    EXPECT_GE(summary.accepted_steps, 1);
    EXPECT_LE(summary.iterations, iter_max_T);
  }
}

// ---- convergence on a textured scene --------------------------------------------------------

TEST(RefineViewPose, ConvergesOnATexturedScene) {
  const test::TexturedScene s = test::make_textured_scene();
  const Eigen::Matrix4d start =
      test::rigid_pose(Eigen::Vector3d(1.0, -0.6, 0.4), 1.0 * M_PI / 180, Eigen::Vector3d(0.008, -0.006, 0.008)) *
      s.true_pose;
  const VertexFlags visible(s.V.rows(), true);
  Eigen::Matrix4d pose = start;
  std::string log;
  refine_view_pose(s.V, s.C, visible, s.view, pose, {s.intrinsics, 20}, log);
  const double rot_before = test::rotation_error(start, s.true_pose) * 180 / M_PI;
  const double rot_after = test::rotation_error(pose, s.true_pose) * 180 / M_PI;
  const double tr_before = test::translation_error(start, s.true_pose) * 1000;
  const double tr_after = test::translation_error(pose, s.true_pose) * 1000;
  // Three rows per vertex. Both calls below overwrite the same buffers, and only the returned
  // errors are kept.
  Eigen::VectorXd r(3 * s.V.rows());
  MatrixX6d J(3 * s.V.rows(), 6);
  const double e_before =
      compute_residual_and_jacobian(s.V, s.C, visible, s.view, start, s.intrinsics, r, J);
  const double e_after =
      compute_residual_and_jacobian(s.V, s.C, visible, s.view, pose, s.intrinsics, r, J);
  std::fprintf(stderr,
               "rotation error %.4f -> %.4f deg, translation error %.3f -> %.3f mm, "
               "mean photometric error %.5f -> %.5f\n",
               rot_before, rot_after, tr_before, tr_after, e_before / s.V.rows(), e_after / s.V.rows());
  std::fprintf(stderr, "%s", log.c_str());
  // Damping lines are written only for rejected candidates, so their absence means that each
  // accepted step was undamped.
  EXPECT_EQ(log.find("aita"), std::string::npos);
  // Rotation and translation errors must each fall below a quarter of their start values and the
  // photometric error below half, so a run that improves only one of them does not pass.
  EXPECT_LT(rot_after, 0.25 * rot_before);
  EXPECT_LT(tr_after, 0.25 * tr_before);
  EXPECT_LT(e_after, 0.5 * e_before);
}

}  // namespace
}  // namespace velunor
