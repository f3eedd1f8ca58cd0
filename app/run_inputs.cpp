#include "app/run_inputs.h"

#include <filesystem>
#include <sstream>

#include "app/alternation.h"
#include "app/byte_pack.h"
#include "app/held_messages.h"
#include "app/ignored_options.h"
#include "app/log.h"
#include "app/mesh_placement_run.h"
#include "app/run_environment.h"
#include "app/standard_output.h"
#include "camera/frames.h"
#include "camera/scene_frame.h"
#include "io/colmap_reader.h"
#include "io/colmap_tie_points.h"
#include "io/image_set.h"
#include "io/mesh_reader.h"
#include "io/photo_views.h"
#include "io/pose_file.h"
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

// False for a path that names a FIFO, a socket or a device (after following links): reading
// one may wait for ever or never end. Folders and missing files are the readers' to report.
bool is_regular_or_missing(const std::string& path) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  return !std::filesystem::exists(status) || std::filesystem::is_regular_file(status) ||
         std::filesystem::is_directory(status);
}

// The configuration into state.config and state.config_file; a problem with a field is a
// held warning. False, with the reason in `error`, when its intrinsics cannot make a camera.
bool read_config(RunState& s, const CommandLine& line, HeldMessages& held, std::string& error) {
  std::string problem;
  s.config_file.path = kRunConfigPath;
  s.config_file.exists = std::filesystem::exists(kRunConfigPath);
  // A FIFO or a device would block the read or never end: it is not read.
  s.config_file.opened =
      is_regular_or_missing(kRunConfigPath) &&
      read_run_config_file(kRunConfigPath, s.config, &problem, &s.config_file.fields_read);
  if (!problem.empty()) held.warning(problem);
  override_config(line, s.config);
  // A COLMAP model brings cameras of its own.
  problem = line.colmap.empty() ? intrinsics_problem(s.config.intrinsic_params) : "";
  if (problem.empty()) return true;
  error = std::string(kRunConfigPath) + ": " + problem;
  return false;
}

// state.file_poses; false, with the reason in `error`, when the file declares views it does
// not fully hold. A count that cannot be read, or a file that does not open, leaves zero
// views and only warns.
bool read_poses(RunState& s, HeldMessages& held, std::string& error) {
  std::string problem;
  if (!is_regular_or_missing(s.config.posefile)) {
    held.warning(s.config.posefile + ": not a regular file; running with zero views");
    return true;
  }
  int extra = 0;
  if (!read_pose_file(s.file_poses, s.config.posefile, PoseFileLayout(), &problem, &extra)) {
    held.warning(problem + "; running with zero views");
    return true;
  }
  if (extra > 0)
    held.warning(format("%s: declares %zu views but holds %zu; the last %d are not read",
                       s.config.posefile.c_str(), s.file_poses.size(),
                       s.file_poses.size() + static_cast<std::size_t>(extra), extra));
  if (problem.empty()) return true;
  if (s.file_poses.empty()) {
    held.warning(problem);
    return true;
  }
  // Views are left incomplete: the padding would be a made-up pose, so the run cannot go on.
  error = problem + "; a pose file must hold every view it declares";
  return false;
}

// The photographs' folder of a COLMAP model at `model`: `images` beside the model folder's
// parent (PROJECT/sparse/0 beside PROJECT/images), else beside the model folder, else in it.
std::string default_images_dir(const std::string& model) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(model).lexically_normal();
  const fs::path dir = folder.filename().empty() ? folder.parent_path() : folder;
  std::error_code ec;
  for (const fs::path& candidate :
       {dir.parent_path().parent_path() / "images", dir.parent_path() / "images", dir / "images"})
    if (fs::is_directory(candidate, ec)) return candidate.string();
  return (dir.parent_path().parent_path() / "images").string();
}

