#include "app/command_line.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace velunor {

namespace {

// The value of option `name` given as "--name=value" or as the next argument.
bool option_value(const std::string& arg, const std::string& name, int argc, char** argv, int& i,
                  std::string& value, bool& missing) {
  missing = false;
  if (arg == name) {
    if (i + 1 >= argc) {
      missing = true;
      return true;
    }
    value = argv[++i];
    return true;
  }
  if (arg.compare(0, name.size() + 1, name + "=") == 0) {
    value = arg.substr(name.size() + 1);
    return true;
  }
  return false;
}

}  // namespace

CommandLine parse_command_line(int argc, char** argv) {
  CommandLine line;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    std::string value;
    bool missing = false;
    if (option_value(arg, "--refine", argc, argv, i, value, missing)) {
      if (missing)
        line.error = "--refine needs a value: classic or robust";
      else if (value == "classic")
        line.refine = CommandLine::RefineMode::classic;
      else if (value == "robust")
        line.refine = CommandLine::RefineMode::robust;
      else
        line.error = "--refine: unknown mode '" + value + "' (classic or robust)";
    } else if (option_value(arg, "--levels", argc, argv, i, value, missing)) {
      char* end = nullptr;
      errno = 0;
      const long n = missing ? 0 : std::strtol(value.c_str(), &end, 10);
      if (missing || value.empty() || *end != '\0' || errno != 0 || n < 1 || n > 30)
        line.error = "--levels needs a whole number of pyramid levels from 1 to 30";
      else
        line.levels = static_cast<int>(n);
    } else if (arg == "--exposure") {
      line.exposure = true;
    } else if (arg == "--headless") {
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
  return R"(Usage: velunor [--headless] [--refine classic|robust] [--exposure] [--levels N]
               [--help]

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

Options:
  --refine classic|robust  pose refinement: the damped Gauss-Newton of the plain run
                           (classic, the default) or coarse-to-fine robust
                           Levenberg-Marquardt (robust)
  --exposure               estimate a colour gain per view and channel (either mode);
                           written to out_dir/exposure_gains.txt
  --levels N               pyramid levels of the robust mode (default 5, or as many as
                           the images hold); the coarsest level must keep 16 pixels
                           on the image's shorter side

Standard output carries the pose printout and progress; everything else goes to standard
error. Exit status: 0 on success, 2 for a usage error, 255 when the mesh cannot be read,
1 on other errors.
)";
}

}  // namespace velunor
