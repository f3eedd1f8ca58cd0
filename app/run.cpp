#include "app/run.h"

#include <cassert>
#include <cstdio>
#include <iostream>

#include "app/alternation.h"
#include "app/command_line.h"
#include "app/outputs.h"
#include "app/run_state.h"
#include "camera/frames.h"
#include "io/image_set.h"
#include "io/mesh_reader.h"
#include "io/pose_file.h"
#include "io/vertex_normals.h"
#include "render/depth_renderer.h"
#include "render/render_context.h"
#include "view/viewer.h"

namespace velunor {
namespace {

constexpr int kMeshFailureStatus = 255;
constexpr int kErrorStatus = 1;
constexpr int kPreviewWidth = 800;
constexpr int kPreviewHeight = 600;

// Reads the run configuration; false when its intrinsics cannot make a camera.
bool read_config(RunState& s) {
  std::string problem;
  read_run_config_file(kRunConfigPath, s.config, &problem);
  if (!problem.empty()) std::fprintf(stderr, "velunor: warning: %s\n", problem.c_str());
  problem = intrinsics_problem(s.config.intrinsic_params);
  if (problem.empty()) return true;
  std::fprintf(stderr, "velunor: %s: %s\n", kRunConfigPath, problem.c_str());
  return false;
}

// Reads the poses; false when the file declares views it does not fully hold. A count that
// cannot be read, or a file that does not open, leaves zero views and only warns.
bool read_poses(RunState& s) {
  std::string problem;
  if (!read_pose_file(s.file_poses, s.config.posefile, false, false, &problem)) {
    std::fprintf(stderr, "velunor: warning: %s; running with zero views\n", problem.c_str());
    return true;
  }
  if (problem.empty()) return true;
  if (s.file_poses.empty()) {
    std::fprintf(stderr, "velunor: warning: %s\n", problem.c_str());
    return true;
  }
  // Views are left incomplete: the padding would be a made-up pose, so the run cannot go on.
  std::fprintf(stderr, "velunor: %s; a pose file must hold every view it declares\n",
               problem.c_str());
  return false;
}

void print_poses(const Poses& poses) {
  for (size_t i = 0; i < poses.size(); ++i)
    std::cout << "pose[" << i << "]=:\n" << poses[i] << "\n\n";
  std::cout.flush();
}

// C (n x 3) with its first and third channels exchanged: blue-green-red becomes red-green-blue.
Eigen::MatrixXd exchange_red_and_blue(const Eigen::MatrixXd& C) {
  Eigen::MatrixXd exchanged = C;
  exchanged.col(0).swap(exchanged.col(2));
  return exchanged;
}

}  // namespace

int run_velunor(int argc, char** argv) {
  const CommandLine line = parse_command_line(argc, argv);
  if (line.help) {
    std::fputs(help_text().c_str(), stdout);
    return 0;
  }
  for (const std::string& arg : line.ignored)
    std::fprintf(stderr, "velunor: warning: ignoring argument '%s' (see --help)\n", arg.c_str());

  RunState s;
  if (!read_config(s)) return kErrorStatus;
  const bool poses_complete = read_poses(s);
  print_poses(s.file_poses);
  if (!poses_complete) return kErrorStatus;

  std::string error;
  const int n_views = static_cast<int>(s.file_poses.size());
  if (!load_image_set(n_views, kImagePrefix, s.views, error)) {
    std::fprintf(stderr, "velunor: %s\n", error.c_str());
    return kErrorStatus;
  }
  if (n_views > 0) {
    s.width = s.views[0].image.cols;
    s.height = s.views[0].image.rows;
  }

  if (!read_triangle_mesh(s.config.meshfile, s.V, s.F, error)) {
    std::cout << "read mesh file:" << s.config.meshfile << " failed!\n";
    std::cout.flush();
    std::fprintf(stderr, "velunor: %s\n", error.c_str());
    return kMeshFailureStatus;
  }
  s.N = per_vertex_normals(s.V, s.F).transpose();
  s.C = Eigen::MatrixXd::Zero(s.V.rows(), 3);

  const int bad_view = cam_from_mesh_from_file(s.file_poses, s.poses);
  if (bad_view >= 0) {
    std::fprintf(stderr, "velunor: pose %d of %s cannot be inverted\n", bad_view,
                 s.config.posefile.c_str());
    return kErrorStatus;
  }

  const bool headless = line.headless || !can_open_display();
  std::unique_ptr<RenderContext> context;
  if (headless) {
    context = create_headless_context(s.width, s.height, error);
    if (!context) {
      std::fprintf(stderr, "velunor: cannot create an offscreen OpenGL context: %s\n",
                   error.c_str());
      return kErrorStatus;
    }
  } else {
    context = create_window_context(s.width, s.height);
  }
  std::unique_ptr<DepthRenderer> renderer =
      create_depth_renderer(s.config.intrinsic_params, s.width, s.height, 0.1f, 10.0f);
  assert(renderer != nullptr);  // the intrinsics were checked when the configuration was read

  run_alternation(s, *renderer, *context, !headless);
  s.C_rgb = exchange_red_and_blue(s.C);

  bool outputs_ok = true;
  // A folder that cannot be made is reported once, and nothing is rendered for it.
  if (!s.config.out_dir.empty()) outputs_ok = make_output_folder(s.config.out_dir);
  if (!s.config.out_dir.empty() && outputs_ok) {
    outputs_ok = write_run_outputs(s.config.out_dir, s);
    if (headless) {
      cv::Mat preview;
      if (!render_preview(s.V, s.F, s.C_rgb, kPreviewWidth, kPreviewHeight, preview, error)) {
        std::fprintf(stderr, "velunor: cannot render the preview: %s\n", error.c_str());
        outputs_ok = false;
      }
      outputs_ok = write_headless_outputs(s.config.out_dir, preview, s.views) && outputs_ok;
    }
  }

  if (!headless && !run_viewer(s.V, s.F, s.C_rgb, "Velunor", error)) {
    std::fprintf(stderr, "velunor: cannot open the viewer: %s\n", error.c_str());
    return kErrorStatus;
  }
  return outputs_ok ? 0 : kErrorStatus;
}

}  // namespace velunor
