/*
 * Lays the tie points out one per row.
 */
#include "app/run_data.h"

namespace velunor {

void prepare_tie_rows(Scene& scene) {
  scene.tie_rows = scene.ties.points.transpose();
  // Reads scene.frame, so the frame must be chosen first.
  scene.tie_rows_frame =
      scene.frame.adapted ? points_in_frame(scene.tie_rows, scene.frame) : Eigen::MatrixXd();
}

}  // namespace velunor
