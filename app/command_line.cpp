/*
 * Turns the argument vector into a CommandLineParse: either settings to run with, or text and an
 * exit status to end with. parse_command_line has describe_options bind a CLI11 parser to the
 * fields of its own result, lets it parse, then notes which options were given and applies the
 * checks that span several options. Validators test an option's text before its value reaches a
 * field, so the callbacks convert without handling errors again. Failures travel as CLI11
 * exceptions to one handler that builds the usage message; nothing is printed here, the texts go
 * back to the caller.
 */
#include "app/command_line.h"

#include <CLI/CLI.hpp>

#include "app/log.h"
#include <algorithm>
#include <charconv>
#include <limits>
#include <map>

#ifndef VELUNOR_VERSION
// A definition from the build takes precedence; without one, --version prints "velunor unknown".
#define VELUNOR_VERSION "unknown"
#endif

namespace velunor {
namespace {

constexpr const char* kDescription =
    "Colours a triangle mesh from photographs and refines the photographs' camera poses.\n"
    "Per view it renders the mesh's depth to find the vertices the camera sees, gives every\n"
    "vertex the mean colour of the views that see it, then refines every view's pose by damped\n"
    "Gauss-Newton on the photometric error; this alternates iter_max times.\n";

// Follows the message of a usage error on standard error; --help prints the full description and
// footer instead.
constexpr const char* kShortUsage =
    "Usage: velunor [-C DIR] [--headless] [--quiet] [--threads N]\n"
    "               [--mesh FILE] [--poses FILE | --colmap DIR [--images DIR]] [--out DIR]\n"
    "               [--iterations N] [--pose-iterations N] [--intrinsics FX,FY,CX,CY]\n"
    "               [--refine classic|robust|none] [--exposure] [--levels N] [--fill-unseen]\n"
    "               [--tie-point-weight W] [--align-mesh] [--feature-tracks]\n"
    "               [--texture] [--texture-size N] [--report FILE] [--help] [--version]\n";

// A raw string, so its line breaks and indentation are part of the text. The defaults, file names
// and exit statuses spelled out here are plain words that do not follow the code: a change to any
// of them has to be repeated here.
constexpr const char* kFooter = R"(
Inputs, relative to the working directory (see -C):
  ./data/init_velunor.txt  optional run configuration: nine whitespace-separated fields
                           meshfile posefile out_dir iter_max iter_max_T fx fy cx cy
                           (defaults: ./data/out.obj ./data/pose.txt ./out 3 20
                           586.22371 586.72164 324.66791 236.66234); reading stops at the
                           first field that cannot be read, later fields keep defaults
  meshfile                 triangle mesh, .obj, .off or .ply
  posefile                 view count, then per view a line naming a .png file (lower
                           case) followed by the 12 numbers of the rows of [R | t]
  ./data/color<i>.png      photograph of view i (i = 0, 1, ...), all of one size
  --colmap DIR             instead of the pose file and ./data/color<i>.png: a COLMAP
                           model's cameras and images (text or binary); the photographs
                           (JPEG or PNG) in --images DIR, by default PROJECT/images for a
                           model in PROJECT/sparse/0
Lengths may be in any unit and positions far from the origin; a run in which no view
sees any vertex is an error and writes nothing.

Outputs, in out_dir (skipped when out_dir is empty):
  colored_mesh.ply         the mesh with per-vertex colours (binary PLY) and a seen
                           flag (0: no view saw the vertex; black, or filled with
                           --fill-unseen)
  refined_poses.txt        the refined poses, in the pose-file format
  colmap/                  the refined cameras in COLMAP's text model format
                           (cameras.txt, images.txt, points3D.txt; world = mesh frame)
  report.json              settings, per iteration and view the refinement's figures,
                           phase times, counts and the files written
  overlay/color<i>.png     each photograph with the final wireframe and the outline at
                           the final pose (solid) and at the start pose (dashed)
  preview.png              headless only: the viewer's default view of the result

Modes:
  On a display the program shows the depth renders ("RenderDepth"), each view with its
  overlay ("img") and, at the end, the coloured mesh ("Velunor": left drag orbits, right
  drag pans, wheel zooms, L toggles the wireframe, Z resets the view, Escape closes), side
  by side within the screen, the photographs scaled to fit.
  Without a display, or with --headless, it renders offscreen and opens no window.

A repeated option takes its last value; an option that the chosen mode does not use is
named in a warning. Every check of the options and inputs comes before any output.

Standard output carries the pose printout and progress lines only; settings, live
progress, the summary, warnings and written paths go to standard error. Exit status: 0 on
success, 255 when the mesh cannot be read, 2 for a bad command line or a -C folder that
cannot be entered, 1 on other errors.
)";

// Serves both the check and the conversion of --refine, so a name that passes the check can be
// looked up by the callback. A new mode also needs its case in refine_mode_name and its name in
// the option's help and error texts.
const std::map<std::string, RefineMode> kRefineModes = {{"classic", RefineMode::classic},
                                                        {"robust", RefineMode::robust},
                                                        {"none", RefineMode::none}};

// Accepts a whole decimal number of at least `min` (and at most `max`), with a message a
// user can act on.
CLI::Validator whole_number_from(int min, int max = std::numeric_limits<int>::max()) {
  // CLI11 takes an empty string from a validator as acceptance and any other as the error message.
  // The lambda copies min and max because it outlives this call.
  return CLI::Validator(
      [min, max](std::string& text) -> std::string {
        int value = 0;
        const char* end = text.data() + text.size();
        const auto [ptr, ec] = std::from_chars(text.data(), end, value);
        // from_chars skips no blanks and takes no plus sign, and ptr != end catches trailing text:
        // "7x" reads 7 but stops at the x. A number too large for an int sets ec, so it is refused
        // here as well.
        if (ec != std::errc() || ptr != end || value < min)
          return "'" + text + "' is not a whole number of at least " + std::to_string(min);
        // For --threads, with the range 1 to 1024, the test above turns away 0 and this one 2000,
        // while 1024 itself passes.
        if (value > max)
          return "'" + text + "' is more than " + std::to_string(max);
        return "";
      },
      "");
}

// Lets parse_intrinsics judge the text, so the option and that function cannot disagree about what
// is valid.
CLI::Validator intrinsics_text() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        // Only the verdict and the message are wanted here, so K is dropped; the option's callback
        // parses the text again to store it.
        Intrinsics K;
        std::string error;
        return parse_intrinsics(text, K, error) ? "" : error;
      },
      "");
}

