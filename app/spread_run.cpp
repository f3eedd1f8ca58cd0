/*
 * Takes a run on every process from shared inputs to exit status: it receives the inputs, sets up
 * offscreen depth rendering, alternates over the process's own block of views and writes the
 * outputs. RunState carries the data through these steps, and process 0 gathers what the others
 * wrote and reports it. A process that fails alone does not leave alone: its error goes through
 * any_error or the gathered bytes, so that all processes keep making the same cluster calls.
 */
#include "app/spread_run.h"

#include <cassert>
#include <cstdio>
#include <filesystem>

#include "app/alternation.h"
#include "app/byte_pack.h"
#include "app/outputs.h"
#include "app/report.h"
#include "app/run_inputs.h"
#include "app/run_summary.h"
#include "app/robust_alternation.h"
#include "app/run_environment.h"
#include "app/shared_inputs.h"
#include "app/shared_phases.h"
#include "app/visibility_pass.h"
#include "render/depth_renderer.h"
#include "render/render_context.h"
#include "render/render_workers.h"
#include "view/viewer.h"

namespace velunor {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// OverlayWrites as bytes for process 0, and back.
std::string pack_overlay_writes(const OverlayWrites& writes) {
  BytePacker p;
  p.put(writes.folder_made);
  p.put<std::uint64_t>(writes.paths.size());
  // paths, messages and ok run in parallel, one entry per file; the count ahead tells the reader
  // how many triples follow.
  for (std::size_t k = 0; k < writes.paths.size(); ++k) {
    p.put_string(writes.paths[k]);
    p.put_string(writes.messages[k]);
    p.put(writes.ok[k]);
  }
  return p.take();
}

OverlayWrites unpack_overlay_writes(const std::string& bytes) {
  ByteReader r(bytes);
  OverlayWrites writes;
  writes.folder_made = r.get<bool>();
  const std::size_t n = r.get<std::uint64_t>();
  for (std::size_t k = 0; k < n; ++k) {
    writes.paths.push_back(r.get_string());
    writes.messages.push_back(r.get_string());
    writes.ok.push_back(r.get<char>());
  }
  return writes;
}

// Whether process 0 could make out_dir, on every process.
bool share_folder_made(Cluster& cluster, const std::string& out_dir) {
  BytePacker p;
  // The others hand broadcast an empty string, which process 0's answer replaces.
  if (cluster.rank() == 0) p.put(make_output_folder(out_dir));
  std::string bytes = p.take();
  cluster.broadcast(bytes);
  ByteReader r(bytes);
  return r.get<bool>();
}

// Process 0 writes the result and its views' overlays, the others their views' overlays;
// process 0 tells every written file in the order of a one-process run. False on the
// processes where something failed.
bool write_outputs(Cluster& cluster, RunState& s) {
  const bool leader = cluster.rank() == 0;
  if (!share_folder_made(cluster, s.config.out_dir)) return false;
  bool ok = true;
  OverlayWrites writes;
  // Process 0 leaves writes empty, since write_run_outputs records its files directly; it still
  // packs it below because gather needs every process.
  if (leader) ok = write_run_outputs(s.config.out_dir, s, s.record.files_written);
  else writes = write_view_overlays(std::filesystem::path(s.config.out_dir) / "overlay", s);
  const std::vector<std::string> parts = cluster.gather(pack_overlay_writes(writes));
  // A file that failed on this process does not show in its result: process 0 learns of it from
  // the gathered bytes.
  if (!leader) return writes.folder_made;
  // Part 0 is process 0's own empty one. The call stands left of && so that later parts are still
  // reported after a failure.
  for (std::size_t p = 1; p < parts.size(); ++p)
    ok = report_overlay_writes(unpack_overlay_writes(parts[p]), s.record.files_written) && ok;
  std::string error;
  cv::Mat preview;
  if (!render_preview(s.V, s.F, s.C_rgb, kPreviewWidth, kPreviewHeight, preview, error)) {
    std::fprintf(stderr, "velunor: cannot render the preview: %s\n", error.c_str());
    ok = false;
  }
  return write_preview(s.config.out_dir, preview, s.record.files_written) && ok;
}

}  // namespace

int run_spread(Cluster& cluster, RunState& s, const CommandLine& line,
               const RobustSettings& robust, Clock::time_point start) {
  const bool leader = cluster.rank() == 0;
  int status = share_inputs(cluster, s, line, robust);
  if (status != kInputsShared) return status;
  s.record.seconds_inputs = seconds_since(start);

  std::string error, first_error;
  if (thread_count() > 1) rasterise_on_drawing_threads(s.F.rows());
  std::unique_ptr<RenderContext> context = create_headless_context(s.width, s.height, error);
  if (!context) error = "cannot create an offscreen OpenGL context: " + error;
  // One process without a context ends the run on all; otherwise the rest would wait for it in the
  // alternation.
  if (any_error(cluster, context ? "" : error, first_error)) {
    if (leader) std::fprintf(stderr, "velunor: %s\n", first_error.c_str());
    return kErrorStatus;
  }
  // Declared after the context, so it is destroyed first, while the context still exists.
  std::unique_ptr<DepthRenderer> renderer =
      create_depth_renderer(s.config.intrinsic_params, s.width, s.height, DepthRange());
  assert(renderer != nullptr);  // the intrinsics were checked when the configuration was read

  {
    // Process 0 tells the progress of its own views, the largest share.
    Progress progress(Progress::style_for(stderr, line.quiet || !leader), s.config.iter_max,
                      s.end_view - s.first_view);
    // The view count is the block's own: first_view 4 and end_view 7 give 3, and a run without
    // iterations gives 0.
    DepthRendering gl = depth_rendering(*context, *renderer, true,
                                        s.config.iter_max > 0 ? s.end_view - s.first_view : 0,
                                        s.width, s.height, s.config.intrinsic_params);
    if (robust.robust || robust.exposure) {
      run_robust_alternation(s, cluster, robust, gl, false, progress);
      s.record.unseen_vertices = count_unseen_together(cluster, s);
    } else {
      run_alternation(s, cluster, gl, false, progress);
    }
  }
  // Without a colour phase no vertex was seen.
  if (s.config.iter_max <= 0) s.record.unseen_vertices = s.V.rows();
  // Only process 0 writes the coloured mesh and the preview.
  if (leader) s.C_rgb = exchange_red_and_blue(s.C);

  bool outputs_ok = true;
  const auto outputs_start = Clock::now();
  if (!s.config.out_dir.empty()) {
    outputs_ok = write_outputs(cluster, s);
    if (leader) {
      // Set before the report is written, so the report's own writing time is not in it.
      s.record.seconds_outputs = seconds_since(outputs_start);
      // Last, so that it lists every other file.
      outputs_ok = write_run_report(s.config.out_dir, s) && outputs_ok;
    }
  }
  if (leader) std::fputs(summary_text(s.record, s.V.rows(), !line.quiet).c_str(), stderr);
  // The text only marks a failure and is not printed; one failed process gives kErrorStatus on
  // all.
  return any_error(cluster, outputs_ok ? "" : "outputs", first_error) ? kErrorStatus : 0;
}

}  // namespace velunor
