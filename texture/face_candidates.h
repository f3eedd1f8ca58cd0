#pragma once
// Which views may texture each face, and how well.

#include <Eigen/Core>
#include <vector>

#include "texture/texture_view.h"

namespace velunor {

// One view that may texture a face.
struct FaceCandidate {
  int view = 0;
  double quality = 0;      // projected area (pixels²) × (mean gradient magnitude + floor)
  Eigen::Vector3d colour;  // mean colour over the face's pixels, divided by the gains
};

// Per face (row of F), the views whose depth test saw all three corners and in whose
// photograph the face projects inside the image (with the sampler's margin), ascending by view.
// Views without a photograph are skipped. Then, for a face with three candidates or more, a
// candidate whose mean colour lies far from the others' median (more than 3 robust deviations
// and more than `min_colour_gap`) is dropped: an occluder the mesh lacks, a highlight.
std::vector<std::vector<FaceCandidate>> face_candidates(const Eigen::MatrixXd& V,
                                                        const Eigen::MatrixXi& F,
                                                        const std::vector<TextureView>& views,
                                                        double min_colour_gap = 0.08);

// Drops, in place, the candidates whose colour disagrees with the others as face_candidates
// does. Fewer than three candidates are kept as they are.
void drop_inconsistent(std::vector<FaceCandidate>& candidates, double min_colour_gap);

}  // namespace velunor
