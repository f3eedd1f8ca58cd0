// velunor_scene: makes synthetic scenes with known truth and evaluates runs on them.

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <string>

#include "tools/colmap_scene.h"
#include "tools/evaluate.h"
#include "tools/scene_cameras.h"
#include "tools/scene_generator.h"
#include "tools/texture_evaluate.h"
#include "tools/tie_point_evaluate.h"

namespace {

// The help texts repeat limits and defaults that are set elsewhere, so a change to an option in
// generate needs a matching change here.
constexpr const char* kGenerateUsage =
    "  velunor_scene generate --out DIR [--mesh FILE] [--vertices N] [--views N]\n"
    "      [--width W --height H] [--rot-noise DEG] [--trans-noise UNITS] [--seed S]\n"
    "      [--iter-max N] [--iter-max-t N] [--shading X] [--noise SIGMA] [--exposure A]\n"
    "      [--format native|colmap] [--photo-format png|jpeg] [--jpeg-quality Q]\n"
    "    what the scene shows (defaults: the blob alone on grey, all of it in the mesh):\n"
    "      [--shape blob|facade] [--background plain|textured] [--partial FRACTION]\n"
    "      [--spurious SIZE] [--vignetting A]\n"
    "    texture finer than the mesh (native scenes, the blob or --mesh, whole):\n"
    "      [--texture-detail K]  the photographs show every face split 1-to-4 K times\n"
    "      [--coarse-faces N]    the mesh is the object simplified to about N faces\n"
    "    COLMAP projects (--format colmap; photos JPEG of quality 92 unless told) also take:\n"
    "      [--cameras N] [--distortion default|none] [--units-scale S] [--offset X,Y,Z]\n"
    "      [--tie-points N]  at most N tie points in sparse/0 (default 1000, 0: none)\n";

constexpr const char* kEvaluateUsage =
    "  velunor_scene evaluate --scene DIR [--baseline-colors FILE.ply] [--one-line]\n";

constexpr const char* kEvaluateTextureUsage =
    "  velunor_scene evaluate-texture --scene DIR [--run OUT_DIR] [--one-line]\n"
    "                                 [--per-face FILE]\n";

constexpr const char* kEvaluateTiePointsUsage =
    "  velunor_scene evaluate-tie-points --model DIR --poses DIR [--one-line]\n"
    "      the reprojection error (pixels) of the tie points of the COLMAP model DIR through\n"
    "      the cameras and poses the model --poses DIR (e.g. a run's OUT/colmap) gives the\n"
    "      images of the same names: per image, then mean and median over all observations,\n"
    "      the mean over those below 10 px (mismatches left out) and the worst image\n";

// Joined from the per-verb texts, so each verb's own help and the full usage cannot drift apart.
const std::string kUsage = std::string("usage:\n") + kGenerateUsage + kEvaluateUsage +
                           kEvaluateTextureUsage + kEvaluateTiePointsUsage;

// Whether `word`, where an option's name stands, asks for help.
bool asks_for_help(const std::string& word) { return word == "--help" || word == "-h"; }

// A verb's usage on standard output, as --help after the verb asks for it.
int verb_help(const char* usage) {
  // Returns 0 and writes to standard output because help was asked for; usage_error sends the full
  // text to standard error instead.
  std::cout << "usage:\n" << usage;
  return 0;
}

// Accepts the text only if strtod consumes it to the end, so "1.5x" fails. `value` is left alone
// on failure. Infinity passes, so a caller that needs a finite number must check for it, as
// parse_vector does.
bool parse_double(const std::string& text, double& value) {
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old error would
  // otherwise reject a good number.
  errno = 0;
  const double parsed = std::strtod(text.c_str(), &end);
  // The empty text needs its own test: strtod stops at its start, where *end is already '\0'.
  // parsed == parsed is false only for NaN.
  if (text.empty() || *end != '\0' || errno != 0 || !(parsed == parsed)) return false;
  value = parsed;
  return true;
}

// Decimal only, with both bounds included. Callers choose lo and hi so that the result fits the
// field it is stored in. `value` changes only on success.
bool parse_int(const std::string& text, long lo, long hi, long& value) {
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || parsed < lo || parsed > hi) return false;
  value = parsed;
  return true;
}

