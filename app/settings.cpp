/*
 * Merges the command line into the run configuration and lists the settings in force, each with
 * its source. Values and sources take separate paths: override_config writes the options into the
 * configuration, and run_settings later reads the file-backed values from there, using the command
 * line only to name their source. The overrides must therefore be applied first, or a value from
 * the file would be listed as coming from the command line. settings_text then lays the list out
 * in columns.
 */
#include "app/settings.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace velunor {

// Without a precision argument, to_chars gives the shortest text that reads back as the same
// double, so 0.1 stays "0.1". It also ignores the locale, keeping the decimal point a point.
std::string exact_number(double value) {
  char text[32];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  return ec == std::errc() ? std::string(text, end) : std::string("nan");
}

// The value is held twice, as text for the listing and in its own type; the helpers below do the
// same for numbers and flags.
Setting text_setting(const std::string& name, const std::string& text, const std::string& source) {
  return {name, text, source, text};
}

Setting whole_setting(const std::string& name, long long value, const std::string& source) {
  return {name, std::to_string(value), source, value};
}

Setting number_setting(const std::string& name, double value, const std::string& source) {
  return {name, exact_number(value), source, value};
}

Setting flag_setting(const std::string& name, bool value, const std::string& source) {
  return {name, value ? "yes" : "no", source, value};
}

// An option that was not given leaves its field as it was, so file and built-in values survive.
void override_config(const CommandLine& line, RunConfig& config) {
  if (line.mesh) config.meshfile = *line.mesh;
  if (line.poses) config.posefile = *line.poses;
  if (line.out) config.out_dir = *line.out;
  if (line.iterations) config.iter_max = *line.iterations;
  if (line.pose_iterations) config.iter_max_T = *line.pose_iterations;
  if (line.intrinsics) config.intrinsic_params = *line.intrinsics;
}

std::vector<Setting> run_settings(const RunConfig& config, const ConfigFileState& file,
                                  const CommandLine& line, int threads, bool no_display) {
  // A field's source: the option that overrides it, else the file when it read that far.
  const auto source = [&file, &line](int field, const char* option) {
    if (line.gave(option)) return kFromCommandLine;
    // Fields are numbered from 1 in file order. With fields_read at 7, fx and fy (6 and 7) count
    // as read from the file, while cx and cy (8 and 9) are built in.
    return field <= file.fields_read ? kFromFile : kBuiltIn;
  };
  std::vector<Setting> settings = {text_setting("meshfile", config.meshfile, source(1, "--mesh"))};
  // A run from a COLMAP model lists neither the pose file nor the intrinsics, and names the model
  // and its image folder instead.
  if (line.colmap.empty())
    settings.push_back(text_setting("posefile", config.posefile, source(2, "--poses")));
  settings.push_back(text_setting("out_dir", config.out_dir, source(3, "--out")));
  settings.push_back(whole_setting("iter_max", config.iter_max, source(4, "--iterations")));
  settings.push_back(
      whole_setting("iter_max_T", config.iter_max_T, source(5, "--pose-iterations")));
  if (line.colmap.empty()) {
    const Intrinsics& K = config.intrinsic_params;
    settings.push_back(number_setting("fx", K.fx, source(6, "--intrinsics")));
    settings.push_back(number_setting("fy", K.fy, source(7, "--intrinsics")));
    settings.push_back(number_setting("cx", K.cx, source(8, "--intrinsics")));
    settings.push_back(number_setting("cy", K.cy, source(9, "--intrinsics")));
  } else {
    settings.push_back(text_setting("colmap", line.colmap, kFromCommandLine));
    settings.push_back(text_setting("images", line.images.empty() ? "default" : line.images,
                                    line.images.empty() ? kBuiltIn : kFromCommandLine));
  }

  // For settings that have no field in the configuration file, leaving only two possible sources.
  const auto from_line = [&line](const char* option) {
    return line.gave(option) ? kFromCommandLine : kBuiltIn;
  };
  settings.push_back(text_setting("refine", refine_mode_name(line.refine), from_line("--refine")));
  settings.push_back(flag_setting("exposure", line.exposure, from_line("--exposure")));
  // Named short, so that the listing's columns stay where they were.
  settings.push_back(
      text_setting("unseen", line.fill_unseen ? "filled" : "black", from_line("--fill-unseen")));
  // 0 asks for the default, which depends on the images: listed as such, null in the report.
  settings.push_back(line.levels == 0
                         ? Setting{"levels", "default", from_line("--levels"), nullptr}
                         : whole_setting("levels", line.levels, from_line("--levels")));
  // Listed for a COLMAP run even when the option is absent, with the default weight; otherwise
  // only when a weight was given.
  if (!line.colmap.empty() || line.tie_point_weight)
    settings.push_back(number_setting("tie_point_weight",
                                      line.tie_point_weight.value_or(kDefaultTiePointWeight),
                                      from_line("--tie-point-weight")));
  // A page size alone is enough to list the texture, and a size of 0 stands for the default.
  if (line.texture || line.texture_size > 0) {
    const int side = line.texture_size > 0 ? line.texture_size : kDefaultTextureSize;
    // The page side in texels, listed with its unit.
    Setting texture = whole_setting("texture", side, kFromCommandLine);
    // Only the listed text gets the unit; the typed value remains the bare number.
    texture.value += " texel pages";
    settings.push_back(texture);
  }
  if (line.align_mesh)
    settings.push_back(flag_setting("align_mesh", true, kFromCommandLine));
  if (line.feature_tracks)
    settings.push_back(flag_setting("feature_tracks", true, kFromCommandLine));
  // The count shown is the one passed in; line.threads only decides which source is named.
  settings.push_back(whole_setting("threads", threads,
                                   line.threads > 0 ? kFromCommandLine : "built in (OpenMP)"));
  // When both causes hold, the option is named as the source rather than the missing display.
  const bool headless = line.headless || no_display;
  settings.push_back(flag_setting(
      "headless", headless, line.headless ? kFromCommandLine : no_display ? "no display" : kBuiltIn));
  return settings;
}

// A missing file is told apart from one that exists but does not open; an opened file gives an
// empty string.
std::string config_file_notice(const ConfigFileState& file) {
  if (!file.exists)
    return "notice: " + file.path + " does not exist; the file settings are built in\n";
  if (!file.opened)
    return "notice: " + file.path + " cannot be read; the file settings are built in\n";
  return "";
}

std::string settings_text(const std::vector<Setting>& settings, const ConfigFileState& file) {
  std::string text = "settings (configuration file " + file.path + ", " +
          std::to_string(file.fields_read) + " of " + std::to_string(kRunConfigFields) +
          " fields read):\n";
  // Widths are measured over the whole list first, so the padding below cannot go negative. If the
  // longest name has 16 characters, "fx" is followed by 14 + 2 spaces.
  size_t name_width = 0, value_width = 0;
  for (const Setting& s : settings) {
    name_width = std::max(name_width, s.name.size());
    value_width = std::max(value_width, s.value.size());
  }
  for (const Setting& s : settings) {
    std::string line = "  " + s.name + std::string(name_width - s.name.size() + 2, ' ') +
                       s.value + std::string(value_width - s.value.size() + 2, ' ') + s.source;
    text += line + "\n";
  }
  return text;
}

}  // namespace velunor
