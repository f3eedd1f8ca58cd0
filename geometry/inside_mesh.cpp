/*
 * Judges from camera positions and vertex facing whether the cameras sit within a mesh far too big
 * for them. The per-view step condenses the visible vertices to a back-facing share and a median
 * depth. The second function puts those summaries and the camera centres through tests on bounds,
 * facing and depth; the first test that fails ends it with an empty string.
 */
#include "geometry/inside_mesh.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "numeric/median.h"

namespace velunor {
namespace {

constexpr double kBackShare = 0.7;
constexpr double kViewsShare = 0.9;
constexpr double kDepthOverSpacing = 100.0;

}  // namespace

ViewFacing view_facing(const Eigen::MatrixXd& V, const Eigen::Matrix3Xd& N,
                       const VertexFlags& visible, const Eigen::Matrix4d& cam_from_mesh) {
  ViewFacing f;
  const Eigen::Matrix3d R = cam_from_mesh.topLeftCorner<3, 3>();
  const Eigen::Vector3d t = cam_from_mesh.topRightCorner<3, 1>();
  std::vector<double> depths;
  long back = 0;
  for (std::size_t v = 0; v < visible.size() && v < static_cast<std::size_t>(V.rows()); ++v) {
    if (!visible[v]) continue;
    const Eigen::Index k = static_cast<Eigen::Index>(v);
    // The camera is the origin of its own frame, so p is also the ray from it to the vertex: p =
    // (0, 0, 5) with a rotated normal of (0, 0, 1) gives a dot product of 5, a back face.
    const Eigen::Vector3d p = R * V.row(k).transpose() + t;
    // In the camera frame the vertex faces away when its normal points along the ray to it.
    if (k < N.cols() && (R * N.col(k)).dot(p) > 0.0) ++back;
    depths.push_back(p(2));
  }
  f.visible = static_cast<long>(depths.size());
  // Leaving here avoids 0 / 0 and keeps visible at 0, by which inside_mesh_problem leaves the view
  // out.
  if (depths.empty()) return f;
  f.back_share = static_cast<double>(back) / static_cast<double>(f.visible);
  f.median_depth = median_in_place(depths);
  return f;
}

std::string inside_mesh_problem(const std::vector<ViewFacing>& views,
                                const Eigen::Matrix3Xd& camera_centres,
                                const Eigen::Vector3d& box_min, const Eigen::Vector3d& box_max) {
  const Eigen::Index k = camera_centres.cols();
  // A lone camera has no neighbour, so its nearest distance would stay infinite.
  if (k < 2) return "";
  for (Eigen::Index i = 0; i < k; ++i) {
    const Eigen::Vector3d c = camera_centres.col(i);
    if ((c.array() < box_min.array()).any() || (c.array() > box_max.array()).any()) return "";
  }
  std::vector<double> spacing;
  for (Eigen::Index i = 0; i < k; ++i) {
    double nearest = std::numeric_limits<double>::infinity();
    for (Eigen::Index j = 0; j < k; ++j)
      if (j != i) nearest = std::min(nearest, (camera_centres.col(i) - camera_centres.col(j)).norm());
    spacing.push_back(nearest);
  }
  const double camera_spacing = median_in_place(spacing);
  long seeing = 0, from_behind = 0;
  std::vector<double> depths, shares;
  for (const ViewFacing& f : views) {
    if (f.visible == 0) continue;
    ++seeing;
    from_behind += f.back_share > kBackShare;
    depths.push_back(f.median_depth);
    shares.push_back(f.back_share);
  }
  // With 10 seeing views, 8 from behind end the check and 9 let it go on.
  if (seeing == 0 || static_cast<double>(from_behind) < kViewsShare * static_cast<double>(seeing))
    return "";
  const double depth = median_in_place(depths);
  // Cameras at one spot give a spacing of 0, which the message would divide by. Cameras 0.5 apart
  // need a median depth of at least 50 to get past.
  if (!(camera_spacing > 0.0) || depth < kDepthOverSpacing * camera_spacing) return "";
  char text[512];
  std::snprintf(text, sizeof text,
                "the cameras seem to stand inside the mesh: every camera lies within its bounds, "
                "%ld of %ld views see it mostly from behind (median %.0f %% of their vertices "
                "face away), at a median depth of %.4g, %.0f times the %.4g between neighbouring "
                "cameras; check that the mesh and the poses share their units (a mesh in "
                "millimetres with poses in metres) and their frame",
                from_behind, seeing, 100.0 * median_in_place(shares), depth,
                depth / camera_spacing, camera_spacing);
  return text;
}

}  // namespace velunor
