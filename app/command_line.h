#pragma once
// The command line: a plain run needs no arguments; options ask for anything beyond it.

#include <optional>
#include <string>
#include <vector>

#include "camera/intrinsics.h"

namespace velunor {

// How the views' poses are refined; none leaves them as given.
enum class RefineMode { classic, robust, none };

struct CommandLine {
  bool headless = false;  // --headless: no windows, results written to out_dir
  bool quiet = false;     // --quiet: no progress, timings or settings on standard error
  std::vector<std::string> directories;  // -C DIR, in order; each relative to the one before
  int threads = 0;                       // --threads N; 0: OpenMP's default
  RefineMode refine = RefineMode::classic;
  bool exposure = false;
  bool fill_unseen = false;  // --fill-unseen: unseen vertices coloured from their neighbours
  int levels = 0; /* 0: the default */
  // --tie-point-weight W: how firmly the input model's tie points hold the poses against the
  // photographs (0: not at all); unset: kDefaultTiePointWeight.
  std::optional<double> tie_point_weight;
  // --feature-tracks: tie points of the run's own making where the input brings none.
  bool feature_tracks = false;
  bool texture = false;  // --texture: textured_mesh.obj, .mtl and atlas pages in out_dir
  int texture_size = 0;  // --texture-size N: page side, a power of two; 0: the default
  // Settings of the configuration file's fields, which they override when given.
  std::optional<std::string> mesh, poses, out;
  std::optional<int> iterations, pose_iterations;
  std::optional<Intrinsics> intrinsics;
  // A COLMAP model folder instead of the pose file, the photographs' folder, and whether the
  // undistorted photographs go out with the exported model.
  std::string colmap, images;
  bool write_undistorted = false;
  bool align_mesh = false;  // --align-mesh: fit the model's points onto the mesh first
  std::string report;  // --report FILE: the report also goes there, for a failed run too
  std::vector<std::string> given;  // the long names of the options the command line gave

  // Whether the command line gave option `name` (e.g. "--exposure"), whatever its value.
  bool gave(const std::string& name) const;
};

// The tie points' weight when --tie-point-weight gives none: at 1 they hold a view as
// firmly as its photograph does (the two terms' curvatures match), so at this weight the
// photograph moves a view a tenth of the way towards where it alone would put it.
inline constexpr double kDefaultTiePointWeight = 10.0;

// The atlas page side when --texture gives none: all charts of a 40-view scene at the
// photographs' resolution fit on one page.
inline constexpr int kDefaultTextureSize = 2048;

// The most threads a run may be asked for: beyond it a thread team costs more than it gives
// on any machine, and the threading runtime fails to start.
inline constexpr int kMaxThreads = 1024;

// What parsing decided: run with `line`, or end at once with `exit_status` after writing
// `out` to standard output (help, version) and `err` to standard error (usage errors).
struct CommandLineParse {
  CommandLine line;
  bool run = true;
  int exit_status = 0;
  std::string out;
  std::string err;
};

// Exit status of a command line that cannot be used, as make, tar and grep have it.
constexpr int kUsageStatus = 2;

// The program's version, as --version and report.json give it.
const char* program_version();

// Reads "FX,FY,CX,CY": four finite numbers, focal lengths positive. False, with the reason in
// `error`, otherwise.
bool parse_intrinsics(const std::string& text, Intrinsics& intrinsics, std::string& error);

// Parses argv (GNU conventions: --opt=value, --opt value, grouped short options, "--").
// An unknown option, a bad value or any positional argument is a usage error: a message and
// the short usage in `err`, exit status kUsageStatus.
CommandLineParse parse_command_line(int argc, const char* const* argv);

// The name of a refinement mode as the command line spells it.
const char* refine_mode_name(RefineMode mode);

}  // namespace velunor
