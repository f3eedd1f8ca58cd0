/*
 * Ties views to each other through image features matched between photographs. The constructor
 * finds features on the mesh in each view, matches pairs of views that share enough visible
 * vertices, drops matches that contradict the start poses, and joins the rest into tracks. adjust
 * then triangulates the tracks at the current poses, marks the dependable ones as held, and moves
 * poses and points together in a bundle adjustment. Points are stored in the mesh frame and
 * converted to the refinement's frame for each computation. The held marks and points carry over
 * from one adjust to the next, and record reports the state.
 */
#include "app/feature_tracks.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "camera/projection.h"
#include "tracks/bundle_adjust.h"
#include "tracks/image_features.h"
#include "tracks/match_filter.h"
#include "tracks/projected_vertices.h"
#include "tracks/triangulate.h"

namespace velunor {
namespace {

constexpr int kMaxFeatures = 2000;     // per view
constexpr double kRatio = 0.8;         // Lowe's ratio test
constexpr double kMinOverlap = 0.2;    // shared visible vertices, share of the smaller set
constexpr double kMeshRadiusPx = 4.0;  // a feature lies on the mesh when a visible vertex
                                       // projects this near
constexpr double kAgreeShare = 0.05;   // a match lands within this share of the image diagonal
                                       // of where the start poses put it
constexpr int kMaskGapPx = 6;      // gaps between projected vertices closed up to this
constexpr int kMaskInsetPx = 10;   // features are looked for this far inside the mesh's outline:
                                   // nearer, they may lie on the background behind it
constexpr double kMinErrorBoundPx = 4.0;  // a track holds with an error below this, or below
constexpr double kErrorBoundMedians = 3;  // this many times the median track's error
constexpr double kPriorShare = 0.1;       // the poses' prior in the bundle adjustment

// The visible vertices of view i (3 x k, mesh frame) and where its pose shows them (2 x k).
void visible_projections(const Scene& scene, const Estimate& e, int i, Eigen::Matrix3Xd& points,
                         Eigen::Matrix2Xd& pixels) {
  // Indices are collected first so that both matrices can be sized once. Column k of points and of
  // pixels is the same vertex, which the constructor relies on when it turns a nearest pixel into
  // a mesh point.
  const VertexFlags& seen = e.visible[i];
  std::vector<int> index;
  for (std::size_t v = 0; v < seen.size(); ++v)
    if (seen[v]) index.push_back(static_cast<int>(v));
  points.resize(3, static_cast<Eigen::Index>(index.size()));
  pixels.resize(2, static_cast<Eigen::Index>(index.size()));
  for (std::size_t k = 0; k < index.size(); ++k) {
    const Eigen::Vector3d X = scene.V.row(index[k]).transpose();
    points.col(static_cast<Eigen::Index>(k)) = X;
    pixels.col(static_cast<Eigen::Index>(k)) = project_to_pixel(e.poses[i], X, scene.cameras[i].K);
  }
}

// Draws the vertices as dots, grows them into a closed area, then shrinks it past its first
// outline. Growing uses a 13-pixel ellipse, 6 pixels each way; shrinking uses a 33-pixel one, 16
// each way, which undoes the 6 and goes 10 further in.
cv::Mat mesh_mask(const Eigen::Matrix2Xd& pixels, int width, int height) {
  cv::Mat mask = cv::Mat::zeros(height, width, CV_8U);
  for (Eigen::Index k = 0; k < pixels.cols(); ++k) {
    const int u = static_cast<int>(std::lround(pixels(0, k)));
    const int v = static_cast<int>(std::lround(pixels(1, k)));
    // Visible vertices may still round to a pixel outside the picture, and at() does not check its
    // indices in release builds.
    if (u >= 0 && u < width && v >= 0 && v < height) mask.at<unsigned char>(v, u) = 255;
  }
  const int close = 2 * kMaskGapPx + 1;
  cv::dilate(mask, mask, cv::getStructuringElement(cv::MORPH_ELLIPSE, {close, close}));
  const int inset = 2 * (kMaskGapPx + kMaskInsetPx) + 1;
  // With OpenCV's default border, pixels beyond the picture do not erode the mask, so a mesh that
  // runs off the picture keeps its mask up to that edge.
  cv::erode(mask, mask, cv::getStructuringElement(cv::MORPH_ELLIPSE, {inset, inset}));
  return mask;
}

long shared_count(const VertexFlags& a, const VertexFlags& b) {
  long n = 0;
  for (std::size_t v = 0; v < a.size() && v < b.size(); ++v) n += a[v] && b[v];
  return n;
}

}  // namespace

FeatureTracks::FeatureTracks(const Scene& scene, const Estimate& e) {
  const auto start = std::chrono::steady_clock::now();
  const int n = scene.n_views();
  std::vector<ImageFeatures> features(static_cast<std::size_t>(n));
  // Per view and feature: the mesh point under it at the start pose, if any.
  std::vector<Eigen::Matrix3Xd> on_mesh(static_cast<std::size_t>(n));
  std::vector<std::vector<bool>> has_point(static_cast<std::size_t>(n));
  std::vector<long> seen(static_cast<std::size_t>(n), 0);
  for (int i = 0; i < n; ++i) {
    Eigen::Matrix3Xd points;
    Eigen::Matrix2Xd pixels;
    visible_projections(scene, e, i, points, pixels);
    seen[i] = points.cols();
    const ViewCamera& c = scene.cameras[i];
    features[i] = detect_features(scene.views[i].image, mesh_mask(pixels, c.width, c.height),
                                  kMaxFeatures);
    const ProjectedVertices lookup(pixels, points);
    on_mesh[i].resize(3, features[i].size());
    has_point[i].assign(static_cast<std::size_t>(features[i].size()), false);
    for (int f = 0; f < features[i].size(); ++f) {
      // A negative index means that no visible vertex projects within the radius; the feature then
      // keeps has_point false and its column of on_mesh is never to be read.
      const int k = lookup.nearest(features[i].pixels.col(f), kMeshRadiusPx);
      if (k < 0) continue;
      on_mesh[i].col(f) = points.col(k);
      has_point[i][f] = true;
    }
  }

  std::vector<std::pair<int, int>> candidates;
  for (int a = 0; a < n; ++a)
    for (int b = a + 1; b < n; ++b) {
      const long smaller = std::min(seen[a], seen[b]);
      // With 500 and 2000 visible vertices, a pair needs 100 in common. Without smaller > 0, a
      // view that sees nothing would pass with 0 >= 0.
      if (smaller > 0 && shared_count(e.visible[a], e.visible[b]) >= kMinOverlap * smaller)
        candidates.emplace_back(a, b);
    }
  std::vector<PairMatches> pairs(candidates.size());
#pragma omp parallel for schedule(dynamic, 1)
  // Each turn writes only its own pairs[p], so threads need no lock and the order of pairs does
  // not depend on their number. Pairs differ in cost, hence the dynamic schedule.
  for (int p = 0; p < static_cast<int>(candidates.size()); ++p) {
    const auto [a, b] = candidates[p];
    const ViewCamera& cb = scene.cameras[b];
    const std::vector<std::pair<int, int>> matches = match_features(features[a], features[b], kRatio);
    Eigen::Matrix2Xd predicted(2, features[a].size());
    std::vector<bool> valid(has_point[a]);
    for (int f = 0; f < features[a].size(); ++f) {
      if (!valid[f]) continue;
      const Eigen::Vector3d X = on_mesh[a].col(f);
      // Predicts where view b shows the mesh point under a feature of view a. Where the projection
      // fails, or there was no mesh point, valid is false and the predicted column carries no
      // meaning.
      const Eigen::Vector4d Y = e.poses[b] * Eigen::Vector4d(X(0), X(1), X(2), 1.0);
      Eigen::Vector2d uv;
      valid[f] = project_checked(Y.head<3>(), cb.K, uv);
      predicted.col(f) = uv;
    }
    // A 640 x 480 photograph has a diagonal of 800 pixels, so a match may land up to 40 pixels
    // from its prediction.
    const double bound = kAgreeShare * std::hypot(cb.width, cb.height);
    pairs[p] = {a, b, matches_near_prediction(matches, predicted, valid, features[b].pixels, bound)};
  }
  // Counts the pairs that were compared, including those left without a match.
  pairs_ = static_cast<int>(pairs.size());

  std::vector<int> counts(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    counts[i] = features[i].size();
    pixels_.push_back(features[i].pixels);
  }
  tracks_ = build_tracks(counts, pairs);
  points_.resize(3, static_cast<Eigen::Index>(tracks_.size()));
  for (std::size_t t = 0; t < tracks_.size(); ++t) {
    // Every match kept a feature with a mesh point, so every track has one.
    points_.col(static_cast<Eigen::Index>(t)).setZero();
    for (const FeatureRef& r : tracks_[t])
      if (has_point[r.view][r.feature]) {
        // The first feature with a mesh point supplies the track's starting point, in the mesh
        // frame.
        points_.col(static_cast<Eigen::Index>(t)) = on_mesh[r.view].col(r.feature);
        break;
      }
  }
  held_.assign(tracks_.size(), false);
  seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Triangulates every track at the given poses, which must be in the refinement's frame, then
// decides which tracks are held. A track that is not held keeps its earlier point and is tried
// again at the next call.
void FeatureTracks::triangulate_held(const Scene& scene,
                                     const std::vector<Eigen::Matrix4d>& frame_poses) {
  const SceneFrame& frame = scene.frame;
  const TriangulateOptions options;
  std::vector<Triangulation> result(tracks_.size());
#pragma omp parallel for schedule(static)
  for (int t = 0; t < static_cast<int>(tracks_.size()); ++t) {
    std::vector<PointObservation> obs;
    for (const FeatureRef& r : tracks_[t])
      obs.push_back({frame_poses[r.view], scene.cameras[r.view].K, pixels_[r.view].col(r.feature)});
    const Eigen::Vector3d previous =
        frame.adapted ? Eigen::Vector3d((points_.col(t) - frame.origin) / frame.scale)
                      : Eigen::Vector3d(points_.col(t));
    // Threads write only to result. held_ is a vector of bool, whose neighbouring entries share
    // storage, so it is filled in the serial loop below.
    result[t] = triangulate_point(obs, options, &previous);
  }
  // The error bound follows the poses: while they still disagree every track reprojects
  // badly, and those are the tracks that must pull the views together.
  std::vector<double> errors;
  for (const Triangulation& r : result)
    if (r.in_front && r.max_angle_deg >= options.min_angle_deg)
      errors.push_back(r.median_error_px);
  double bound = kMinErrorBoundPx;
  if (!errors.empty()) {
    // Only tracks in front of the cameras and with enough angle enter the median; nth_element
    // finds it without a full sort. A median of 0.8 pixels gives 2.4, so the bound stays at 4; a
    // median of 5 raises it to 15.
    std::nth_element(errors.begin(), errors.begin() + errors.size() / 2, errors.end());
    bound = std::max(bound, kErrorBoundMedians * errors[errors.size() / 2]);
  }
  for (std::size_t t = 0; t < tracks_.size(); ++t) {
    const Triangulation& r = result[t];
    held_[t] = r.in_front && r.max_angle_deg >= options.min_angle_deg && r.median_error_px <= bound;
    if (held_[t])
      points_.col(static_cast<Eigen::Index>(t)) =
          frame.adapted ? Eigen::Vector3d(frame.origin + frame.scale * r.point) : r.point;
  }
}

void FeatureTracks::adjust(const Scene& scene, Estimate& e) {
  const int n = scene.n_views();
  const SceneFrame& frame = scene.frame;
  std::vector<Eigen::Matrix4d> poses(static_cast<std::size_t>(n));
  std::vector<Intrinsics> K(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    // The solver works in the refinement's frame, so poses are converted here and converted back
    // after it.
    poses[i] = scene.to_refine(e.poses[i]);
    K[i] = scene.cameras[i].K;
  }
  triangulate_held(scene, poses);
  // Numbers the held tracks without gaps for the solver: if tracks 0 and 2 of three are held,
  // column is 0, -1, 1.
  std::vector<int> column(tracks_.size(), -1);
  int m = 0;
  for (std::size_t t = 0; t < tracks_.size(); ++t)
    if (held_[t]) column[t] = m++;
  Eigen::Matrix3Xd points(3, m);
  std::vector<BundleObservation> observations;
  for (std::size_t t = 0; t < tracks_.size(); ++t) {
    if (column[t] < 0) continue;
    const Eigen::Vector3d X = points_.col(static_cast<Eigen::Index>(t));
    points.col(column[t]) = frame.adapted ? Eigen::Vector3d((X - frame.origin) / frame.scale) : X;
    for (const FeatureRef& ref : tracks_[t])
      observations.push_back({ref.view, column[t], pixels_[ref.view].col(ref.feature)});
  }
  // Without held tracks the poses in the estimate stay as they are.
  if (m == 0) return;
  // The priors come from the curvature at the poses before the adjustment, so this has to precede
  // adjust_bundle, which changes poses and points in place.
  const std::vector<Matrix6d> H = reprojection_curvature(poses, K, points, observations);
  std::vector<Matrix6d> priors(H.size());
  for (std::size_t i = 0; i < H.size(); ++i) priors[i] = pose_prior(H[i], kPriorShare);
  adjust_bundle(poses, K, points, observations, priors, BundleOptions());
  for (int i = 0; i < n; ++i) e.poses[i] = scene.from_refine(poses[i]);
  for (std::size_t t = 0; t < tracks_.size(); ++t)
    if (column[t] >= 0) {
      const Eigen::Vector3d X = points.col(column[t]);
      points_.col(static_cast<Eigen::Index>(t)) =
          frame.adapted ? Eigen::Vector3d(frame.origin + frame.scale * X) : X;
    }
}

// found counts a view's features in all tracks and used those in held tracks only, as the last
// adjust left them. The seconds cover the constructor, not the adjustments.
FeatureTrackRecord FeatureTracks::record() const {
  FeatureTrackRecord r;
  r.made = true;
  r.pairs = pairs_;
  r.tracks = static_cast<int>(tracks_.size());
  r.held = static_cast<int>(std::count(held_.begin(), held_.end(), true));
  r.seconds = seconds_;
  const std::size_t n = pixels_.size();
  r.found.assign(n, 0);
  r.used.assign(n, 0);
  for (const std::vector<FeatureRef>& t : tracks_)
    for (const FeatureRef& ref : t) ++r.found[ref.view];
  for (std::size_t t = 0; t < tracks_.size(); ++t)
    if (held_[t])
      for (const FeatureRef& ref : tracks_[t]) ++r.used[ref.view];
  return r;
}

}  // namespace velunor