// Looks the name up exactly as typed: "Robust" with a capital is refused.
CLI::Validator refine_mode_names() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        if (kRefineModes.count(text)) return "";
        return "'" + text + "' is not a refinement mode (classic, robust or none)";
      },
      "");
}

// Builds the parser; options write straight into `line`.
void describe_options(CLI::App& app, CommandLine& line) {
  // The options keep the address of `line`, or of its fields, so it has to stay in place until
  // parsing is over.
  app.description(kDescription);
  app.footer(kFooter);
  app.get_formatter()->column_width(28);
  app.set_help_flag("-h,--help", "Print this help and exit");
  // Asked for once the whole line is known good, so that a bad option is never passed over.
  app.add_flag("--version", "Print the version and exit");
  // As GNU programs have it, the last of a repeated option wins.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

  const char* run = "Run";
  // The field is a vector, so repeated uses add up instead of the last one winning. With extra
  // arguments allowed, one -C would go on taking words: in "-C a b", b would become a second
  // folder instead of a stray positional argument.
  app.add_option("-C,--directory", line.directories,
                 "Run as if started in DIR (repeatable, each relative to the last)")
      ->type_name("DIR")
      ->allow_extra_args(false)
      ->group(run);
  app.add_flag("--headless", line.headless,
               "No window: render offscreen, write a preview instead of the viewer")
      ->group(run);
  // The lower limit of 1 keeps 0 free to mean that no count was asked for.
  app.add_option("--threads", line.threads, "Use N threads (default: OpenMP's choice)")
      ->type_name("N")
      ->check(whole_number_from(1, kMaxThreads))
      ->group(run);
  app.add_flag("-q,--quiet", line.quiet,
               "No progress, timings or settings on standard error")
      ->group(run);

  const char* inputs = "Inputs and outputs (each overrides its configuration field)";
  app.add_option("--mesh", line.mesh, "Triangle mesh (.obj, .off, .ply): meshfile")
      ->type_name("FILE")
      ->group(inputs);
  app.add_option("--poses", line.poses, "Pose file: posefile")->type_name("FILE")->group(inputs);
  app.add_option("--out", line.out, "Output folder, \"\" for none: out_dir")
      ->type_name("DIR")
      ->group(inputs);
  // Zero is a legal count, which is why the field is an optional: unset keeps the configuration's
  // iter_max, while 0 replaces it.
  app.add_option("--iterations", line.iterations, "Outer iterations: iter_max")
      ->type_name("N")
      ->check(whole_number_from(0))
      ->group(inputs);
  app.add_option("--pose-iterations", line.pose_iterations,
                 "Pose-refinement iterations per view and outer iteration: iter_max_T")
      ->type_name("N")
      ->check(whole_number_from(0))
      ->group(inputs);
  app.add_option_function<std::string>(
         "--intrinsics",
         [&line](const std::string& text) {
           Intrinsics K;
           std::string error;
           // The result can be ignored because the check below has already accepted this same
           // text.
           parse_intrinsics(text, K, error);
           line.intrinsics = K;
         },
         "Pinhole intrinsics in pixels (pixel centres at integers): fx fy cx cy")
      ->type_name("FX,FY,CX,CY")
      ->check(intrinsics_text())
      ->group(inputs);
  // The handle is kept so that --images and --write-undistorted can name this option in needs();
  // either of them without --colmap is a usage error.
  CLI::Option* colmap =
      app.add_option("--colmap", line.colmap,
                     "Read the views from a COLMAP model folder (cameras and images, text or "
                     "binary) instead of the pose file")
          ->type_name("DIR")
          ->group(inputs);
  app.add_option("--images", line.images,
                 "With --colmap: the photographs' folder (default: the project's images/)")
      ->type_name("DIR")
      ->needs(colmap)
      ->group(inputs);
  app.add_flag("--write-undistorted", line.write_undistorted,
               "With --colmap: write the undistorted photographs beside the exported model")
      ->needs(colmap)
      ->group(inputs);

  app.add_flag("--align-mesh", line.align_mesh,
               "Move the cameras and the model's points by the similarity that puts the "
               "points on the mesh")
      ->group(inputs);
  app.add_option("--report", line.report,
                 "Also write report.json to FILE, outside out_dir; for a failed run too")
      ->type_name("FILE")
      ->group(inputs);

  const char* refinement = "Pose refinement";
  // at() throws for an unknown name, but the check runs before the callback, so only names from
  // the map arrive here.
  app.add_option_function<std::string>(
         "--refine", [&line](const std::string& name) { line.refine = kRefineModes.at(name); },
         "classic (default): as a plain run; robust: for larger pose errors; none: colour "
         "once at the given poses")
      ->type_name("classic|robust|none")
      ->check(refine_mode_names())
      ->group(refinement);
  app.add_flag("--exposure", line.exposure,
               "Estimate a colour gain per view and channel (either mode)")
      ->group(refinement);
  app.add_flag("--fill-unseen", line.fill_unseen,
               "Colour the vertices no view sees from their seen neighbours")
      ->group("Colours");
  // Giving 0 is the same as leaving the option out, since the field starts at 0; only the list of
  // given options tells the two apart.
  app.add_option("--levels", line.levels,
                 "Robust mode: coarse-to-fine image levels (0: 5, or as many as the images hold)")
      ->type_name("N")
      ->check(whole_number_from(0))
      ->group(refinement);
  // The callback fills an optional, so a weight of 0 stays distinct from no weight given.
  app.add_option_function<double>(
         "--tie-point-weight", [&line](double w) { line.tie_point_weight = w; },
         "How firmly a COLMAP model's tie points hold the poses against the photographs "
         "(default 10; 0: not at all)")
      ->type_name("W")
      ->check(CLI::Validator(
          [](std::string& text) {
            double w = -1;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), w);
            // from_chars also reads "nan" and "inf" as numbers. NaN fails w >= 0 and infinity
            // fails the upper limit, so the range test turns both away.
            const bool ok = ec == std::errc() && end == text.data() + text.size() && w >= 0 &&
                            w <= 1e6;
            return ok ? std::string() : "'" + text + "' is not a number from 0 to 10^6";
          },
          "", "weight"))
      ->group(refinement);
  app.add_flag("--feature-tracks", line.feature_tracks,
               "Without a model's tie points: match features between the photographs and let "
               "their tracks hold the views to each other")
      ->group(refinement);
  app.add_flag("--texture", line.texture,
               "Also write textured_mesh.obj with its material and atlas pages")
      ->group("Outputs");
  // Writes texture_size alone; line.texture changes only through its own flag, so code that reads
  // the line has to look at both fields.
  app.add_option("--texture-size", line.texture_size,
                 "Atlas page side in texels (default 2048); implies --texture")
      ->type_name("N")
      ->check(CLI::Validator(
          [](std::string& text) {
            long n = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
            // A power of two has a single bit set, so clearing its lowest set bit with n & (n - 1)
            // leaves 0: 2048 & 2047 is 0, while 3000 & 2999 is 2992. Zero would pass that test
            // too, but the lower limit of 64 excludes it.
            const bool ok = ec == std::errc() && end == text.data() + text.size() && n >= 64 &&
                            n <= 16384 && (n & (n - 1)) == 0;
            return ok ? std::string() : "'" + text + "' is not a power of two from 64 to 16384";
          },
          "", "power of two"))
      ->group("Outputs");
}

}  // namespace

