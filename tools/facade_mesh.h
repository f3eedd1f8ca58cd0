#pragma once
// A procedural building front: a mostly planar wall with relief, as multi-view stereo meshes
// one side of a building.

#include <Eigen/Core>

namespace velunor {

// A façade of about `vertex_count` vertices (at least 40): a wall 4 x 2.5 building units on a
// regular grid, displaced towards +z (the street side) as a height field: a stone plinth,
// pillars, a storey ledge and a cornice standing out, eight recessed windows with sills and a
// recessed door, and a few boxes (a balcony slab, a sign, an air conditioner). Then centred
// on its bounding box and scaled so that the largest side (the width, along x) is `size`
// mesh units; y is up, the wall's front faces +z. V is n x 3, F is m x 3 counter-clockwise
// seen from +z, C is n x 3 RGB in 0..1: bricks below the ledge, plaster stripes above, stone
// for the parts that stand out, dark glass, wood and paint, each mixed with pattern_colors so
// that the texture has detail a few centimetres across everywhere. `seed` varies the bricks'
// tones.
void make_facade_mesh(int vertex_count, unsigned seed, double size, Eigen::MatrixXd& V,
                      Eigen::MatrixXi& F, Eigen::MatrixXd& C);

}  // namespace velunor