// "X,Y,Z" as three finite numbers.
bool parse_vector(const std::string& text, Eigen::Vector3d& value) {
  // When there is no first comma, b becomes npos too, so the one test below covers both. For
  // "1,2,3" a is 1 and b is 3, which cuts out "1", "2" and "3".
  const std::size_t a = text.find(','), b = a == std::string::npos ? a : text.find(',', a + 1);
  if (b == std::string::npos) return false;
  Eigen::Vector3d parsed;
  // A further comma stays in the last piece, where parse_double stops at it and fails. The parts
  // go into a local vector first, so a bad third number does not leave `value` half changed.
  if (!parse_double(text.substr(0, a), parsed.x()) ||
      !parse_double(text.substr(a + 1, b - a - 1), parsed.y()) ||
      !parse_double(text.substr(b + 1), parsed.z()) || !parsed.allFinite())
    return false;
  value = parsed;
  return true;
}

// Exit status 2 marks a wrong command line; the verbs return 1 when the work itself fails.
int usage_error(const std::string& message) {
  std::cerr << "velunor_scene: " << message << "\n" << kUsage;
  return 2;
}

// Reads the options in pairs of name and value, then checks the combinations, then runs one of the
// two generators. Nothing is generated until the whole command line has been accepted. A repeated
// option overwrites its earlier value.
int generate(int argc, char** argv) {
  velunor::SceneOptions o;
  velunor::ColmapSceneOptions colmap;
  // colmap_only keeps the name of the last option that only COLMAP projects take. It cannot be
  // judged on the spot, since --format may come later on the command line.
  std::string format = "native", colmap_only, photo_format;
  // -1 stands for "not given", because 0 is itself an accepted quality.
  long jpeg_quality = -1;
  // argv[1] is the verb, so options start at 2.
  for (int i = 2; i < argc; ++i) {
    const std::string key = argv[i];
    // Help is looked for only where a name is due: in "--out -h" the "-h" is taken as the
    // directory.
    if (asks_for_help(key)) return verb_help(kGenerateUsage);
    if (i + 1 >= argc) return usage_error(key + " needs a value");
    const std::string value = argv[++i];
    long n = 0;
    double x = 0;
    const long kMaxInt = std::numeric_limits<int>::max();
    bool ok = true;
    // The numeric branches share one pattern: parse, check the range, then store. The comma
    // expression makes a successful store count as true whatever was stored; with "--seed 0" the
    // assignment alone would yield 0 and be reported as a bad value.
    if (key == "--out")
      o.out_dir = value;
    else if (key == "--mesh")
      o.mesh_path = value;
    else if (key == "--vertices")
      ok = parse_int(value, 34, 50000000, n) && (o.vertices = n, true);
    else if (key == "--views")
      ok = parse_int(value, 1, 10000, n) && (o.views = n, true);
    else if (key == "--width")
      ok = parse_int(value, 32, 16384, n) && (o.width = n, true);
    else if (key == "--height")
      ok = parse_int(value, 32, 16384, n) && (o.height = n, true);
    else if (key == "--seed")
      ok = parse_int(value, 0, 4294967295L, n) && (o.seed = n, true);
    else if (key == "--iter-max")
      ok = parse_int(value, -kMaxInt, kMaxInt, n) && (o.iter_max = n, true);
    else if (key == "--iter-max-t")
      ok = parse_int(value, -kMaxInt, kMaxInt, n) && (o.iter_max_T = n, true);
    else if (key == "--rot-noise")
      ok = parse_double(value, x) && (o.rot_noise_deg = x, true);
    else if (key == "--trans-noise")
      ok = parse_double(value, x) && (o.trans_noise = x, true);
    else if (key == "--shading")
      ok = parse_double(value, x) && x >= 0 && x <= 1 && (o.shading = x, true);
    else if (key == "--noise")
      ok = parse_double(value, x) && x >= 0 && (o.noise = x, true);
    else if (key == "--exposure")
      ok = parse_double(value, x) && x >= 0 && x < 1 && (o.exposure = x, true);
    else if (key == "--format")
      ok = (value == "native" || value == "colmap") && (format = value, true);
    else if (key == "--shape")
      ok = (value == "blob" || value == "facade") &&
           (o.shape = value == "facade" ? velunor::SceneShape::facade : velunor::SceneShape::blob,
            true);
    else if (key == "--background")
      ok = (value == "plain" || value == "textured") &&
           (o.textured_background = value == "textured", true);
    else if (key == "--partial")
      ok = parse_double(value, x) && x > 0 && x <= 1 && (o.partial = x, true);
    else if (key == "--spurious")
      ok = parse_double(value, x) && x >= 0 && x <= 1 && (o.spurious = x, true);
    else if (key == "--vignetting")
      ok = parse_double(value, x) && x >= 0 && x < 1 && (o.vignetting = x, true);
    else if (key == "--texture-detail")
      ok = parse_int(value, 0, velunor::kMaxTextureDetail, n) && (o.texture_detail = n, true);
    else if (key == "--coarse-faces")
      ok = parse_int(value, 4, 50000000, n) && (o.coarse_faces = n, true);
    else if (key == "--photo-format")
      ok = (value == "jpeg" || value == "png") && (photo_format = value, true);
    else if (key == "--jpeg-quality")
      ok = parse_int(value, 0, 100, n) && (jpeg_quality = n, true);
    else {
      // Noted before the name is looked up, which does no harm for an unknown name because that
      // returns at once.
      colmap_only = key;
      if (key == "--cameras")
        ok = parse_int(value, 1, velunor::kMaxSceneCameras, n) && (colmap.cameras = n, true);
      else if (key == "--distortion")
        ok = (value == "default" || value == "none") && (colmap.distortion = value == "default", true);
      else if (key == "--units-scale")
        ok = parse_double(value, x) && x > 0 && x < 1e12 && (colmap.units_scale = x, true);
      else if (key == "--offset")
        ok = parse_vector(value, colmap.offset);
      else if (key == "--tie-points")
        ok = parse_int(value, 0, 100000000, n) && (colmap.tie_points = static_cast<int>(n), true);
      else
        return usage_error("unknown option " + key);
    }
    if (!ok) return usage_error("bad value for " + key + ": " + value);
  }
  if (o.out_dir.empty()) return usage_error("generate needs --out DIR");
  // These checks wait until the loop has ended, so the order of the options does not matter.
  if (format == "native" && !colmap_only.empty())
    return usage_error(colmap_only + " needs --format colmap");
  if (format == "colmap" && (o.texture_detail > 0 || o.coarse_faces > 0))
    return usage_error("--texture-detail and --coarse-faces make native scenes only");
  // Only native scenes need the explicit format, since their photographs are PNG by default.
  if (format == "native" && jpeg_quality >= 0 && photo_format != "jpeg")
    return usage_error("--jpeg-quality needs --photo-format jpeg");
  // Photographs: each format keeps its own default (native PNG, COLMAP JPEG) unless told.
  if (!photo_format.empty()) o.jpeg = colmap.jpeg = photo_format == "jpeg";
  // Set in both structures, so the choice holds whichever generator runs.
  if (jpeg_quality >= 0) o.jpeg_quality = colmap.jpeg_quality = static_cast<int>(jpeg_quality);
  std::string error;
  // The COLMAP generator takes the common options as well as its own.
  const bool generated = format == "colmap" ? velunor::generate_colmap_scene(o, colmap, error)
                                            : velunor::generate_scene(o, error);
  if (!generated) {
    std::cerr << "velunor_scene: " << error << "\n";
    return 1;
  }
  return 0;
}

