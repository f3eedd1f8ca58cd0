/*
 * Combines what the processes of a run each know about their views. Poses, records and log lines
 * are packed into bytes and gathered on process 0, while visibility counts are summed across
 * processes and a maximum is taken over gathered values. Each function makes its cluster call on
 * every process, so all processes have to call the same functions in the same order.
 */
#include "app/exchange.h"

#include <algorithm>

#include "app/byte_pack.h"
#include "app/standard_output.h"

namespace velunor {

void gather_refined_views(Cluster& cluster, const ViewBlock& own, Poses& poses,
                          std::vector<ViewRecord>& views, std::vector<std::string>& logs,
                          int printed) {
  const int n_views = static_cast<int>(poses.size());
  BytePacker packed;
  // The order of these three puts is the format: the reading loop below must take them back in the
  // same order.
  for (int i = own.first; i < own.end; ++i) {
    packed.put_matrix(poses[i]);
    packed.put(views[i]);
    packed.put_string(logs[i]);
  }
  const std::vector<std::string> parts = cluster.gather(packed.take());
  // The return comes after the gather because every process contributes to it, though only process
  // 0 uses the parts.
  if (cluster.rank() != 0) return;
  for (int p = 0; p < static_cast<int>(parts.size()); ++p) {
    // No view numbers are sent; the block is worked out again from the rank, so it has to equal
    // the `own` that process packed.
    const ViewBlock block = view_block(n_views, p, cluster.size());
    ByteReader reader(parts[p]);
    for (int i = block.first; i < block.end; ++i) {
      reader.get_matrix(poses[i]);
      views[i] = reader.get<ViewRecord>();
      logs[i] = reader.get_string();
    }
  }
  std::string text;
  // With 3 views and printed at 1, this writes views 1 and 2.
  for (int i = printed; i < n_views; ++i) text += "pose " + std::to_string(i) + "...\n" + logs[i];
  if (!text.empty()) write_standard_output(text);
}

VertexFlags seen_together(Cluster& cluster, const std::vector<VertexFlags>& visible,
                          long long n) {
  std::vector<std::int64_t> seen(static_cast<std::size_t>(std::max(n, 0LL)), 0);
  // Flags beyond n are ignored, and a view without flags adds nothing.
  for (const VertexFlags& flags : visible)
    for (std::size_t k = 0; k < flags.size() && k < seen.size(); ++k) seen[k] += flags[k];
  cluster.sum_all(seen);
  VertexFlags flags(seen.size());
  for (std::size_t k = 0; k < seen.size(); ++k) flags[k] = seen[k] != 0;
  return flags;
}

long long count_unseen_together(Cluster& cluster, const std::vector<VertexFlags>& visible,
                                long long n) {
  const VertexFlags seen = seen_together(cluster, visible, n);
  return std::count(seen.begin(), seen.end(), false);
}

std::vector<long long> count_seen_per_view_together(Cluster& cluster,
                                                   const std::vector<VertexFlags>& visible) {
  // Views that a process holds no flags for count 0, so the sum is right as long as one process
  // holds each view.
  std::vector<std::int64_t> seen(visible.size(), 0);
  for (std::size_t i = 0; i < visible.size(); ++i)
    seen[i] = std::count(visible[i].begin(), visible[i].end(), true);
  cluster.sum_all(seen);
  return std::vector<long long>(seen.begin(), seen.end());
}

double largest_together(Cluster& cluster, double value) {
  BytePacker packed;
  packed.put(value);
  // Values of 0.5, 2 and 1.5 give 2 on all three processes.
  for (const std::string& part : cluster.all_gather(packed.take())) {
    ByteReader reader(part);
    value = std::max(value, reader.get<double>());
  }
  return value;
}

}  // namespace velunor
