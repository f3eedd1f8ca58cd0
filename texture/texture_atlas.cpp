/*
 * Builds the texture pages and the coordinates of each face. Faces get a view label, connected
 * faces of one label become a chart, and one common scale is sought at which the charts pack into
 * the pages. Each chart then gets a float patch with padding, the colour jumps between charts are
 * levelled on these patches, and only then are they converted to bytes and copied to the pages.
 * The steps share the list of ChartTexels, each filling in the fields the next one reads, so their
 * order matters.
 */
#include "texture/texture_atlas.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

#include "camera/projection.h"
#include "texture/atlas_packing.h"
#include "texture/chart_patch.h"
#include "texture/charts.h"
#include "texture/face_adjacency.h"
#include "texture/face_candidates.h"
#include "texture/seam_levelling.h"
#include "texture/view_labelling.h"

namespace velunor {
namespace {

// An unseen face's chart: a right triangle of this many texels on a side.
constexpr int kUnseenSide = 4;

using Triangle = Eigen::Matrix<double, 3, 2>;

// A chart on its way into the atlas.
struct ChartTexels {
  // Index k means the same face in `chart.faces`, `source` and `texels`, and is the value stored
  // in `ids`.
  Chart chart;
  std::vector<Triangle> source;  // per face its corners: photograph pixels, or unseen layout
  Eigen::Vector2d low, high;     // bounding box of `source`
  double scale = 1;              // texels per source unit
  cv::Size size;
  std::vector<Triangle> texels;  // per face its corners in patch texels
  // `ids` holds -1 where no face covers the texel, which marks the padding.
  cv::Mat patch, ids;
  PackedRect at;
};

// The extra 1 is there because centres lie at integers: corners at 0 and 11 need 12 texels. An
// extent of 10.4 with padding 2 gives 11 + 4 + 1 = 16.
cv::Size patch_size(const ChartTexels& c, double scale, int pad) {
  const Eigen::Vector2d extent = (c.high - c.low) * scale;
  return {static_cast<int>(std::ceil(extent.x())) + 2 * pad + 1,
          static_cast<int>(std::ceil(extent.y())) + 2 * pad + 1};
}

// The uniform scale of the photographs' charts under which all charts fit in max_pages.
double choose_scale(std::vector<ChartTexels>& charts, const TextureOptions& o, int& pages) {
  double area = 0, longest = 0;
  for (const ChartTexels& c : charts) {
    if (c.chart.view == kNoView) continue;
    const Eigen::Vector2d e = c.high - c.low;
    area += (e.x() + 1) * (e.y() + 1);
    longest = std::max({longest, e.x(), e.y()});
  }
  const double side = o.page_side;
  double scale = 1.0;
  // First guess, taking 80% of the page area as usable: one page of side 1000 and an area of
  // 3,200,000 give sqrt(0.25) = 0.5. Padding is not counted, which the retries below make up for.
  if (area > 0) scale = std::min(scale, std::sqrt(0.8 * o.max_pages * side * side / area));
  // Keeps the longest chart within one page: side 1024 and padding 2 allow 1018 texels, and
  // patch_size makes that 1018 + 4 + 1 = 1023.
  if (longest > 0) scale = std::min(scale, (side - 2.0 * o.padding - 2.0) / longest);
  for (int attempt = 0; attempt < 60; ++attempt) {
    std::vector<cv::Size> sizes;
    for (ChartTexels& c : charts) {
      // Charts of unseen faces have no photograph resolution to give up and keep their fixed size,
      // so the retries do not shrink them.
      c.scale = c.chart.view == kNoView ? 1.0 : scale;
      c.size = patch_size(c, c.scale, o.padding);
      sizes.push_back(c.size);
    }
    const std::vector<PackedRect> placed = pack_rectangles(sizes, o.page_side, pages);
    const bool all =
        std::all_of(placed.begin(), placed.end(), [](const PackedRect& p) { return p.page >= 0; });
    // The last attempt is taken as it stands, so that the charts have a placement in any case;
    // `pages` may then exceed max_pages.
    if ((all && pages <= o.max_pages) || attempt == 59) {
      for (std::size_t i = 0; i < charts.size(); ++i) charts[i].at = placed[i];
      break;
    }
    scale *= 0.9;
  }
  return scale;
}

// Weights of the three corners at (x, y). Outside the triangle, negative weights become 0 and the
// rest are rescaled to sum to 1, so no colour is extrapolated: for corners (0,0), (4,0), (0,4) the
// point (6,0) gives (-0.5, 1.5, 0), then (0, 1, 0).
Eigen::Vector3d barycentric(const Triangle& t, double x, double y) {
  const Eigen::Vector2d a = t.row(0), b = t.row(1), c = t.row(2);
  const double d = (b - a).x() * (c - a).y() - (b - a).y() * (c - a).x();
  // A triangle without area has no such weights; its first corner takes all.
  if (d == 0) return Eigen::Vector3d(1, 0, 0);
  const double w1 = ((x - a.x()) * (c - a).y() - (y - a.y()) * (c - a).x()) / d;
  const double w2 = ((b - a).x() * (y - a.y()) - (b - a).y() * (x - a.x())) / d;
  Eigen::Vector3d w(1 - w1 - w2, w1, w2);
  w = w.cwiseMax(0.0);
  return w / std::max(w.sum(), 1e-12);
}

// The unseen face's patch: its vertex colours interpolated over its triangle and beyond.
void fill_from_vertices(ChartTexels& c, const Eigen::MatrixXi& F, const Eigen::MatrixXd& colours) {
  // A chart without a view holds a single face, so the first is the whole chart.
  const int f = c.chart.faces.front();
  for (int r = 0; r < c.patch.rows; ++r)
    for (int col = 0; col < c.patch.cols; ++col) {
      const Eigen::Vector3d w = barycentric(c.texels.front(), col, r);
      Eigen::Vector3d colour = Eigen::Vector3d::Zero();
      for (int k = 0; k < 3; ++k) colour += w(k) * colours.row(F(f, k)).transpose();
      c.patch.at<cv::Vec3f>(r, col) = cv::Vec3f(colour(0), colour(1), colour(2));
    }
}

// Seam levelling over the photographs' charts, applied to their patches' own texels.
void level_chart_seams(std::vector<ChartTexels>& charts, const Eigen::MatrixXi& F,
                       TextureStats& stats, bool apply) {
  SeamProblem problem;
  std::map<std::pair<int, int>, int> unknown;  // (vertex, chart) -> unknown
  std::vector<std::vector<int>> per_vertex;    // unknowns of each vertex
  std::vector<std::array<int, 3>> corner_unknown_of_face;
  // Gives each vertex one unknown per chart. Its colour is sampled once, at first sight: a chart
  // has one view, so the vertex lies at the same texel in all of the chart's faces.
  const auto unknown_of = [&](int vertex, int chart, const Eigen::Vector2d& texel) {
    const auto [it, fresh] = unknown.emplace(std::make_pair(vertex, chart), 0);
    if (fresh) {
      it->second = static_cast<int>(problem.colours.size());
      problem.colours.push_back(sample_patch(charts[chart].patch, texel.x(), texel.y()));
      if (vertex >= static_cast<int>(per_vertex.size())) per_vertex.resize(vertex + 1);
      per_vertex[vertex].push_back(it->second);
    }
    return it->second;
  };
  std::vector<std::vector<std::array<int, 3>>> face_unknowns(charts.size());
  for (int ci = 0; ci < static_cast<int>(charts.size()); ++ci) {
    const ChartTexels& c = charts[ci];
    if (c.chart.view == kNoView) continue;
    for (std::size_t k = 0; k < c.chart.faces.size(); ++k) {
      std::array<int, 3> u;
      for (int j = 0; j < 3; ++j) u[j] = unknown_of(F(c.chart.faces[k], j), ci, c.texels[k].row(j));
      // An edge between two faces of the chart is added by both, so it weighs twice as much in the
      // smoothing as an edge on the border.
      for (int j = 0; j < 3; ++j) problem.edges.push_back({u[j], u[(j + 1) % 3]});
      face_unknowns[ci].push_back(u);
    }
  }
  // Consecutive unknowns are paired, which is enough to tie them all together: unknowns 4, 9 and
  // 12 of one vertex give the pairs (4, 9) and (9, 12).
  for (const std::vector<int>& u : per_vertex)
    for (std::size_t k = 1; k < u.size(); ++k) problem.seams.push_back({u[k - 1], u[k]});
  stats.seam_pairs = static_cast<int>(problem.seams.size());
  stats.seam_jump_before = mean_seam_jump(problem.colours, problem.seams);
  stats.seam_jump_after = stats.seam_jump_before;
  // With `apply` false the call just measures the jumps and leaves the patches alone.
  if (!apply || problem.seams.empty()) return;
  const std::vector<Eigen::Vector3d> g = level_seams(problem, SeamWeights{});
#pragma omp parallel for schedule(dynamic, 1)
  // A thread changes its own chart's patch and merely reads the shared corrections.
  for (int ci = 0; ci < static_cast<int>(charts.size()); ++ci) {
    ChartTexels& c = charts[ci];
    if (c.chart.view == kNoView) continue;
    for (int r = 0; r < c.ids.rows; ++r)
      for (int col = 0; col < c.ids.cols; ++col) {
        const int k = c.ids.at<int>(r, col);
        // Padding gets no correction here; the caller refills it from the corrected texels.
        if (k < 0) continue;
        const Eigen::Vector3d w = barycentric(c.texels[k], col, r);
        const std::array<int, 3>& u = face_unknowns[ci][k];
        const Eigen::Vector3d d = w(0) * g[u[0]] + w(1) * g[u[1]] + w(2) * g[u[2]];
        cv::Vec3f& t = c.patch.at<cv::Vec3f>(r, col);
        for (int j = 0; j < 3; ++j) t[j] = static_cast<float>(t[j] + d(j));
      }
  }
}

// Moves `start` to the time just read, so successive calls split the run into stages without gaps.
double seconds_since(std::chrono::steady_clock::time_point& start) {
  const auto now = std::chrono::steady_clock::now();
  const double s = std::chrono::duration<double>(now - start).count();
  start = now;
  return s;
}

}  // namespace

TextureAtlas build_texture_atlas(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F,
                                 const Eigen::MatrixXd& colours,
                                 const std::vector<TextureView>& views, const TextureOptions& o) {
  TextureAtlas atlas;
  TextureStats& stats = atlas.stats;
  const int m = static_cast<int>(F.rows());
  auto clock = std::chrono::steady_clock::now();
  const auto candidates = face_candidates(V, F, views);
  const auto neighbours = face_neighbours(F);
  stats.seconds_views = seconds_since(clock);
  const LabellingCosts costs{o.smoothness};
  // Serves the statistics only; the charts are built from `labels`.
  const std::vector<int> greedy = greedy_labels(candidates);
  const std::vector<int> labels = expansion_labels(candidates, neighbours, costs);
  stats.energy_greedy = labelling_energy(greedy, candidates, neighbours, costs);
  stats.energy_expansion = labelling_energy(labels, candidates, neighbours, costs);
  stats.charts_greedy = count_view_charts(greedy, neighbours);
  stats.charts_expansion = count_view_charts(labels, neighbours);
  stats.unseen_faces = static_cast<int>(std::count(labels.begin(), labels.end(), kNoView));
  stats.seconds_labels = seconds_since(clock);

  // Each chart's faces in its source: photograph pixels, or a fixed small triangle.
  std::vector<ChartTexels> charts;
  for (Chart& chart : charts_of(labels, neighbours)) {
    ChartTexels c;
    c.chart = std::move(chart);
    for (int f : c.chart.faces) {
      Triangle t;
      if (c.chart.view == kNoView) {
        // Filled row by row: corners (0,0), (4,0) and (0,4).
        t << 0, 0, kUnseenSide, 0, 0, kUnseenSide;
      } else {
        const TextureView& view = views[c.chart.view];
        for (int k = 0; k < 3; ++k)
          t.row(k) = project_to_pixel(view.cam_from_mesh, V.row(F(f, k)).transpose(), view.camera.K)
                         .transpose();
      }
      c.source.push_back(t);
    }
    c.low = c.high = c.source.front().row(0).transpose();
    for (const Triangle& t : c.source)
      for (int k = 0; k < 3; ++k) {
        c.low = c.low.cwiseMin(t.row(k).transpose());
        c.high = c.high.cwiseMax(t.row(k).transpose());
      }
    charts.push_back(std::move(c));
  }
  int n_pages = 0;
  stats.scale = choose_scale(charts, o, n_pages);

  // Patches, cut and rasterised; padding filled so that the seam samples read chart colours.
  const int pad = o.padding;
#pragma omp parallel for schedule(dynamic, 1)
  for (int ci = 0; ci < static_cast<int>(charts.size()); ++ci) {
    ChartTexels& c = charts[ci];
    for (const Triangle& t : c.source) {
      Triangle q;
      // Moves the box's low corner to (pad, pad): pixel 110 with low 100, scale 0.5 and padding 2
      // lands on texel 7.
      for (int k = 0; k < 3; ++k)
        q.row(k) = (t.row(k) - c.low.transpose()) * c.scale + Eigen::RowVector2d(pad, pad);
      c.texels.push_back(q);
    }
    c.ids = raster_triangles(c.size, c.texels);
    if (c.chart.view == kNoView) {
      c.patch = cv::Mat(c.size, CV_32FC3);
      // Colours the whole patch, padding included, so no filling follows.
      fill_from_vertices(c, F, colours);
    } else {
      const TextureView& view = views[c.chart.view];
      // The origin moves back by the padding in photograph pixels to match the corners above: 100
      // - 2 / 0.5 = 96, and texel 7 reads 96 + 14 = 110.
      c.patch = cut_patch(*view.image, c.low - Eigen::Vector2d(pad, pad) / c.scale, c.scale, c.size,
                          view.gains);
      // One ring more than the padding, since the size is rounded up: with an extent of 10.4 and
      // padding 2 the chart ends at 12.4, and the last column, 15, is three past column 12.
      fill_padding(c.patch, c.ids >= 0, pad + 1);
    }
  }
  stats.seconds_charts = seconds_since(clock);
  level_chart_seams(charts, F, stats, o.level_seams);
  if (o.level_seams && stats.seam_pairs > 0) {
#pragma omp parallel for schedule(dynamic, 1)
    // The padding still has the colours from before levelling and would bring the old jumps back
    // in filtering.
    for (int ci = 0; ci < static_cast<int>(charts.size()); ++ci)
      if (charts[ci].chart.view != kNoView)
        fill_padding(charts[ci].patch, charts[ci].ids >= 0, pad + 1);
    // The jump as the texture now shows it.
    TextureStats after;
    // Samples the corrected patches anew without applying anything, so the jump wanted is this
    // call's "before" value.
    level_chart_seams(charts, F, after, false);
    stats.seam_jump_after = after.seam_jump_before;
  }
  stats.seconds_seams = seconds_since(clock);

  // Pages and texture coordinates.
  const int side = o.page_side;
  atlas.pages.assign(n_pages, cv::Mat());
  // Each page is allocated on its own, because copies of one cv::Mat would share their pixels.
  for (cv::Mat& page : atlas.pages) page = cv::Mat(side, side, CV_8UC3, cv::Scalar(0, 0, 0));
  atlas.face_page.assign(m, 0);
  atlas.uv = Eigen::MatrixXd::Zero(m, 6);
  for (ChartTexels& c : charts) {
    if (c.at.page < 0) continue;  // cannot happen for charts smaller than a page
    cv::Mat bytes;
    // The conversion saturates, so a channel that levelling pushed to 1.02 becomes 255 and does
    // not wrap round.
    c.patch.convertTo(bytes, CV_8UC3, 255.0);
    bytes.copyTo(atlas.pages[c.at.page](cv::Rect(c.at.x, c.at.y, c.size.width, c.size.height)));
    for (std::size_t k = 0; k < c.chart.faces.size(); ++k) {
      const int f = c.chart.faces[k];
      atlas.face_page[f] = c.at.page;
      for (int j = 0; j < 3; ++j) {
        // The half texel turns a centre at an integer into a distance from the page's edge: chart
        // at 10, corner at 7 and side 1024 give 17.5 / 1024.
        atlas.uv(f, 2 * j) = (c.at.x + c.texels[k](j, 0) + 0.5) / side;
        // Rows count downward and v upward, hence the subtraction from 1.
        atlas.uv(f, 2 * j + 1) = 1.0 - (c.at.y + c.texels[k](j, 1) + 0.5) / side;
      }
    }
  }
  return atlas;
}

}  // namespace velunor
