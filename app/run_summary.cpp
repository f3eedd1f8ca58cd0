/*
 * Turns the figures recorded during a run into the text shown at its end, reading the record
 * without changing it. The last iteration is judged view by view, against the view's own start and
 * against the median of the views, and the resulting flags become warning lines. The remaining
 * lines come from the rest of the record, and a part with nothing recorded mostly adds no line.
 * Errors are stored as sums over visible vertices, so they are divided by that count before views
 * are compared or printed.
 */
#include "app/run_summary.h"

#include <algorithm>
#include <cstdio>

#include "numeric/median.h"

namespace velunor {

double mean_residual(double error, int visible) { return visible > 0 ? error / visible : 0.0; }

// Works in two passes, since the median must be known before a view can be held against it. A view
// can collect several reasons, and one without any gets no entry, so the view number in the flag,
// not its position in the result, tells which view is meant.
std::vector<ViewFlag> flag_views(const IterationRecord& iteration) {
  const int n = static_cast<int>(iteration.views.size());
  std::vector<double> ends;
  // Views that see nothing are left out: their mean residual of 0 would pull the median down and
  // make ordinary views stand out.
  for (const ViewRecord& v : iteration.views)
    if (v.refine.visible > 0) ends.push_back(mean_residual(v.refine.error_end, v.refine.visible));
  double median = 0;
  // With fewer than three values the median stays 0, which also switches off the outlier test
  // below.
  if (ends.size() >= 3) {
    median = median_in_place(ends);
  }

  std::vector<ViewFlag> flags;
  for (int i = 0; i < n; ++i) {
    const RefineSummary& r = iteration.views[i].refine;
    ViewFlag flag{i, {}};
    char text[96];
    // The sums can be compared directly because both belong to the same visible count. From a
    // start of 100, an end of 100.2 is still accepted and 100.3 is flagged.
    if (r.error_end > r.error_start * (1 + kResidualRiseShare)) {
      std::snprintf(text, sizeof text, "residual rose from %.5f to %.5f",
                    mean_residual(r.error_start, r.visible), mean_residual(r.error_end, r.visible));
      flag.reasons.push_back(text);
    }
    if (r.stop == RefineStop::rejection_limit || r.stop == RefineStop::singular_step)
      flag.reasons.push_back(std::string("refinement stopped on the ") + refine_stop_name(r.stop));
    const double end = mean_residual(r.error_end, r.visible);
    // With a median of 0.010, a view ending at 0.025 is reported as 2.5 times the median, while
    // one at exactly 0.020 passes. The test for a positive median also guards the division in the
    // message.
    if (median > 0 && r.visible > 0 && end > kOutlierResidualRatio * median) {
      std::snprintf(text, sizeof text, "residual %.5f is %.1f times the views' median", end,
                    end / median);
      flag.reasons.push_back(text);
    }
    if (!flag.reasons.empty()) flags.push_back(flag);
  }
  return flags;
}

// The emptiness test is needed because all_of is true for an empty range, which would report a run
// without a visibility phase as seeing nothing.
bool nothing_seen(const RunRecord& record) {
  return !record.seen_per_view.empty() &&
         std::all_of(record.seen_per_view.begin(), record.seen_per_view.end(),
                     [](long long n) { return n == 0; });
}

// Appends the sections in a fixed order, each ending in a newline. Without `table`, only the
// per-view table and the closing line saying that nothing is unseen are dropped; warnings appear
// either way.
std::string summary_text(const RunRecord& record, long long n_vertices, bool table) {
  std::string text;
  char line[256];
  if (!record.iterations.empty()) {
    const IterationRecord& last = record.iterations.back();
    if (table && !last.views.empty()) {
      std::snprintf(line, sizeof line,
                    "summary of the last pose refinement (iteration %zu):\n"
                    "  view  visible  residual start  residual end  moved deg  "
                    "moved units  steps  stop\n",
                    record.iterations.size());
      text += line;
      for (size_t i = 0; i < last.views.size(); ++i) {
        const ViewRecord& v = last.views[i];
        std::snprintf(line, sizeof line,
                      "  %4zu  %7d  %14.6f  %12.6f  %9.4f  %11.6f  %5d  %s\n", i,
                      v.refine.visible, mean_residual(v.refine.error_start, v.refine.visible),
                      mean_residual(v.refine.error_end, v.refine.visible), v.rotation_change_deg,
                      v.centre_change, v.refine.accepted_steps, refine_stop_name(v.refine.stop));
        text += line;
      }
    }
    for (const ViewFlag& flag : flag_views(last)) {
      std::string reasons;
      for (const std::string& r : flag.reasons) reasons += (reasons.empty() ? "" : "; ") + r;
      text += "warning: view " + std::to_string(flag.view) + ": " + reasons + "\n";
    }
  }
  if (record.poses_as_given)
    text += "poses left as given (--refine none): colours from one visibility pass\n";
  // Views whose refined pose was better, but not clearly, are gathered here by number and share
  // one line after the individual warnings.
  std::string unclear;
  for (const KeptStartPose& kept : record.kept_start_poses) {
    if (!kept.worse) {
      unclear += (unclear.empty() ? "" : ", ") + std::to_string(kept.view);
      continue;
    }
    const std::string name =
        "view " + std::to_string(kept.view) + (kept.image.empty() ? "" : " (" + kept.image + ")");
    // The meaning of the two costs depends on the measure: for "move", refined_cost is this view's
    // move and start_cost the median move, so neither is a residual.
    if (kept.measure == "move")
      std::snprintf(line, sizeof line,
                    "warning: %s keeps its start pose: its refinement moved it %.1f px at the "
                    "mesh, far more than the views' median move of %.1f px\n",
                    name.c_str(), kept.refined_cost, kept.start_cost);
    else if (kept.measure == "tie points")
      std::snprintf(line, sizeof line,
                    "warning: %s keeps its start pose: the refined pose reprojected its tie "
                    "points worse (median %.2f px against %.2f px)\n",
                    name.c_str(), kept.refined_cost, kept.start_cost);
    else
      std::snprintf(line, sizeof line,
                    "warning: %s keeps its start pose: the refined pose fitted the photograph "
                    "worse (cost %.6f against %.6f per vertex)\n",
                    name.c_str(), kept.refined_cost, kept.start_cost);
    text += line;
  }
  for (const KeptStartPose& far : record.far_moves) {
    // The string built for the image name is a temporary that lives until the end of this whole
    // call, so its c_str() stays valid while snprintf reads it.
    std::snprintf(line, sizeof line,
                  "warning: view %d%s moved %.1f px at the mesh, far more than the views' median "
                  "move of %.1f px: check its pose\n",
                  far.view, far.image.empty() ? "" : (" (" + far.image + ")").c_str(),
                  far.refined_cost, far.start_cost);
    text += line;
  }
  if (!unclear.empty())
    text += "views keeping their start poses, which their refined poses fitted less than 1 % "
            "better: " + unclear + "\n";
  if (!record.tie_points.empty()) {
    std::vector<double> start, end;
    long used = 0, observed = 0;
    for (const TiePointRecord& t : record.tie_points) {
      used += t.used;
      observed += t.observed;
      // A negative figure means that no error could be measured. Requiring both keeps the two
      // medians over the same set of views, while the observation totals above still count the
      // views skipped here.
      if (t.start_px >= 0 && t.end_px >= 0) {
        start.push_back(t.start_px);
        end.push_back(t.end_px);
      }
    }
    // When no view has both figures the line is left out, as there would be no median to give.
    if (!start.empty()) {
      double worst = 0;
      for (double e : end) worst = std::max(worst, e);
      std::snprintf(line, sizeof line,
                    "tie points (weight %g): %ld of %ld observations anchored the poses; median "
                    "reprojection error per view, median over views %.2f px at the start, "
                    "%.2f px at the end (worst view %.2f px)\n",
                    record.tie_point_weight, used, observed, median_in_place(start),
                    median_in_place(end), worst);
      text += line;
    }
  }
  if (record.feature_tracks.made) {
    const FeatureTrackRecord& f = record.feature_tracks;
    long found = 0, used = 0;
    for (int n : f.found) found += n;
    for (int n : f.used) used += n;
    std::snprintf(line, sizeof line,
                  "feature tracks: %d tracks from %d view pairs, %d held in the last bundle "
                  "adjustment with %ld of their %ld observations\n",
                  f.tracks, f.pairs, f.held, used, found);
    text += line;
  }
  for (const ViewNotice& fallback : record.gain_fallbacks)
    text += "warning: view " + std::to_string(fallback.view) +
            " keeps exposure gains of 1: " + fallback.text + "\n";
  for (std::size_t i = 0; i < record.seen_per_view.size(); ++i)
    if (record.seen_per_view[i] == 0)
      text += "warning: view " + std::to_string(i) + " sees no vertex: " + kNothingSeenCauses +
              "\n";
  // At most one of these lines is written, and the order matters. Filled vertices must be tested
  // first, or they would be reported as black. The case without iterations must come before the
  // unseen count, which may still be 0 then and would lead to the claim that the whole mesh is
  // seen. A mesh without vertices gets no line.
  if (n_vertices > 0 && record.filled_vertices > 0) {
    std::snprintf(line, sizeof line,
                  "%lld of %lld vertices are seen by no view; %lld coloured from their seen "
                  "neighbours\n",
                  record.unseen_vertices, n_vertices, record.filled_vertices);
    text += line;
  } else if (n_vertices > 0 && record.iterations.empty()) {
    // iter_max 0: no colour was estimated, which is rarely what was meant.
    std::snprintf(line, sizeof line,
                  "warning: no iteration ran (iter_max 0), so all %lld vertices are left black; "
                  "--refine none colours the mesh at the given poses without refining them\n",
                  n_vertices);
    text += line;
  } else if (n_vertices > 0 && record.unseen_vertices > 0) {
    std::snprintf(line, sizeof line,
                  "warning: %lld of %lld vertices are seen by no view and left black\n",
                  record.unseen_vertices, n_vertices);
    text += line;
  } else if (n_vertices > 0 && table) {
    text += "every vertex is seen by some view\n";
  }
  return text;
}

}  // namespace velunor