const char* program_version() { return VELUNOR_VERSION; }

// Reads the numbers one after another straight from the text, then has intrinsics_problem judge
// their values. `intrinsics` is written only on success and `error` only on failure, so a caller's
// earlier value survives a bad text.
bool parse_intrinsics(const std::string& text, Intrinsics& intrinsics, std::string& error) {
  double values[4];
  const char* at = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 4; ++i) {
    const auto [ptr, ec] = std::from_chars(at, end, values[i]);
    const bool last = i == 3;
    // The first three numbers must stop at a comma and the fourth at the end of the text.
    // "500,500,320" fails at its third number, which meets the end, and "500, 500,320,240" at its
    // second, which starts with a blank. ptr is compared with end before it is read.
    if (ec != std::errc() || (last ? ptr != end : (ptr == end || *ptr != ','))) {
      error = "'" + text + "' is not four numbers FX,FY,CX,CY";
      return false;
    }
    at = ptr + 1;
  }
  const Intrinsics K{values[0], values[1], values[2], values[3]};
  // An empty string means that the values are usable; otherwise it holds the reason, which is put
  // after the quoted text.
  const std::string problem = intrinsics_problem(K);
  if (!problem.empty()) {
    error = "'" + text + "': " + problem;
    return false;
  }
  intrinsics = K;
  return true;
}

