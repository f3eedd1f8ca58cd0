/*
 * Measures how far a model's 3D points, put through another model's poses and cameras, land from
 * where the photographs observed them. Images are paired by name and points by id, and each
 * distance feeds its image's totals, the overall sums and a list kept for the median. The poses
 * are used as they stand, without any alignment, so the figures mean something only if both models
 * share one world frame and scale. Printing works from the filled result alone.
 */
#include "tools/tie_point_evaluate.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <cstdio>
#include <ostream>
#include <unordered_map>

#include "io/colmap_reader.h"

namespace velunor {
namespace {

// Parameters are compared exactly, so even a difference in the last digit sends the observations
// through the lens conversion.
bool same_camera(const Camera& a, const Camera& b) {
  return a.model == b.model && a.width == b.width && a.height == b.height && a.params == b.params;
}

// The observation `xy` of `from` as the camera `to` would see the same ray, COLMAP's pixels.
Eigen::Vector2d observed_in(const Camera& from, const Camera& to, const Eigen::Vector2d& xy) {
  if (same_camera(from, to)) return xy;  // no round trip through the lens's iteration
  // homogeneous() appends z = 1, which makes the normalized coordinates a point in front of the
  // camera that can be projected.
  return camera_to_pixel(to, pixel_to_normalized(from, xy).homogeneous());
}

}  // namespace

bool evaluate_tie_points(const std::string& model_dir, const std::string& poses_dir,
                         TiePointEvaluation& e, std::string& error) {
  ColmapModel model, poses;
  if (!read_colmap_model(model_dir, model, error) || !read_colmap_model(poses_dir, poses, error))
    return false;
  // Reset only once both models are read, so a failed read leaves the caller's result alone.
  e = TiePointEvaluation();
  // This map and the next hold pointers into the two models, whose lists must not change while the
  // maps are in use. Of two equal ids or names, emplace keeps the first.
  std::unordered_map<long long, const ColmapPoint3D*> point_of;
  for (const ColmapPoint3D& p : model.points) point_of.emplace(p.id, &p);
  std::unordered_map<std::string, const ColmapImage*> posed;
  for (const ColmapImage& image : poses.images) posed.emplace(image.name, &image);
  std::unordered_map<std::string, bool> matched;

  std::vector<double> all;
  double sum = 0, inlier_sum = 0;
  long behind = 0;
  for (const ColmapImage& image : model.images) {
    const auto at = posed.find(image.name);
    if (at == posed.end()) {
      e.notes.push_back(image.name + " of " + model_dir + " is not in " + poses_dir + ": skipped");
      continue;
    }
    matched[image.name] = true;
    const ColmapImage& pose = *at->second;
    const Camera& from = *model.camera(image.camera_id);
    const Camera& to = *poses.camera(pose.camera_id);
    TieImageError errors;
    errors.name = image.name;
    for (const ColmapPoint2D& p : image.points2D) {
      const auto point = point_of.find(p.point3D_id);
      if (p.point3D_id < 0 || point == point_of.end()) continue;
      const Eigen::Vector3d X = pose.cam_from_world.topLeftCorner<3, 3>() * point->second->xyz +
                                pose.cam_from_world.topRightCorner<3, 1>();
      // Written as a negation so that a NaN depth is turned away too; it is then counted with the
      // points behind.
      if (!(X.z() > 0)) {
        ++behind;
        continue;
      }
      const double d = (camera_to_pixel(to, X) - observed_in(from, to, p.xy)).norm();
      all.push_back(d);
      ++errors.count;
      errors.mean += d;
      if (d < kTieOutlierPixels) {
        ++errors.inliers;
        errors.inlier_mean += d;
      }
    }
    // errors.mean is still a sum here. Adding it before the division gives every observation the
    // same weight: one of 4 px in one image and three averaging 2 px in another make 2.5, not 3.
    sum += errors.mean;
    inlier_sum += errors.inlier_mean;
    e.inliers += errors.inliers;
    if (errors.count > 0) errors.mean /= static_cast<double>(errors.count);
    if (errors.inliers > 0) errors.inlier_mean /= static_cast<double>(errors.inliers);
    // The empty name lets in the first image with observations even when its mean is 0; on a tie
    // the earlier image stays.
    if (errors.count > 0 && (e.worst_image.empty() || errors.mean > e.worst_mean)) {
      e.worst_image = errors.name;
      e.worst_mean = errors.mean;
    }
    e.images.push_back(errors);
  }
  for (const ColmapImage& image : poses.images)
    if (matched.count(image.name) == 0)
      e.notes.push_back(image.name + " of " + poses_dir + " is not in " + model_dir + ": skipped");
  if (behind > 0)
    e.notes.push_back(std::to_string(behind) +
                      " observations of points behind their camera: not counted");
  e.count = static_cast<long>(all.size());
  if (e.count > 0) {
    e.mean = sum / static_cast<double>(e.count);
    // For {1, 2, 3, 10} position 2 receives 3 and nothing before it is larger. The greatest of
    // those before, 2, is the other middle value, so the median is 2.5. An odd count needs only
    // the first step.
    std::nth_element(all.begin(), all.begin() + e.count / 2, all.end());
    e.median = all[static_cast<std::size_t>(e.count / 2)];
    if (e.count % 2 == 0)
      e.median = 0.5 * (e.median + *std::max_element(all.begin(), all.begin() + e.count / 2));
  }
  if (e.inliers > 0) e.inlier_mean = inlier_sum / static_cast<double>(e.inliers);
  return true;
}

void print_tie_point_evaluation(const TiePointEvaluation& e, bool one_line, std::ostream& out) {
  char buffer[600];
  if (one_line) {
    // The dash gives worst_image a value when there are no observations, so that every key keeps
    // one.
    std::snprintf(buffer, sizeof buffer,
                  "mean=%.6g median=%.6g worst_image=%s worst_mean=%.6g inlier_mean=%.6g "
                  "observations=%ld inliers=%ld\n",
                  e.mean, e.median, e.worst_image.empty() ? "-" : e.worst_image.c_str(),
                  e.worst_mean, e.inlier_mean, e.count, e.inliers);
    out << buffer;
    return;
  }
  // A matched image without counted observations is listed as well, with zeros.
  for (const TieImageError& image : e.images) {
    std::snprintf(buffer, sizeof buffer,
                  "%s: mean %.4g px over %ld observations, %.4g px over %ld below %g px\n",
                  image.name.c_str(), image.mean, image.count, image.inlier_mean, image.inliers,
                  kTieOutlierPixels);
    out << buffer;
  }
  std::snprintf(buffer, sizeof buffer,
                "all: mean %.4g px, median %.4g px over %ld observations; mean %.4g px over %ld "
                "below %g px\nworst image: %s, mean %.4g px\n",
                e.mean, e.median, e.count, e.inlier_mean, e.inliers, kTieOutlierPixels,
                e.worst_image.empty() ? "-" : e.worst_image.c_str(), e.worst_mean);
  out << buffer;
}

}  // namespace velunor
