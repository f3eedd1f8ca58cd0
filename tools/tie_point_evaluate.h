#pragma once
// How well poses fit a model's tie points: the reprojection error of the 3D points through
// the cameras and poses of another model of the same photographs (e.g. a run's export).

#include <iosfwd>
#include <string>
#include <vector>

namespace velunor {

// Observations this far from their projection, pixels, are taken for mismatches: the means
// "below" leave them out.
inline constexpr double kTieOutlierPixels = 10.0;

struct TieImageError {
  std::string name;
  long count = 0;          // observations of a point that lies in front of the camera
  double mean = 0;         // their mean reprojection error, pixels
  long inliers = 0;        // of them, below kTieOutlierPixels
  double inlier_mean = 0;  // their mean, pixels
};

struct TiePointEvaluation {
  std::vector<TieImageError> images;             // matched by name, in the tie model's image order
  long count = 0, inliers = 0;                   // over all matched images
  double mean = 0, median = 0, inlier_mean = 0;  // pixels
  std::string worst_image;  // the image of the largest mean; "" without observations
  double worst_mean = 0;
  // Images of one model missing from the other, and observations that could not be
  // projected (behind the camera): said on standard error, not counted.
  std::vector<std::string> notes;
};

// Reprojects the 3D points of the model at `model_dir` (its tie points) through the cameras
// and poses that the model at `poses_dir` gives the images of the same name (both read by
// read_colmap_model, text or binary), in the --poses camera's pixels, COLMAP's convention.
// An observation is moved from its own camera to the --poses camera first (through the lens
// model, pixel_to_normalized) when the two cameras differ, e.g. a lens camera against the
// PINHOLE of its undistorted photographs. False with `error` when a model cannot be read.
bool evaluate_tie_points(const std::string& model_dir, const std::string& poses_dir,
                         TiePointEvaluation& evaluation, std::string& error);

// Per image a line "NAME: mean M px over N observations, I px over K below 10 px", then the
// mean and median over all observations, the mean below 10 px and the worst image; with
// `one_line` instead "mean=M median=D worst_image=NAME worst_mean=W inlier_mean=I
// observations=N inliers=K".
void print_tie_point_evaluation(const TiePointEvaluation& e, bool one_line, std::ostream& out);

}  // namespace velunor
