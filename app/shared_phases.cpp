/*
 * Runs the colour and pose phases on each process's own block of views and joins the results
 * through the cluster. Per-vertex sums are added over the processes, so each ends with the same
 * totals; refined poses, records and log lines go to process 0 alone, as bytes. The joining calls
 * need every process, so all must enter these functions in the same order, even with an empty
 * block.
 */
#include "app/shared_phases.h"

#include <algorithm>
#include <cstdio>

#include "app/byte_pack.h"
#include "app/ordered_view_printer.h"
#include "app/view_blocks.h"
#include "color/vertex_color_sums.h"
#include "numeric/parallel.h"
#include "pose/pose_change.h"
#include "pose/refine_pose.h"

namespace velunor {

long long estimate_colors_together(Cluster& cluster, RunState& s) {
  std::vector<std::int64_t> sums;
  add_vertex_color_samples(s.V, s.poses, s.config.intrinsic_params, s.views,
                           s.visible_vertices_of_poses, s.first_view, s.end_view, sums);
  cluster.sum_all(sums);
  return colors_from_sums(sums, s.C);
}

void refine_poses_together(Cluster& cluster, RunState& s, IterationRecord& record,
                           Progress& progress) {
  const int n_views = static_cast<int>(s.poses.size());
  std::vector<std::string> logs(n_views);
  // Process 0's block comes first: its lines go out as its views finish, as in a one-process
  // run; the other blocks' follow when they arrive.
  const bool leader = cluster.rank() == 0;
  OrderedViewPrinter printer(leader ? s.end_view : 0);
#pragma omp parallel for schedule(dynamic, 1) if (s.V.rows() >= kParallelMinVertices)
  for (int i = s.first_view; i < s.end_view; ++i) {
    // Refinement changes s.poses[i] in place, so the old pose is copied first to measure the
    // change against.
    const Eigen::Matrix4d before = s.poses[i];
    ViewRecord& view = record.views[i];
    refine_view_pose(s.V, s.C, s.visible_vertices_of_poses[i], s.views[i], s.poses[i],
                     {s.config.intrinsic_params, s.config.iter_max_T},
                     leader ? printer.log(i) : logs[i], &view.refine);
    view.rotation_change_deg = rotation_change_degrees(before, s.poses[i]);
    view.centre_change = camera_centre_change(before, s.poses[i]);
    if (leader) printer.view_done(i);
    progress.view_done();
  }

  // Called after the parallel loop, once every view of the block is final. Process 0's own entries
  // in logs are still empty, as the printer took those lines.
  gather_refined_views(cluster, s, record, logs, leader ? s.end_view : 0);
}

void gather_refined_views(Cluster& cluster, RunState& s, IterationRecord& record,
                          std::vector<std::string>& logs, int printed) {
  const int n_views = static_cast<int>(s.poses.size());
  BytePacker packed;
  for (int i = s.first_view; i < s.end_view; ++i) {
    packed.put_matrix(s.poses[i]);
    packed.put(record.views[i]);
    packed.put_string(logs[i]);
  }
  const std::vector<std::string> parts = cluster.gather(packed.take());
  if (cluster.rank() != 0) return;
  for (int p = 0; p < static_cast<int>(parts.size()); ++p) {
    // The bytes carry no view numbers: the sender's block is worked out again from its rank, and
    // the reads below follow the packing order of pose, record, text.
    const ViewBlock block = view_block(n_views, p, cluster.size());
    ByteReader reader(parts[p]);
    for (int i = block.first; i < block.end; ++i) {
      reader.get_matrix(s.poses[i]);
      record.views[i] = reader.get<ViewRecord>();
      logs[i] = reader.get_string();
    }
  }
  for (int i = printed; i < n_views; ++i) std::printf("pose %d...\n%s", i, logs[i].c_str());
  std::fflush(stdout);
}

long long count_unseen_together(Cluster& cluster, const RunState& s) {
  std::vector<std::int64_t> seen(static_cast<std::size_t>(s.V.rows()), 0);
  // Missing visibility lists add nothing, so without any list all vertices count as unseen.
  for (int i = s.first_view; i < s.end_view && i < static_cast<int>(s.visible_vertices_of_poses.size()); ++i) {
    const VertexFlags& flags = s.visible_vertices_of_poses[i];
    for (std::size_t k = 0; k < flags.size() && k < seen.size(); ++k) seen[k] += flags[k];
  }
  // A vertex seen in 2 views here and 0 elsewhere sums to 2; only a total of 0 is unseen.
  cluster.sum_all(seen);
  return std::count(seen.begin(), seen.end(), 0);
}

double largest_together(Cluster& cluster, double value) {
  BytePacker packed;
  packed.put(value);
  for (const std::string& part : cluster.all_gather(packed.take())) {
    ByteReader reader(part);
    value = std::max(value, reader.get<double>());
  }
  return value;
}

}  // namespace velunor
