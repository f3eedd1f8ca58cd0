/*
 * Outlines a mesh's visible triangles on a view's image, in place, and labels it with the view's
 * number. Each triangle is filtered twice: by its corners' flags before projection, then by its
 * pixel positions before they become integers. No depths are compared here, so hidden surfaces
 * stay out only through the flags passed in.
 */
#include "color/overlay.h"

#include <opencv2/imgproc.hpp>
#include <string>

#include "camera/projection.h"

namespace velunor {
namespace {

// Truncation toward zero, not rounding: a corner at (40.9, 60.9) is drawn at (40, 60).
cv::Point to_point(const Eigen::Vector2d& w) {
  return cv::Point(static_cast<int>(w(0)), static_cast<int>(w(1)));
}

// A position that cannot be drawn (not finite or far beyond any image) makes the segment
// meaningless; casting it to int would be undefined.
bool drawable(const Eigen::Vector2d& w) {
  const double limit = 1e9;
  // NaN fails these comparisons and is rejected with the infinities; 1e9 lies below the int
  // maximum of about 2.1e9.
  return w(0) > -limit && w(0) < limit && w(1) > -limit && w(1) < limit;
}

}  // namespace

void draw_visible_wireframe(cv::Mat& image, const Eigen::MatrixXd& V, const Eigen::MatrixXi& F,
                            const Eigen::Matrix4d& cam_from_mesh, const VertexFlags& visible,
                            const Intrinsics& intrinsic_params, const cv::Scalar& color) {
  const auto seen = [&](int i) {
    // The bounds tests must precede the flag read: an index of -1, or one past a short flag list,
    // counts as unseen.
    return i >= 0 && i < V.rows() && static_cast<std::size_t>(i) < visible.size() &&
           visible[static_cast<std::size_t>(i)];
  };
  for (Eigen::Index t = 0; t < F.rows(); ++t) {
    const int i0 = F(t, 0), i1 = F(t, 1), i2 = F(t, 2);
    if (!seen(i0) || !seen(i1) || !seen(i2)) continue;
    const Eigen::Vector2d w1 =
        project_to_pixel(cam_from_mesh, V.row(i0).transpose(), intrinsic_params);
    const Eigen::Vector2d w2 =
        project_to_pixel(cam_from_mesh, V.row(i1).transpose(), intrinsic_params);
    const Eigen::Vector2d w3 =
        project_to_pixel(cam_from_mesh, V.row(i2).transpose(), intrinsic_params);
    // One undrawable corner drops all three edges; corners merely outside the image pass, and
    // cv::line clips them.
    if (!drawable(w1) || !drawable(w2) || !drawable(w3)) continue;
    const cv::Point p1 = to_point(w1), p2 = to_point(w2), p3 = to_point(w3);
    cv::line(image, p1, p2, color, 1, cv::LINE_8, 0);
    cv::line(image, p2, p3, color, 1, cv::LINE_8, 0);
    cv::line(image, p3, p1, color, 1, cv::LINE_8, 0);
  }
}

void draw_view_overlay(int view, cv::Mat& image, const Eigen::MatrixXd& V,
                       const Eigen::MatrixXi& F, const Eigen::Matrix4d& cam_from_mesh,
                       const VertexFlags& visible, const Intrinsics& intrinsic_params) {
  draw_visible_wireframe(image, V, F, cam_from_mesh, visible, intrinsic_params,
                         cv::Scalar(0, 255, 0, 255));
  // The point is the text's bottom-left corner, so the digits rise above row 30.
  cv::putText(image, std::to_string(view), cv::Point(30, 30), cv::FONT_HERSHEY_SCRIPT_SIMPLEX, 1.0,
              cv::Scalar(255, 0, 255, 0), 1, cv::LINE_8, false);
}

}  // namespace velunor