// state.colmap, the scene's tie points and, for the printout, state.file_poses from the model
// at line.colmap; false with `error` naming the file and the problem.
bool read_colmap_views(RunState& s, const CommandLine& line, HeldMessages& held,
                       std::string& error) {
  ColmapModel model;
  if (!read_colmap_model(line.colmap, model, error)) return false;
  ColmapViews& views = s.colmap;
  views.images_dir = line.images.empty() ? default_images_dir(line.colmap) : line.images;
  for (const ColmapImage& image : model.images) {
    views.names.push_back(image.name);
    views.image_ids.push_back(image.id);
    views.cameras.push_back(*model.camera(image.camera_id));
    views.cam_from_world.push_back(image.cam_from_world);
  }
  s.file_poses = file_poses_from_cam_from_mesh(views.cam_from_world);
  for (Eigen::Matrix4d& pose : s.file_poses) pose.row(3) << 0, 0, 0, 1;  // printed as read
  s.scene.ties = tie_points_of(model);
  held.detail(
      format("%s: %zu cameras, %zu images (%s), %ld points (%ld observations); "
             "photographs in %s",
             line.colmap.c_str(), model.cameras.size(), model.images.size(),
             model.binary ? "binary" : "text", static_cast<long>(s.scene.ties.points.cols()),
             s.scene.ties.observations(), views.images_dir.c_str()));
  if (model.images.empty()) held.warning(line.colmap + ": the model holds no image; running with zero views");
  return true;
}

void put_colmap(BytePacker& p, const ColmapViews& v) {
  p.put_string(v.images_dir);
  p.put<std::uint64_t>(v.names.size());
  for (std::size_t i = 0; i < v.names.size(); ++i) {
    p.put_string(v.names[i]);
    p.put(v.image_ids[i]);
    const Camera& c = v.cameras[i];
    p.put(c.id);
    p.put(camera_model_id(c.model));
    p.put(c.width);
    p.put(c.height);
    p.put<std::uint64_t>(c.params.size());
    for (double x : c.params) p.put(x);
    p.put_matrix(v.cam_from_world[i]);
  }
}

void get_colmap(ByteReader& r, ColmapViews& v) {
  v.images_dir = r.get_string();
  const auto n = r.get<std::uint64_t>();
  for (std::uint64_t i = 0; i < n; ++i) {
    v.names.push_back(r.get_string());
    v.image_ids.push_back(r.get<int>());
    Camera c;
    c.id = r.get<int>();
    std::string name;
    camera_model_from_id(r.get<int>(), c.model, name);
    c.width = r.get<int>();
    c.height = r.get<int>();
    c.params.resize(r.get<std::uint64_t>());
    for (double& x : c.params) x = r.get<double>();
    v.cameras.push_back(c);
    Eigen::Matrix4d pose;
    r.get_matrix(pose);
    v.cam_from_world.push_back(pose);
  }
}

void put_ties(BytePacker& p, const TiePoints& ties) {
  p.put_matrix(ties.points);
  p.put<std::uint64_t>(ties.views.size());
  for (const std::vector<TieObservation>& view : ties.views) {
    p.put<std::uint64_t>(view.size());
    for (const TieObservation& o : view) {
      p.put(o.point);
      p.put(o.pixel(0));
      p.put(o.pixel(1));
    }
  }
}

void get_ties(ByteReader& r, TiePoints& ties) {
  r.get_matrix(ties.points);
  ties.views.resize(r.get<std::uint64_t>());
  for (std::vector<TieObservation>& view : ties.views) {
    view.resize(r.get<std::uint64_t>());
    for (TieObservation& o : view) {
      o.point = r.get<int>();
      o.pixel(0) = r.get<double>();
      o.pixel(1) = r.get<double>();
    }
  }
}

// The size of the smallest photograph of the views, from their headers alone; false, with
// `error` naming the file, when one is missing, unreadable or (from a pose file) differs in
// size from view 0's.
bool photo_headers(const RunState& s, cv::Size& smallest, std::string& error) {
  const int n_views = static_cast<int>(s.file_poses.size());
  if (s.colmap.empty()) return check_image_headers(n_views, kImagePrefix, smallest, error);
  smallest = cv::Size(640, 480);
  for (std::size_t i = 0; i < s.colmap.names.size(); ++i) {
    const std::string path = (std::filesystem::path(s.colmap.images_dir) / s.colmap.names[i]).string();
    cv::Size size;
    if (!read_image_size(path, size, error)) return false;
    const Camera& camera = s.colmap.cameras[i];
    smallest = i == 0 ? cv::Size(camera.width, camera.height)
                      : cv::Size(std::min(smallest.width, camera.width),
                                 std::min(smallest.height, camera.height));
  }
  return true;
}

