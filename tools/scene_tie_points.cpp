/*
 * Simulates the sparse points of a structure-from-motion model. Vertices seen by at least two
 * views are collected, thinned to the requested number, then projected into every view that sees
 * them with random errors added. Points and per-view observations are filled together, so their
 * cross references agree. One generator feeds all draws in a fixed sequence; adding or moving a
 * draw changes every later value for the same seed.
 */
#include "tools/scene_tie_points.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace velunor {

SceneTiePoints scene_tie_points(const Eigen::MatrixXd& V, const Eigen::MatrixXd& V_world,
                                const Eigen::MatrixXd& C, const Poses& truth,
                                const std::vector<Camera>& cameras,
                                const std::vector<VertexFlags>& seen, int count, unsigned seed) {
  const int n_views = static_cast<int>(truth.size());
  SceneTiePoints ties;
  ties.views.resize(truth.size());
  // A point seen once ties nothing together: a model's tracks span two images or more.
  std::vector<int> candidates;
  for (int v = 0; v < V.rows(); ++v) {
    int views = 0;
    // Stops at the second view found. Each view needs a camera and one flag per row of V.
    for (int i = 0; i < n_views && views < 2; ++i) views += seen[i][v] ? 1 : 0;
    if (views >= 2) candidates.push_back(v);
  }
  std::mt19937 rng(seed);
  if (static_cast<int>(candidates.size()) > count) {
    // Shuffling and cutting picks a random subset; sorting then restores vertex order, so ids rise
    // with the vertex index.
    std::shuffle(candidates.begin(), candidates.end(), rng);
    candidates.resize(static_cast<std::size_t>(count));
    std::sort(candidates.begin(), candidates.end());
  }
  std::normal_distribution<double> noise(0.0, kTieNoiseSigma);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (const int v : candidates) {
    ColmapPoint3D point;
    point.id = static_cast<long long>(ties.points.size()) + 1;
    point.xyz = V_world.row(v).transpose();
    for (int c = 0; c < 3; ++c)
      point.rgb(c) = static_cast<int>(std::lround(std::clamp(C(v, c), 0.0, 1.0) * 255.0));
    for (int i = 0; i < n_views; ++i) {
      if (!seen[i][v]) continue;
      const Eigen::Vector3d X =
          truth[i].topLeftCorner<3, 3>() * V.row(v).transpose() + truth[i].topRightCorner<3, 1>();
      const Eigen::Vector2d exact = camera_to_pixel(cameras[i], X);
      Eigen::Vector2d offset(noise(rng), noise(rng));
      // A mismatch replaces the Gaussian offset instead of adding to it. Its length is uniform: a
      // draw of 0.25 gives 10 + 40 * 0.25 = 20 pixels.
      if (unit(rng) < kTieOutlierShare) {
        const double angle = 2.0 * M_PI * unit(rng);
        const double length = kTieOutlierMin + (kTieOutlierMax - kTieOutlierMin) * unit(rng);
        offset = length * Eigen::Vector2d(std::cos(angle), std::sin(angle));
      }
      point.error += offset.norm();
      // The view's current size is the index the observation gets in the next line, so the track
      // entry must be made first.
      point.track.push_back({i + 1, static_cast<int>(ties.views[i].size())});
      ties.views[i].push_back({exact + offset, point.id});
    }
    // The track has at least two entries, because candidates were chosen by the same flags.
    point.error /= static_cast<double>(point.track.size());
    ties.points.push_back(std::move(point));
  }
  return ties;
}

}  // namespace velunor
