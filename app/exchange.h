#pragma once
// What the processes of a run exchange about the views after a phase.

#include <string>
#include <vector>

#include "app/cluster.h"
#include "app/run_data.h"
#include "app/run_record.h"

namespace velunor {

// Process 0 receives every view's pose, record and refinement lines (`logs`, one per view)
// from the process that refined it, and writes the lines of views `printed` and on to
// standard output in view order (those before are out already). A run of one process only
// prints.
void gather_refined_views(Cluster& cluster, const ViewBlock& own, Poses& poses,
                          std::vector<ViewRecord>& views, std::vector<std::string>& logs,
                          int printed);

// Which of the n vertices some view of any process sees.
VertexFlags seen_together(Cluster& cluster, const std::vector<VertexFlags>& visible,
                          long long n);

// The number of vertices (of n) that no view of any process sees, on every process.
long long count_unseen_together(Cluster& cluster, const std::vector<VertexFlags>& visible,
                                long long n);

// Per view, how many vertices it sees, each process counting the views it holds flags for.
std::vector<long long> count_seen_per_view_together(Cluster& cluster,
                                                   const std::vector<VertexFlags>& visible);

// The largest of the processes' `value`s, on every process.
double largest_together(Cluster& cluster, double value);

}  // namespace velunor