// Process 0: configuration and poses read, every check made that needs no more than the
// files' headers, then the settings listed and the poses printed. Nothing is said before the
// checks have passed, so that an error is the first line of a run that cannot go on. Returns
// kInputsRead or the exit status.
int read_head(RunState& s, const CommandLine& line, const RunPlace& place) {
  HeldMessages config_held, held;  // said before and after the settings listing
  // An input error ends the run: what was held is said first, as it may explain the error.
  // Standard output keeps what a run has always printed before such an error: the poses as
  // read, once they were read, and the mesh's failure line after them.
  const auto input_error = [&](const std::string& error, int status, bool poses_read,
                               const std::string& output = "") {
    config_held.release();
    const std::string notice = config_file_notice(s.config_file);
    if (!notice.empty()) log_note(notice);
    held.release();
    if (poses_read) print_poses(s.file_poses);
    if (!output.empty()) write_standard_output(output);
    log_error(error);
    return status;
  };
  std::string error;
  const bool config_usable = read_config(s, line, config_held, error);
  // The settings in force, listed once the checks pass; a failed run's report has them too.
  s.settings = run_settings(s.config, s.config_file, line, thread_count(), place.no_display);
  if (place.processes > 0) {
    // Every process renders offscreen: windows of many processes would be of no use.
    for (Setting& setting : s.settings)
      if (setting.name == "headless" && !line.headless) setting.source = "MPI run";
    s.settings.push_back(whole_setting("processes", place.processes, "MPI run"));
  }
  if (!config_usable) return input_error(error, kErrorStatus, false);
  const bool views_read =
      line.colmap.empty() ? read_poses(s, held, error) : read_colmap_views(s, line, held, error);
  // A pose file short of its views was still printed as read; a model that cannot be read
  // gives nothing to print.
  if (!views_read) return input_error(error, kErrorStatus, line.colmap.empty());
  cv::Size smallest(640, 480);
  std::string photo_error;
  const bool photos_there = s.file_poses.empty() || photo_headers(s, smallest, photo_error);
  // A usage error: the command line asks for what these images cannot give.
  const std::string problem =
      photos_there ? alternation_options(line, s.config).check(smallest.width, smallest.height)
                   : "";
  if (!problem.empty()) {
    log_error(problem + " (see --help)");
    return kUsageStatus;
  }
  // The mesh is read before the photographs: a path that cannot be one is said now, as its
  // read would say it.
  const std::string mesh_problem = mesh_file_problem(s.config.meshfile);
  if (!mesh_problem.empty())
    return input_error(s.config.meshfile + ": " + mesh_problem, kMeshFailureStatus, true,
                       "read mesh file:" + s.config.meshfile + " failed!\n");
  if (!photos_there) return input_error(photo_error, kErrorStatus, true);

  config_held.release();
  const std::string notice = config_file_notice(s.config_file);
  if (!notice.empty()) log_note(notice);
  for (const std::string& ignored : ignored_options(line, s.config)) log_warning(ignored);
  log_detail(settings_text(s.settings, s.config_file));
  held.release();
  print_poses(s.file_poses);
  return kInputsRead;
}

// Process 0 reads and prints the configuration and poses; every process receives the
// configuration, the poses, a model's views and tie points, and the status.
int share_head(Cluster& cluster, RunState& s, const CommandLine& line, const RunPlace& place) {
  BytePacker packed;
  if (cluster.rank() == 0) {
    packed.put(read_head(s, line, place));
    put_config(packed, s.config);
    packed.put<std::uint64_t>(s.file_poses.size());
    for (const Eigen::Matrix4d& pose : s.file_poses) packed.put_matrix(pose);
    put_colmap(packed, s.colmap);
    put_ties(packed, s.scene.ties);
  }
  std::string bytes = packed.take();
  cluster.broadcast(bytes);
  ByteReader reader(bytes);
  const int status = reader.get<int>();
  if (cluster.rank() != 0) {
    get_config(reader, s.config);
    s.file_poses.resize(reader.get<std::uint64_t>());
    for (Eigen::Matrix4d& pose : s.file_poses) reader.get_matrix(pose);
    get_colmap(reader, s.colmap);
    get_ties(reader, s.scene.ties);
  }
  return status;
}

