#include "app/command_line.h"

namespace velunor {

CommandLine parse_command_line(int argc, char** argv) {
  CommandLine line;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--headless") {
      line.headless = true;
    } else if (arg == "--help" || arg == "-h") {
      line.help = true;
    } else {
      line.ignored.push_back(arg);
    }
  }
  return line;
}

std::string help_text() {
  return R"(Usage: velunor [--headless] [--help]

Colours a triangle mesh from photographs and refines the photographs' camera poses.
Per view it renders the mesh's depth to find the vertices the camera sees, gives every
vertex the mean colour of the views that see it, then refines every view's pose by damped
Gauss-Newton on the photometric error; this alternates iter_max times.

Inputs, relative to the working directory:
  ./data/init_velunor.txt  optional run configuration: nine whitespace-separated fields
                           meshfile posefile out_dir iter_max iter_max_T fx fy cx cy
                           (defaults: ./data/out.obj ./data/pose.txt ./out 3 20
                           586.22371 586.72164 324.66791 236.66234); reading stops at the
                           first field that cannot be read, later fields keep defaults
  meshfile                 triangle mesh, .obj, .off or .ply
  posefile                 view count, then per view a line naming a PNG and the 12
                           numbers of the rows of [R | t]
  ./data/color<i>.png      photograph of view i (i = 0, 1, ...), all of one size

Outputs, in out_dir (skipped when out_dir is empty):
  colored_mesh.ply         the mesh with per-vertex colours (binary PLY)
  refined_poses.txt        the refined poses, in the pose-file format
  preview.png              headless only: the viewer's default view of the result
  overlay/color<i>.png     headless only: each view with its visible wireframe

Modes:
  On a display the program shows the depth renders ("RenderDepth"), each view with its
  overlay ("img") and, at the end, the coloured mesh ("Velunor": left drag orbits, right
  drag pans, wheel zooms, L toggles the wireframe, Z resets the view, Escape closes).
  Without a display, or with --headless, it renders offscreen and opens no window.

Standard output carries the pose printout and progress; everything else goes to standard
error. Exit status: 0 on success, 255 when the mesh cannot be read, 1 on other errors.
)";
}

}  // namespace velunor
