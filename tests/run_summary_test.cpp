// The summary's flags, its table and the count of unseen vertices.
#include "app/run_summary.h"

#include "app/exchange.h"

#include <gtest/gtest.h>

namespace velunor {
namespace {

// Builds a record from mean errors per visible vertex. The record holds sums, so both means are
// multiplied by `visible`: view(0.3, 0.35, 50) stores 15 and 17.5. With `visible` 0 both sums are
// 0, whatever means were passed.
ViewRecord view(double start, double end, int visible = 100,
                RefineStop stop = RefineStop::iteration_limit) {
  ViewRecord v;
  v.refine.error_start = start * visible;
  v.refine.error_end = end * visible;
  v.refine.visible = visible;
  v.refine.stop = stop;
  return v;
}

// `flagged` lists the view indices in the order flag_views must return them. A view that breaks
// two rules must still come back as one entry, because the whole lists are compared.
TEST(RunSummary, FlagsRisenStoppedAndOutlyingViews) {
  struct Case {
    const char* name;
    std::vector<ViewRecord> views;
    std::vector<int> flagged;
  };
  // The cases bracket the thresholds. An end error of 1.001 times the start passes and 1.003 times
  // is flagged, so the limit for a rise lies between them. In "outlier" view 1 falls from 0.6 to
  // 0.3 but ends far above the others' 0.10 to 0.12. With two views even 0.5 against 0.1 is let
  // through, since neither can be called the odd one. The view with no visible vertex has no mean
  // error, 0 over 0, and must not upset the judgement of the others.
  const std::vector<Case> cases = {
      {"all fall", {view(0.2, 0.1), view(0.3, 0.2), view(0.2, 0.15)}, {}},
      {"one rises", {view(0.2, 0.1), view(0.3, 0.31), view(0.2, 0.15)}, {1}},
      {"wobble is no rise", {view(0.2, 0.2 * (1 + 1e-3)), view(0.3, 0.2), view(0.2, 0.1)}, {}},
      {"a rise beyond the wobble", {view(0.2, 0.2 * (1 + 3e-3)), view(0.3, 0.2), view(0.2, 0.1)}, {0}},
      {"damping limit",
       {view(0.2, 0.1), view(0.2, 0.1, 100, RefineStop::rejection_limit), view(0.2, 0.1)},
       {1}},
      {"singular step", {view(0.2, 0.2, 100, RefineStop::singular_step)}, {0}},
      {"error change is a normal end",
       {view(0.2, 0.1, 100, RefineStop::error_change), view(0.2, 0.1)},
       {}},
      {"outlier", {view(0.2, 0.1), view(0.6, 0.3), view(0.2, 0.12), view(0.2, 0.11)}, {1}},
      {"two views are no crowd", {view(0.2, 0.1), view(0.6, 0.5)}, {}},
      {"unseen view is no outlier", {view(0, 0, 0), view(0.2, 0.1), view(0.2, 0.1)}, {}},
  };
  for (const Case& c : cases) {
    IterationRecord it;
    it.views = c.views;
    std::vector<int> got;
    // The reasons are only checked for presence here; their wording is pinned by the test of the
    // text below.
    for (const ViewFlag& f : flag_views(it)) {
      got.push_back(f.view);
      EXPECT_FALSE(f.reasons.empty()) << c.name;
    }
    EXPECT_EQ(got, c.flagged) << c.name;
  }
}

// One record is filled with an example of each kind of line, then printed in full and quiet form.
// Most searches include the newlines around a line, so that a match covers the line from its start
// or to its end.
TEST(RunSummary, TextHasATableLineFlagLinesAndTheUnseenCount) {
  RunRecord record;
  IterationRecord first, last;
  // The first iteration's errors differ from the last one's, so a table made from the wrong
  // iteration would fail the search for view 0's row.
  first.views = {view(0.5, 0.4), view(0.5, 0.4)};
  last.views = {view(0.2, 0.1), view(0.3, 0.35, 50, RefineStop::rejection_limit)};
  last.views[0].rotation_change_deg = 0.25;
  last.views[0].centre_change = 0.0031;
  record.iterations = {first, last};
  record.unseen_vertices = 7;
  record.gain_fallbacks = {{1, "its photograph is black where it sees the mesh"}};
  // The two figures are the start pose's, then the refined pose's, except for "move", where they
  // are the median move and this view's own. The flag decides between a warning and the summed
  // line: view 1 went from 0.0125 to 0.0124, a gain of 0.8 %, and is only counted.
  record.kept_start_poses = {{0, 0.0125, 0.0131, true, "photometric", ""},
                             {1, 0.0125, 0.0124, false, "photometric", ""},
                             {2, 0.31, 4.25, true, "tie points", "IMG_0002.jpg"},
                             {3, 25.0, 71.5, true, "move", "sub/IMG_0003.jpg"}};
  // Same layout as the kept poses, but this view's refined pose stays in use, so the text asks for
  // a check instead of saying that the start pose was kept.
  record.far_moves = {{4, 25.0, 90.0, false, "move", "IMG_0004.jpg"}};
  // Each entry is one view's observations, those used, and its median error at the start and end.
  // The sums are 210 and 190. The start medians 0.3, 0.5 and 0.31 have the median 0.31, the end
  // medians 0.31, 0.52 and 0.31 too, and the worst end is 0.52.
  record.tie_points = {{100, 90, 0.3, 0.31}, {50, 40, 0.5, 0.52}, {60, 60, 0.31, 0.31}};
  record.tie_point_weight = 10;
  const std::string text = summary_text(record, 1000, true);
  EXPECT_NE(text.find("\nwarning: view 1 keeps exposure gains of 1: its photograph is black "
                      "where it sees the mesh\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("(iteration 2)"), std::string::npos) << text;
  EXPECT_NE(text.find("\n     0      100        0.200000      0.100000     0.2500     0.003100"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\nwarning: view 1: residual rose from 0.30000 to 0.35000; "
                      "refinement stopped on the damping limit\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\nwarning: view 0 keeps its start pose: the refined pose fitted the "
                      "photograph worse (cost 0.013100 against 0.012500 per vertex)\n"),
            std::string::npos)
      << text;
  // The colon matters: view 0 does have a "keeps its start pose" line, but its residual fell from
  // 0.2 to 0.1, so it must have no line of the flagged kind.
  EXPECT_EQ(text.find("warning: view 0:"), std::string::npos) << text;
  // Views the tie points or their moves judged are named by their photographs, with figures.
  for (const char* line :
       {"\nwarning: view 2 (IMG_0002.jpg) keeps its start pose: the refined pose reprojected "
        "its tie points worse (median 4.25 px against 0.31 px)\n",
        "\nwarning: view 3 (sub/IMG_0003.jpg) keeps its start pose: its refinement moved it "
        "71.5 px at the mesh, far more than the views' median move of 25.0 px\n",
        "\nwarning: view 4 (IMG_0004.jpg) moved 90.0 px at the mesh, far more than the views' "
        "median move of 25.0 px: check its pose\n",
        "\ntie points (weight 10): 190 of 210 observations anchored the poses; median "
        "reprojection error per view, median over views 0.31 px at the start, 0.31 px at the "
        "end (worst view 0.52 px)\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\nin\n" << text;
  // Kept because the refined pose fitted only a little better: said, but no warning.
  EXPECT_NE(text.find("\nviews keeping their start poses, which their refined poses fitted less "
                      "than 1 % better: 1\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("warning: view 1 keeps its start pose"), std::string::npos) << text;
  EXPECT_NE(text.find("7 of 1000 vertices are seen by no view and left black"), std::string::npos);

  // The quiet form drops the table with its heading and keeps the warnings and the unseen count.
  const std::string quiet = summary_text(record, 1000, false);
  EXPECT_EQ(quiet.find("summary of"), std::string::npos);
  EXPECT_NE(quiet.find("warning: view 1"), std::string::npos);
  EXPECT_NE(quiet.find("7 of 1000"), std::string::npos);
}

// A run that estimated no colour says how to get one without refining; a run that refined
// nothing says its poses are as given and shows no table.
// The run's own feature tracks get one line with their totals, in quiet runs too; a run
// without them none.
TEST(RunSummary, FeatureTracksGetTheirTotals) {
  RunRecord record;
  IterationRecord it;
  it.views = {view(0.2, 0.1), view(0.3, 0.2), view(0.3, 0.2)};
  record.iterations = {it};
  // This check has to come before the fields are set, because the same record is reused and `f`
  // below refers into it.
  EXPECT_EQ(summary_text(record, 1000, true).find("feature tracks"), std::string::npos);
  FeatureTrackRecord& f = record.feature_tracks;
  f.made = true;
  f.pairs = 3;
  f.tracks = 40;
  f.held = 35;
  // The line sums over the views: 30 + 50 + 20 = 100 found and 28 + 0 + 20 = 48 used. View 1, with
  // nothing used, still adds its 50 to the total.
  f.found = {30, 50, 20};
  f.used = {28, 0, 20};
  for (bool verbose : {true, false}) {
    const std::string text = summary_text(record, 1000, verbose);
    EXPECT_NE(text.find("feature tracks: 40 tracks from 3 view pairs, 35 held in the last bundle "
                        "adjustment with 48 of their 100 observations\n"),
              std::string::npos)
        << text;
  }
}

TEST(RunSummary, RunsWithoutARefinementSaySo) {
  RunRecord no_iteration;
  no_iteration.unseen_vertices = 50;

  // One iteration without view records, plus the flag, stands for a run that only determined
  // visibility. It must be told apart from a run with no iteration at all.
  RunRecord as_given;
  as_given.poses_as_given = true;
  as_given.iterations.resize(1);  // one visibility pass; no view refined
  as_given.seen_per_view = {40, 30};
  as_given.unseen_vertices = 10;

  // The record is held by reference, so both records have to be declared before the cases and
  // outlive them.
  struct Case {
    const char* name;
    const RunRecord& record;
    std::vector<std::string> present, absent;
  };
  // Each case also lists the other's phrases as absent. Without an iteration nothing looked at the
  // vertices, so the text must not blame the views for the 50 black ones.
  const std::vector<Case> cases = {
      {"iter_max 0", no_iteration,
       {"warning: no iteration ran (iter_max 0), so all 50 vertices are left black",
        "--refine none"},
       {"poses left as given", "seen by no view"}},
      {"--refine none", as_given,
       {"poses left as given (--refine none)",
        "warning: 10 of 50 vertices are seen by no view and left black"},
       {"summary of the last pose refinement", "no iteration ran"}},
  };
  for (const Case& c : cases) {
    const std::string text = summary_text(c.record, 50, true);
    for (const std::string& s : c.present)
      EXPECT_NE(text.find(s), std::string::npos) << c.name << " lacks " << s << ":\n" << text;
    for (const std::string& s : c.absent)
      EXPECT_EQ(text.find(s), std::string::npos) << c.name << " has " << s << ":\n" << text;
  }
}

TEST(RunSummary, UnseenVerticesAreThoseNoViewFlags) {
  SingleProcess one;
  EXPECT_EQ(count_unseen_together(one, {}, 5), 5);
  // Vertex 0 is seen by the first view and vertex 2 by the second, which leaves 1 and 3. A vertex
  // counts as seen as soon as one view flags it.
  EXPECT_EQ(count_unseen_together(one, {{true, false, false, false}, {false, false, true, false}}, 4), 2);
  // A view with an empty flag list sees nothing and must not be indexed.
  EXPECT_EQ(count_unseen_together(one, {{true, true}, {}}, 2), 0);
  EXPECT_EQ(count_unseen_together(one, {{true}}, 3), 2);  // flags shorter than the mesh
  EXPECT_EQ(count_unseen_together(one, {}, 0), 0);
}

}  // namespace
}  // namespace velunor
