// velunor_scene: makes synthetic scenes with known truth and evaluates runs on them.

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <string>

#include "tools/evaluate.h"
#include "tools/scene_generator.h"

namespace {

constexpr const char* kUsage =
    "usage:\n"
    "  velunor_scene generate --out DIR [--mesh FILE] [--vertices N] [--views N]\n"
    "      [--width W --height H] [--rot-noise DEG] [--trans-noise UNITS] [--seed S]\n"
    "      [--iter-max N] [--iter-max-t N] [--shading X] [--noise SIGMA] [--exposure A]\n"
    "  velunor_scene evaluate --scene DIR [--baseline-colors FILE.ply] [--one-line]\n";

bool parse_double(const std::string& text, double& value) {
  char* end = nullptr;
  errno = 0;
  const double parsed = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || errno != 0 || !(parsed == parsed)) return false;
  value = parsed;
  return true;
}

bool parse_int(const std::string& text, long lo, long hi, long& value) {
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || parsed < lo || parsed > hi) return false;
  value = parsed;
  return true;
}

int usage_error(const std::string& message) {
  std::cerr << "velunor_scene: " << message << "\n" << kUsage;
  return 2;
}

int generate(int argc, char** argv) {
  velunor::SceneOptions o;
  for (int i = 2; i < argc; ++i) {
    const std::string key = argv[i];
    if (i + 1 >= argc) return usage_error(key + " needs a value");
    const std::string value = argv[++i];
    long n = 0;
    double x = 0;
    const long kMaxInt = std::numeric_limits<int>::max();
    bool ok = true;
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
    else
      return usage_error("unknown option " + key);
    if (!ok) return usage_error("bad value for " + key + ": " + value);
  }
  if (o.out_dir.empty()) return usage_error("generate needs --out DIR");
  std::string error;
  if (!velunor::generate_scene(o, error)) {
    std::cerr << "velunor_scene: " << error << "\n";
    return 1;
  }
  return 0;
}

int evaluate(int argc, char** argv) {
  std::string scene, baseline;
  bool one_line = false;
  for (int i = 2; i < argc; ++i) {
    const std::string key = argv[i];
    if (key == "--one-line") {
      one_line = true;
      continue;
    }
    if (i + 1 >= argc) return usage_error(key + " needs a value");
    if (key == "--scene")
      scene = argv[++i];
    else if (key == "--baseline-colors")
      baseline = argv[++i];
    else
      return usage_error("unknown option " + key);
  }
  if (scene.empty()) return usage_error("evaluate needs --scene DIR");
  velunor::Evaluation evaluation;
  std::string error;
  if (!velunor::evaluate_scene(scene, baseline, evaluation, error)) {
    std::cerr << "velunor_scene: " << error << "\n";
    return 1;
  }
  velunor::print_evaluation(evaluation, one_line, std::cout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "generate") return generate(argc, argv);
  if (verb == "evaluate") return evaluate(argc, argv);
  if (verb == "--help" || verb == "-h") {
    std::cout << kUsage;
    return 0;
  }
  return usage_error(verb.empty() ? "no verb given" : "unknown verb " + verb);
}
