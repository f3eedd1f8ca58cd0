#include "app/shared_inputs.h"

#include <cstdio>
#include <iostream>

#include "app/byte_pack.h"
#include "app/run_environment.h"
#include "app/run_inputs.h"
#include "app/settings.h"
#include "app/view_blocks.h"
#include "camera/frames.h"
#include "io/image_set.h"
#include "io/mesh_reader.h"
#include "io/vertex_normals.h"

namespace velunor {
namespace {

// The settings every process needs, in the order get_config reads them.
void put_config(BytePacker& p, const RunConfig& c) {
  p.put_string(c.meshfile);
  p.put_string(c.posefile);
  p.put_string(c.out_dir);
  p.put(c.iter_max);
  p.put(c.iter_max_T);
  p.put(c.intrinsic_params);
}

void get_config(ByteReader& r, RunConfig& c) {
  c.meshfile = r.get_string();
  c.posefile = r.get_string();
  c.out_dir = r.get_string();
  c.iter_max = r.get<int>();
  c.iter_max_T = r.get<int>();
  c.intrinsic_params = r.get<Intrinsics>();
}

// Process 0: configuration and poses, as a one-process run reads and prints them. Returns
// kInputsShared or the exit status.
int read_head(RunState& s, const CommandLine& line, int processes) {
  const bool config_usable = read_config(s);
  // Every process renders offscreen: windows of many processes would be of no use.
  s.settings = run_settings(s.config, s.config_file, line, thread_count(), true);
  for (Setting& setting : s.settings)
    if (setting.name == "headless" && !line.headless) setting.source = "MPI run";
  s.settings.push_back({"processes", std::to_string(processes), "MPI run"});
  std::fputs(config_file_notice(s.config_file).c_str(), stderr);
  if (!line.quiet) std::fputs(settings_text(s.settings, s.config_file).c_str(), stderr);
  if (!config_usable) return kErrorStatus;
  const bool poses_complete = read_poses(s);
  print_poses(s.file_poses);
  return poses_complete ? kInputsShared : kErrorStatus;
}

// Process 0 reads and prints the configuration and poses; every process receives the
// configuration, the poses and the status. Returns kInputsShared or the exit status.
int share_head(Cluster& cluster, RunState& s, const CommandLine& line) {
  BytePacker packed;
  if (cluster.rank() == 0) {
    const int status = read_head(s, line, cluster.size());
    packed.put(status);
    put_config(packed, s.config);
    packed.put<std::uint64_t>(s.file_poses.size());
    for (const Eigen::Matrix4d& pose : s.file_poses) packed.put_matrix(pose);
  }
  std::string bytes = packed.take();
  cluster.broadcast(bytes);
  ByteReader reader(bytes);
  const int status = reader.get<int>();
  if (cluster.rank() != 0) {
    get_config(reader, s.config);
    s.file_poses.resize(reader.get<std::uint64_t>());
    for (Eigen::Matrix4d& pose : s.file_poses) reader.get_matrix(pose);
  }
  return status;
}

// Each process reads its block; view 0's size, read by process 0, is what every image must
// have. Returns kInputsShared or the exit status.
int share_images(Cluster& cluster, RunState& s) {
  const int n_views = static_cast<int>(s.file_poses.size());
  const ViewBlock block = view_block(n_views, cluster.rank(), cluster.size());
  s.first_view = block.first;
  s.end_view = block.end;
  if (n_views == 0) return kInputsShared;

  BytePacker packed;
  if (cluster.rank() == 0) {
    cv::Size size;
    std::string error;
    read_image_size(view_image_name(kImagePrefix, 0), size, error);
    packed.put_string(error);
    packed.put(size.width);
    packed.put(size.height);
  }
  std::string bytes = packed.take();
  cluster.broadcast(bytes);
  ByteReader reader(bytes);
  const std::string error0 = reader.get_string();
  const int width = reader.get<int>();
  const int height = reader.get<int>();
  if (!error0.empty()) {
    if (cluster.rank() == 0) std::fprintf(stderr, "velunor: %s\n", error0.c_str());
    return kErrorStatus;
  }
  std::string error, first_error;
  load_image_range(n_views, block.first, block.end, kImagePrefix, cv::Size(width, height),
                   s.views, error);
  if (any_error(cluster, error, first_error)) {
    if (cluster.rank() == 0) std::fprintf(stderr, "velunor: %s\n", first_error.c_str());
    return kErrorStatus;
  }
  s.width = width;
  s.height = height;
  return kInputsShared;
}

// Process 0 reads the mesh (V, F), or reports it unreadable as a one-process run does;
// every process receives it. Returns kInputsShared or kMeshFailureStatus.
int share_mesh(Cluster& cluster, RunState& s) {
  BytePacker packed;
  if (cluster.rank() == 0) {
    std::string error;
    const bool ok = read_triangle_mesh(s.config.meshfile, s.V, s.F, error);
    if (!ok) {
      std::cout << "read mesh file:" << s.config.meshfile << " failed!\n";
      std::cout.flush();
      std::fprintf(stderr, "velunor: %s\n", error.c_str());
    }
    packed.put(ok);
    packed.put<std::int64_t>(s.V.rows());
    packed.put<std::int64_t>(s.F.rows());
  }
  std::string bytes = packed.take();
  cluster.broadcast(bytes);
  ByteReader reader(bytes);
  if (!reader.get<bool>()) return kMeshFailureStatus;
  const auto n_vertices = reader.get<std::int64_t>();
  const auto n_triangles = reader.get<std::int64_t>();
  // The mesh is the largest input: it goes straight into place, without a packed copy.
  s.V.resize(n_vertices, 3);
  s.F.resize(n_triangles, 3);
  cluster.broadcast_raw(s.V.data(), sizeof(double) * static_cast<std::size_t>(s.V.size()));
  cluster.broadcast_raw(s.F.data(), sizeof(int) * static_cast<std::size_t>(s.F.size()));
  return kInputsShared;
}

}  // namespace

int share_inputs(Cluster& cluster, RunState& s, const CommandLine& line,
                 const RobustSettings& robust) {
  const bool leader = cluster.rank() == 0;
  int status = share_head(cluster, s, line);
  if (status != kInputsShared) return status;
  status = share_images(cluster, s);
  if (status != kInputsShared) return status;

  if (robust.robust && robust.levels > 0) {
    const std::string problem = pyramid_levels_problem(robust.levels, s.width, s.height);
    if (!problem.empty()) {
      if (leader) std::fprintf(stderr, "velunor: %s (see --help)\n", problem.c_str());
      return kUsageStatus;
    }
  }

  status = share_mesh(cluster, s);
  if (status != kInputsShared) return status;
  // The same mesh on every process gives the same normals: no need to send them.
  s.N = per_vertex_normals(s.V, s.F).transpose();
  s.C = Eigen::MatrixXd::Zero(s.V.rows(), 3);

  const int bad_view = cam_from_mesh_from_file(s.file_poses, s.poses);
  if (bad_view >= 0) {
    if (leader)
      std::fprintf(stderr, "velunor: pose %d of %s cannot be inverted\n", bad_view,
                   s.config.posefile.c_str());
    return kErrorStatus;
  }
  return kInputsShared;
}

}  // namespace velunor