// Each process reads the photographs of its block. With several processes, view 0's size,
// read by process 0, is what every image must have; one process takes view 0's own.
int share_images(Cluster& cluster, Scene& scene, const Intrinsics& K, bool keep_photos) {
  const int n_views = static_cast<int>(scene.views.size());
  scene.block = view_block(n_views, cluster.rank(), cluster.size());
  if (n_views == 0) return kInputsRead;

  cv::Size size;
  if (cluster.size() > 1) {
    BytePacker packed;
    if (cluster.rank() == 0) {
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
    size.width = reader.get<int>();
    size.height = reader.get<int>();
    if (!error0.empty()) {
      if (cluster.rank() == 0) log_error(error0);
      return kErrorStatus;
    }
  }
  std::string error, first_error;
  load_image_range(n_views, scene.block.first, scene.block.end, kImagePrefix, size,
                   scene.views, error);
  if (any_error(cluster, error, first_error)) {
    if (cluster.rank() == 0) log_error(first_error);
    return kErrorStatus;
  }
  if (size.empty()) size = scene.views[0].image.size();  // one process: it read view 0
  scene.cameras.assign(n_views, ViewCamera{K, size.width, size.height});
  // Only the window shows the 8-bit photographs (with the overlay drawn in); the files
  // written are made from the float images.
  if (!keep_photos)
    for (View& view : scene.views) view.image_rgb.release();
  return kInputsRead;
}

// Each process reads, checks and undistorts the photographs of its block of a COLMAP model's
// views; each view gets the pinhole camera its photograph was undistorted into.
int share_colmap_images(Cluster& cluster, const ColmapViews& colmap, Scene& scene,
                        bool keep_photos) {
  const int n_views = static_cast<int>(colmap.names.size());
  scene.block = view_block(n_views, cluster.rank(), cluster.size());
  std::vector<std::string> paths;
  for (const std::string& name : colmap.names)
    paths.push_back((std::filesystem::path(colmap.images_dir) / name).string());
  std::string error, first_error;
  load_photo_views(paths, colmap.cameras, scene.block.first, scene.block.end, scene.views, error);
  if (any_error(cluster, error, first_error)) {
    if (cluster.rank() == 0) log_error(first_error);
    return kErrorStatus;
  }
  scene.cameras.clear();
  for (const Camera& camera : colmap.cameras)
    scene.cameras.push_back({undistorted_intrinsics(camera), camera.width, camera.height});
  if (!keep_photos)
    for (View& view : scene.views) view.image_rgb.release();
  return kInputsRead;
}

// Process 0 reads the mesh, or reports it unreadable; every process receives it.
int share_mesh(Cluster& cluster, const std::string& path, Scene& scene) {
  BytePacker packed;
  if (cluster.rank() == 0) {
    std::string error;
    const bool ok = read_triangle_mesh(path, scene.V, scene.F, error);
    if (!ok) {
      write_standard_output("read mesh file:" + path + " failed!\n");
      log_error(error);
    }
    packed.put(ok);
    packed.put<std::int64_t>(scene.V.rows());
    packed.put<std::int64_t>(scene.F.rows());
  }
  std::string bytes = packed.take();
  cluster.broadcast(bytes);
  ByteReader reader(bytes);
  if (!reader.get<bool>()) return kMeshFailureStatus;
  const auto n_vertices = reader.get<std::int64_t>();
  const auto n_triangles = reader.get<std::int64_t>();
  // The mesh is the largest input: it goes straight into place, without a packed copy.
  scene.V.resize(n_vertices, 3);
  scene.F.resize(n_triangles, 3);
  cluster.broadcast_raw(scene.V.data(), sizeof(double) * static_cast<std::size_t>(scene.V.size()));
  cluster.broadcast_raw(scene.F.data(), sizeof(int) * static_cast<std::size_t>(scene.F.size()));
  return kInputsRead;
}

// How the scene's lengths and place are taken, said on standard error when it is adapted.
void choose_frame(Scene& scene, const Poses& poses, bool leader) {
  std::vector<ViewDepths> depths(poses.size());
#pragma omp parallel for schedule(dynamic, 1)
  for (int i = 0; i < static_cast<int>(poses.size()); ++i)
    depths[i] = view_depths(scene.V, poses[i], scene.cameras[i]);
  scene.frame = choose_scene_frame(scene.V, depths);
  if (scene.frame.adapted) scene.V_frame = points_in_frame(scene.V, scene.frame);
  if (!leader || !scene.frame.adapted) return;
  const SceneFrame& f = scene.frame;
  std::string where;
  if (!f.origin.isZero(0))
    where = format("; it is drawn relative to its centre (%.9g, %.9g, %.9g)", f.origin(0),
                   f.origin(1), f.origin(2));
  log_note(format("the scene lies outside the depth range 0.1 to 10 or far from the origin: its "
                  "lengths are taken in units of %g (depth tolerance %g, depth planes per view "
                  "from what it images)%s",
                  f.scale, f.length(kDepthTolerance), where.c_str()));
}

}  // namespace

