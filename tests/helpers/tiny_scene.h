#pragma once
// A tiny complete input scene in a scratch folder: a bumpy textured patch seen by a few views.

#include <string>

#include "helpers/test_helpers.h"

namespace velunor::test {

struct TinySceneOptions {
  int views = 2;
  int grid = 24;        // the patch has grid x grid vertices
  int width = 160;      // view image size
  int height = 120;
  int iter_max = 2;
  int iter_max_T = 5;
  bool write_config = true;
};

// Writes data/out.obj, data/pose.txt, data/color<i>.png and data/init_velunor.txt under
// dir.path(). The intrinsics suit the image size; the patch lies about 1 unit in front of
// every camera.
void write_tiny_scene(const ScratchDir& dir, const TinySceneOptions& options = {});

// The smallest scene a whole run makes sense on (64 x 48 photographs, a 12 x 12 patch, one
// short iteration): for tests of what a run does with its inputs and outputs, not of its
// accuracy.
TinySceneOptions smallest_scene();

}  // namespace velunor::test