// The options of an evaluating verb: `--one-line`, and options taking a value, one for each
// pointer of `values` (by name). kParsed, else the exit status of help or a usage error.
constexpr int kParsed = -1;
// Writes each value straight through the caller's pointer. An option that is absent leaves its
// string as it was, so callers start with empty strings and read empty as "not given".
int verb_options(int argc, char** argv, const char* usage,
                 const std::map<std::string, std::string*>& values, bool& one_line) {
  for (int i = 2; i < argc; ++i) {
    const std::string key = argv[i];
    if (asks_for_help(key)) return verb_help(usage);
    if (key == "--one-line") {
      one_line = true;
      continue;
    }
    // Tested before the name is looked up, so an unknown option at the very end is reported as
    // needing a value.
    if (i + 1 >= argc) return usage_error(key + " needs a value");
    const auto value = values.find(key);
    if (value == values.end()) return usage_error("unknown option " + key);
    *value->second = argv[++i];
  }
  // Negative, so it cannot be confused with the 0 of help or the 2 of a usage error.
  return kParsed;
}

int evaluate(int argc, char** argv) {
  std::string scene, baseline;
  bool one_line = false;
  const int status =
      verb_options(argc, argv, kEvaluateUsage,
                   {{"--scene", &scene}, {"--baseline-colors", &baseline}}, one_line);
  // Help has been printed or the error reported by now, so the status is simply passed on to main.
  if (status != kParsed) return status;
  if (scene.empty()) return usage_error("evaluate needs --scene DIR");
  velunor::Evaluation evaluation;
  std::string error;
  // On failure only the error is printed, and no partial table reaches standard output.
  if (!velunor::evaluate_scene(scene, baseline, evaluation, error)) {
    std::cerr << "velunor_scene: " << error << "\n";
    return 1;
  }
  velunor::print_evaluation(evaluation, one_line, std::cout);
  return 0;
}