int read_run_inputs(Cluster& cluster, const CommandLine& line, const RunPlace& place,
                    RunState& s) {
  const bool leader = cluster.rank() == 0;
  int status = share_head(cluster, s, line, place);
  if (status != kInputsRead) return status;
  Scene& scene = s.scene;
  scene.views.resize(s.file_poses.size());
  status = s.colmap.empty()
               ? share_images(cluster, scene, s.config.intrinsic_params, !place.headless)
               : share_colmap_images(cluster, s.colmap, scene, !place.headless);
  if (status != kInputsRead) return status;

  {
    const std::string problem =
        alternation_options(line, s.config).check(scene.min_width(), scene.min_height());
    if (!problem.empty()) {
      if (leader) log_error(problem + " (see --help)");
      return kUsageStatus;
    }
  }

  status = share_mesh(cluster, s.config.meshfile, scene);
  if (status != kInputsRead) return status;
  // The same mesh on every process gives the same normals: no need to send them.
  scene.N = per_vertex_normals(scene.V, scene.F).transpose();
  s.estimate.C = Eigen::MatrixXd::Zero(scene.V.rows(), 3);

  // A model's own poses, not their round trip through the pose file's convention.
  const int bad_view = s.colmap.empty()
                           ? cam_from_mesh_from_file(s.file_poses, s.estimate.poses)
                           : (s.estimate.poses = s.colmap.cam_from_world, -1);
  if (bad_view >= 0) {
    if (leader)
      log_error(format("pose %d of %s cannot be inverted", bad_view, s.config.posefile.c_str()));
    return kErrorStatus;
  }
  s.start_poses = s.estimate.poses;
  // A scaled, sheared or mirrored matrix would be refined and exported as something else.
  for (std::size_t i = 0; i < s.file_poses.size(); ++i) {
    const std::string problem = rotation_problem(s.file_poses[i]);
    if (problem.empty()) continue;
    if (leader)
      log_error(format("pose %zu of %s is not a camera pose: %s", i,
                       (s.colmap.empty() ? s.config.posefile : line.colmap).c_str(),
                       problem.c_str()));
    return kErrorStatus;
  }
  // Before the frame is chosen: an alignment moves the cameras it is chosen from.
  if (!place_mesh(line, leader, s)) return kErrorStatus;
  choose_frame(scene, s.estimate.poses, leader);
  return kInputsRead;
}

void print_poses(const Poses& poses) {
  std::ostringstream text;
  for (std::size_t i = 0; i < poses.size(); ++i)
    text << "pose[" << i << "]=:\n" << poses[i] << "\n\n";
  write_standard_output(text.str());
}

}  // namespace velunor