// The name must be the long one with its dashes, as parse_command_line stores it: -C is found as
// "--directory". The list is filled after parsing, so an option's callback cannot rely on it.
bool CommandLine::gave(const std::string& name) const {
  return std::find(given.begin(), given.end(), name) != given.end();
}

// The switch has no default, so a compiler can warn when a new mode lacks a case. Classic leaves
// the switch for the final return, which also gives any value outside the enumeration a name.
const char* refine_mode_name(RefineMode mode) {
  switch (mode) {
    case RefineMode::robust: return "robust";
    case RefineMode::none: return "none";
    case RefineMode::classic: break;
  }
  return "classic";
}

// Every outcome comes back in the result, whose initial values mean "run, status 0"; each handler
// changes only what differs. When run is false, `line` may be partly filled and is not meant to be
// used.
CommandLineParse parse_command_line(int argc, const char* const* argv) {
  CommandLineParse result;
  CLI::App app("", "velunor");
  describe_options(app, result.line);
  try {
    app.parse(argc, argv);
    // CLI11 keeps long names without dashes, so they are put back here. An option counts once
    // however often it was repeated, and with the first of its long names.
    for (const CLI::Option* option : app.get_options())
      if (option->count() > 0 && !option->get_lnames().empty())
        result.line.given.push_back("--" + option->get_lnames().front());
    // Both options are fine alone, so no validator of a single option can see this clash. Throwing
    // inside the try block sends it through the same handler as a parse error, with a message that
    // starts "--poses and --colmap: ".
    for (const char* file_way : {"--poses", "--intrinsics"})
      if (result.line.gave("--colmap") && result.line.gave(file_way))
        throw CLI::ValidationError(std::string(file_way) + " and --colmap",
                                   "the COLMAP model gives the poses and cameras; use one or "
                                   "the other");
    // Reached only when parsing and the check above have passed, so "--version" beside an unknown
    // option still ends as a usage error.
    if (result.line.gave("--version")) {
      result.run = false;
      result.out = std::string("velunor ") + VELUNOR_VERSION + "\n";
    }
  } catch (const CLI::CallForHelp&) {
    // CallForHelp is itself a kind of ParseError, so its handler has to come before the general
    // one, which would report help as an error with status 2. Here the exit status stays 0.
    result.run = false;
    result.out = app.help();
  } catch (const CLI::CallForAllHelp&) {
    result.run = false;
    result.out = app.help("", CLI::AppFormatMode::All);
  } catch (const CLI::ParseError& e) {
    result.run = false;
    result.exit_status = kUsageStatus;
    // The message names the problem first, then come the short usage and the pointer to --help,
    // all as one string for standard error.
    result.err = std::string(kLogPrefix) + e.what() + "\n" + kShortUsage +
                 "Try 'velunor --help' for more information.\n";
  }
  return result;
}

}  // namespace velunor