int evaluate_texture(int argc, char** argv) {
  std::string scene, run, per_face;
  bool one_line = false;
  const int status =
      verb_options(argc, argv, kEvaluateTextureUsage,
                   {{"--scene", &scene}, {"--run", &run}, {"--per-face", &per_face}}, one_line);
  if (status != kParsed) return status;
  if (scene.empty()) return usage_error("evaluate-texture needs --scene DIR");
  // Without --run, the scene's own out folder is evaluated.
  if (run.empty()) run = scene + "/out";
  velunor::TextureEvaluation evaluation;
  std::string error;
  if (!velunor::evaluate_texture(scene, run, evaluation, error)) {
    std::cerr << "velunor_scene: " << error << "\n";
    return 1;
  }
  // The per-face file comes before the table, so a failed write ends the verb with no table
  // printed.
  if (!per_face.empty()) {
    std::ofstream file(per_face);
    velunor::print_face_errors(evaluation, file);
    // Flushing pushes buffered text out now, so a write error shows up here. A file that could not
    // be opened also leaves the stream failed, so this one test covers both cases.
    if (!file.flush()) {
      std::cerr << "velunor_scene: cannot write " << per_face << "\n";
      return 1;
    }
  }
  velunor::print_texture_evaluation(evaluation, one_line, std::cout);
  return 0;
}

int evaluate_tie_points(int argc, char** argv) {
  std::string model, poses;
  bool one_line = false;
  const int status = verb_options(argc, argv, kEvaluateTiePointsUsage,
                                  {{"--model", &model}, {"--poses", &poses}}, one_line);
  if (status != kParsed) return status;
  // Neither folder has a default, unlike the run folder of evaluate_texture.
  if (model.empty() || poses.empty())
    return usage_error("evaluate-tie-points needs --model DIR and --poses DIR");
  velunor::TiePointEvaluation evaluation;
  std::string error;
  if (!velunor::evaluate_tie_points(model, poses, evaluation, error)) {
    std::cerr << "velunor_scene: " << error << "\n";
    return 1;
  }
  // Notes go to standard error, which keeps standard output to the result alone, as a script
  // reading the --one-line form needs.
  for (const std::string& note : evaluation.notes) std::cerr << "velunor_scene: " << note << "\n";
  velunor::print_tie_point_evaluation(evaluation, one_line, std::cout);
  return 0;
}

}  // namespace

// Picks the verb and returns its exit status: 0 for success or help, 1 for failed work, 2 for a
// wrong command line. Each verb gets the full argument list and skips the first two entries
// itself.
int main(int argc, char** argv) {
  // argv[1] is read only when it exists; with no arguments the verb is empty, matches nothing and
  // ends in the usage error below.
  const std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "generate") return generate(argc, argv);
  if (verb == "evaluate") return evaluate(argc, argv);
  if (verb == "evaluate-texture") return evaluate_texture(argc, argv);
  if (verb == "evaluate-tie-points") return evaluate_tie_points(argc, argv);
  if (asks_for_help(verb)) {
    std::cout << kUsage;
    return 0;
  }
  return usage_error(verb.empty() ? "no verb given" : "unknown verb " + verb);
}
