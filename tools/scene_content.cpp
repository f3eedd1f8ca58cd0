#include "tools/scene_content.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <limits>

#include "tools/colored_surface.h"
#include "tools/decimate_mesh.h"
#include "tools/facade_mesh.h"
#include "tools/procedural_mesh.h"
#include "tools/scene_cameras.h"
#include "tools/subdivide_mesh.h"

namespace velunor {
namespace {

// The part of the object whose faces' centroids lie within the central `fraction` of its
// extent along x or z, whichever is longer.
bool keep_central_part(double fraction, SceneContent& s, std::string& error) {
  const Eigen::RowVector3d lo = s.V.colwise().minCoeff(), hi = s.V.colwise().maxCoeff();
  const int axis = hi(0) - lo(0) >= hi(2) - lo(2) ? 0 : 2;
  const double mid = 0.5 * (lo(axis) + hi(axis)), half = 0.5 * fraction * (hi(axis) - lo(axis));
  std::vector<int> index(static_cast<std::size_t>(s.V.rows()), -1);
  std::vector<Eigen::Index> faces;
  for (Eigen::Index f = 0; f < s.F.rows(); ++f) {
    const double centroid =
        (s.V(s.F(f, 0), axis) + s.V(s.F(f, 1), axis) + s.V(s.F(f, 2), axis)) / 3.0;
    if (std::abs(centroid - mid) > half) continue;
    faces.push_back(f);
    for (int k = 0; k < 3; ++k) index[static_cast<std::size_t>(s.F(f, k))] = 0;
  }
  if (faces.empty()) {
    error = "generate: the central part of the object holds no triangle; raise --partial";
    return false;
  }
  int n = 0;
  for (int& i : index)
    if (i == 0) i = n++;
  s.part_V.resize(n, 3);
  s.part_C.resize(n, 3);
  for (Eigen::Index v = 0; v < s.V.rows(); ++v) {
    const int i = index[static_cast<std::size_t>(v)];
    if (i < 0) continue;
    s.part_V.row(i) = s.V.row(v);
    s.part_C.row(i) = s.C.row(v);
  }
  s.part_F.resize(static_cast<Eigen::Index>(faces.size()), 3);
  for (std::size_t k = 0; k < faces.size(); ++k)
    for (int c = 0; c < 3; ++c)
      s.part_F(static_cast<Eigen::Index>(k), c) = index[static_cast<std::size_t>(s.F(faces[k], c))];
  return true;
}

// Pushes the mesh's vertices near an anchor out along `direction` by up to `height`, with a
// smooth bump of radius 1.5 * height; those moved by more than half the seen tolerance leave
// the photographed surface.
void add_bulge(const Eigen::Vector3d& anchor, const Eigen::Vector3d& direction, double height,
               SceneContent& s) {
  const double radius = 1.5 * height;
  for (Eigen::Index v = 0; v < s.part_V.rows(); ++v) {
    const Eigen::Vector3d p = s.part_V.row(v).transpose();
    const double d = (p - anchor).norm() / radius;
    if (d >= 1.0) continue;
    const double lift = height * (1.0 - d * d) * (1.0 - d * d);
    s.part_V.row(v) += lift * direction.transpose();
    if (lift > 0.5 * kSeenTolerance) s.real[static_cast<std::size_t>(v)] = false;
  }
}

// The vertex of V nearest to `target` after weighting the coordinates by `weights`.
Eigen::Vector3d nearest_vertex(const Eigen::MatrixXd& V, const Eigen::Vector3d& target,
                               const Eigen::Vector3d& weights) {
  Eigen::Index best = 0;
  double best_d = std::numeric_limits<double>::infinity();
  for (Eigen::Index v = 0; v < V.rows(); ++v) {
    const double d = (V.row(v).transpose() - target).cwiseProduct(weights).squaredNorm();
    if (d < best_d) {
      best_d = d;
      best = v;
    }
  }
  return V.row(best).transpose();
}

// Whether every point of `points` (mesh frame) projects `inset` pixels inside the image of
// view i under poses[i], taken with cameras[i % size].
bool all_inside(const Eigen::MatrixXd& points, const Poses& poses,
                const std::vector<Camera>& cameras, double inset) {
  for (std::size_t i = 0; i < poses.size(); ++i) {
    const Camera& camera = cameras[i % cameras.size()];
    const Eigen::Matrix3d R = poses[i].topLeftCorner<3, 3>();
    const Eigen::Vector3d t = poses[i].topRightCorner<3, 1>();
    for (Eigen::Index k = 0; k < points.rows(); ++k) {
      const Eigen::Vector3d X = R * points.row(k).transpose() + t;
      if (!(X.z() > 1e-3)) return false;
      const Eigen::Vector2d pixel = camera_to_pixel(camera, X);
      if (!(pixel.x() >= inset && pixel.y() >= inset && pixel.x() <= camera.width - inset &&
            pixel.y() <= camera.height - inset))
        return false;
    }
  }
  return true;
}

// The nearest arc distance at which all of V fits into every view.
double facade_distance(const Eigen::MatrixXd& V, const std::vector<Camera>& cameras, int views) {
  const double inset = 2.0 * kBorderMargin;
  auto fits = [&](double d) { return all_inside(V, arc_poses(views, d), cameras, inset); };
  double far = std::max(1e-3, (V.colwise().maxCoeff() - V.colwise().minCoeff()).norm());
  while (!fits(far) && far < 1e9) far *= 2.0;
  double near = 0.0;
  for (int k = 0; k < 40; ++k) {
    const double mid = 0.5 * (near + far);
    (fits(mid) ? far : near) = mid;
  }
  return far;
}

// The object becomes the mesh, and the photographs show a finer surface in its place: the
// mesh subdivided, or the object itself when the mesh is its simplification.
bool put_fine_surface(const SceneOptions& options, SceneContent& s, std::string& error) {
  s.own_mesh = true;
  s.fine_truth = true;
  if (options.texture_detail > 0) {
    // Each split keeps every triangle in memory four times over; stop before that runs away.
    const double fine_faces =
        static_cast<double>(s.F.rows()) * std::pow(4.0, options.texture_detail);
    if (fine_faces > kMaxFineTriangles) {
      error = "generate: --texture-detail " + std::to_string(options.texture_detail) + " makes " +
              std::to_string(static_cast<long long>(fine_faces)) + " triangles of the mesh's " +
              std::to_string(s.F.rows()) + "; at most " +
              std::to_string(static_cast<long long>(kMaxFineTriangles)) +
              ": lower it or use fewer --vertices";
      return false;
    }
    s.part_V = s.V;
    s.part_F = s.F;
    s.part_C = s.C;
    subdivide_midpoints(s.part_V, s.part_F, options.texture_detail, s.V, s.F);
    s.C = pattern_colors(s.V);
  } else {
    if (!decimate_mesh(s.V, s.F, options.coarse_faces, s.part_V, s.part_F, error)) return false;
    const ColoredSurface surface(s.V, s.F, s.C);
    s.part_C.resize(s.part_V.rows(), 3);
    for (Eigen::Index v = 0; v < s.part_V.rows(); ++v) {
      double gap = 0.0;
      s.part_C.row(v) = surface.color_near(s.part_V.row(v).transpose(), &gap).transpose();
      s.gap_mean += gap / static_cast<double>(s.part_V.rows());
      s.gap_max = std::max(s.gap_max, gap);
    }
  }
  s.real.assign(static_cast<std::size_t>(s.part_V.rows()), true);
  return true;
}

}  // namespace

bool make_scene_content(const SceneOptions& options, SceneContent& s, std::string& error) {
  s = SceneContent();
  if (options.shape == SceneShape::facade) {
    make_facade_mesh(options.vertices, options.seed, kSceneObjectSize, s.V, s.F, s.C);
  } else {
    if (!load_scene_mesh(options, s.V, s.F, error)) return false;
    s.C = pattern_colors(s.V);
  }
  if (options.texture_detail > 0 || options.coarse_faces > 0)
    return put_fine_surface(options, s, error);
  if (options.partial >= 1.0 && !(options.spurious > 0.0)) return true;
  s.own_mesh = true;
  if (options.partial < 1.0) {
    if (!keep_central_part(options.partial, s, error)) return false;
  } else {
    s.part_V = s.V;
    s.part_F = s.F;
    s.part_C = s.C;
  }
  s.real.assign(static_cast<std::size_t>(s.part_V.rows()), true);
  if (options.spurious > 0.0) {
    s.has_bulge = true;
    const double height = options.spurious * kSceneObjectSize;
    if (options.shape == SceneShape::facade) {
      // On the top edge, a little right of the mesh's middle: the sky above the roof.
      const double x_lo = s.part_V.col(0).minCoeff(), x_hi = s.part_V.col(0).maxCoeff();
      const Eigen::Vector3d target(x_lo + 0.65 * (x_hi - x_lo), s.part_V.col(1).maxCoeff(), 0.0);
      const Eigen::Vector3d anchor = nearest_vertex(s.part_V, target, Eigen::Vector3d(1, 1, 0));
      add_bulge(anchor, Eigen::Vector3d(0.0, 0.6, 0.8), height, s);
    } else {
      // Out of the upper side, where an orbit's cameras see it both face on and in outline.
      const Eigen::Vector3d up_side = Eigen::Vector3d(0.6, 0.8, 0.0).normalized();
      Eigen::Index best = 0;
      (s.part_V * up_side).maxCoeff(&best);
      const Eigen::Vector3d anchor = s.part_V.row(best).transpose();
      add_bulge(anchor, anchor.norm() > 0.0 ? anchor.normalized() : up_side, height, s);
    }
  }
  return true;
}

Poses scene_truth_poses(const SceneOptions& options, const SceneContent& content,
                        const std::vector<Camera>& cameras, double& distance) {
  if (options.shape == SceneShape::facade) {
    distance = facade_distance(content.V, cameras, options.views);
    return arc_poses(options.views, distance);
  }
  const double radius = content.V.rowwise().norm().maxCoeff();
  distance = 0.0;
  for (const Camera& camera : cameras) distance = std::max(distance, fitting_distance(radius, camera));
  return orbit_poses(options.views, distance);
}

void place_backdrop(const SceneOptions& options, const Poses& cam_from_mesh, double distance,
                    SceneContent& content) {
  content.backdrop = Backdrop();
  if (!options.textured_background) return;
  Backdrop& b = content.backdrop;
  b.present = true;
  b.sky_radius = 6.0 * distance;
  b.ground = true;
  b.ground_scale = distance;
  double lowest = std::numeric_limits<double>::infinity();
  for (const Eigen::Matrix4d& P : cam_from_mesh) {
    const Eigen::Vector3d centre =
        -P.topLeftCorner<3, 3>().transpose() * P.topRightCorner<3, 1>();
    lowest = std::min(lowest, centre.y());
  }
  b.ground_y = std::min(content.V.col(1).minCoeff(), lowest - 0.1 * distance);
}

void render_photo(const SceneContent& content, const PinholeCamera& camera, double shading,
                  std::vector<RasterVertex>& projected, cv::Mat& bgr, cv::Mat& depth) {
  project_mesh(content.V, camera, projected);
  if (!content.backdrop.present) {
    rasterize_mesh(projected, content.F, content.C, camera, shading, kSceneBackground, bgr, depth);
    return;
  }
  render_backdrop(content.backdrop, camera, kSceneBackground, bgr, depth);
  draw_mesh(projected, content.F, content.C, camera, shading, bgr, depth);
}

VertexFlags seen_mesh_vertices(const SceneContent& content, const PinholeCamera& camera,
                               const cv::Mat& depth, int margin,
                               std::vector<RasterVertex>& projected) {
  if (content.mesh_is_object())
    return depth_visible_vertices(projected, camera, depth, kSeenTolerance, margin);
  project_mesh(content.mesh_V(), camera, projected);
  VertexFlags seen = depth_visible_vertices(projected, camera, depth, kSeenTolerance, margin);
  for (std::size_t k = 0; k < seen.size(); ++k) seen[k] = seen[k] && content.real[k];
  if (content.has_bulge) {
    // The run sees the mesh, so a vertex that the bulge hides is not one it can colour.
    cv::Mat mesh_bgr, mesh_depth;
    rasterize_mesh(projected, content.mesh_F(), content.mesh_C(), camera, 0.0, kSceneBackground,
                   mesh_bgr, mesh_depth);
    const VertexFlags unhidden =
        depth_visible_vertices(projected, camera, mesh_depth, kSeenTolerance, margin);
    for (std::size_t k = 0; k < seen.size(); ++k) seen[k] = seen[k] && unhidden[k];
  }
  return seen;
}

}  // namespace velunor
