// The texture atlas: which view textures each face, charts, packing, padding and seams.
#include "texture/texture_atlas.h"

#include <gtest/gtest.h>

#include <Eigen/SparseCholesky>

#include <cmath>
#include <random>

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

// A square plane z = 0 of g x g vertices over [-0.5, 0.5]², seen head-on by cameras on the
// -z side, photographs rendered from a smooth pattern on the plane.
struct PlaneScene {
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  std::vector<cv::Mat> images, grad_x, grad_y;
  std::vector<VertexFlags> visible;
  std::vector<TextureView> views;

  static Eigen::Vector3d pattern(double x, double y) {
    return {0.5 + 0.3 * std::sin(5 * x) * std::cos(4 * y), 0.5 + 0.2 * std::cos(3 * x + 1),
            0.4 + 0.25 * std::sin(6 * y + 0.5)};
  }

  explicit PlaneScene(int g = 9) {
    V.resize(g * g, 3);
    for (int r = 0; r < g; ++r)
      for (int c = 0; c < g; ++c)
        V.row(r * g + c) << -0.5 + c / (g - 1.0), -0.5 + r / (g - 1.0), 0.0;
    F.resize(2 * (g - 1) * (g - 1), 3);
    int f = 0;
    for (int r = 0; r + 1 < g; ++r)
      for (int c = 0; c + 1 < g; ++c) {
        const int a = r * g + c;
        F.row(f++) << a, a + 1, a + g + 1;
        F.row(f++) << a, a + g + 1, a + g;
      }
  }

  // A view from (cx, 0, -distance) looking along +z; photograph ≈ exposure × pattern.
  // `sees` says which vertices its depth test saw.
  void add_view(double centre_x, double distance, double exposure,
                const std::function<bool(const Eigen::Vector3d&)>& sees) {
    ViewCamera camera;
    camera.K = {200, 200, 80, 60};
    camera.width = 160;
    camera.height = 120;
    cv::Mat image(camera.height, camera.width, CV_32FC3);
    for (int v = 0; v < camera.height; ++v)
      for (int u = 0; u < camera.width; ++u) {
        const double x = centre_x + distance * (u - camera.K.cx) / camera.K.fx;
        const double y = distance * (v - camera.K.cy) / camera.K.fy;
        const Eigen::Vector3d c = exposure * pattern(x, y);
        image.at<cv::Vec3f>(v, u) = cv::Vec3f(c(0), c(1), c(2));
      }
    images.push_back(image);
    grad_x.push_back(cv::Mat::zeros(image.size(), CV_32FC3));
    grad_y.push_back(cv::Mat::zeros(image.size(), CV_32FC3));
    VertexFlags flags(V.rows());
    for (int i = 0; i < V.rows(); ++i) flags[i] = sees(V.row(i).transpose());
    visible.push_back(flags);
    TextureView view;
    view.cam_from_mesh = Eigen::Matrix4d::Identity();
    view.cam_from_mesh.block<3, 1>(0, 3) = -Eigen::Vector3d(centre_x, 0, -distance);
    view.camera = camera;
    views.push_back(view);
  }

  // Points the views at their images once all are added (the vectors no longer move).
  std::vector<TextureView>& texture_views() {
    for (std::size_t i = 0; i < views.size(); ++i) {
      views[i].image = &images[i];
      views[i].grad_x = &grad_x[i];
      views[i].grad_y = &grad_y[i];
      views[i].visible = &visible[i];
    }
    return views;
  }

  double min_x(int f) const { return std::min({V(F(f, 0), 0), V(F(f, 1), 0), V(F(f, 2), 0)}); }
  double max_x(int f) const { return std::max({V(F(f, 0), 0), V(F(f, 1), 0), V(F(f, 2), 0)}); }
};

const auto everywhere = [](const Eigen::Vector3d&) { return true; };

TEST(TextureViews, FacesTheCloseViewCannotSeeTakeTheFarOne) {
  PlaneScene scene;
  // The close view is occluded left of x = -0.1; the far one sees the whole plane.
  scene.add_view(0, 2.0, 1.0, [](const Eigen::Vector3d& p) { return p.x() > -0.1; });
  scene.add_view(0, 2.5, 1.0, everywhere);
  const auto candidates = face_candidates(scene.V, scene.F, scene.texture_views());
  const auto neighbours = face_neighbours(scene.F);
  const std::vector<int> labels = expansion_labels(candidates, neighbours, LabellingCosts{});
  int close = 0;
  for (int f = 0; f < scene.F.rows(); ++f) {
    if (scene.min_x(f) <= -0.1) {
      ASSERT_EQ(candidates[f].size(), 1u) << "face " << f;
      EXPECT_EQ(labels[f], 1) << "face " << f;
    }
    if (scene.min_x(f) > 0.2) {
      EXPECT_EQ(labels[f], 0) << "face " << f;
      ++close;
    }
  }
  EXPECT_GT(close, 0);
  // Two charts: one per view.
  EXPECT_EQ(count_view_charts(labels, neighbours), 2);
}

TEST(TextureViews, AViewThatProjectsOutsideItsImageIsNoCandidate) {
  PlaneScene scene;
  // Shifted so far that the plane's right part leaves its photograph.
  scene.add_view(-0.6, 2.0, 1.0, everywhere);
  const auto candidates = face_candidates(scene.V, scene.F, scene.texture_views());
  int none = 0, some = 0;
  for (int f = 0; f < scene.F.rows(); ++f) {
    const Eigen::Vector2d p =
        project_to_pixel(scene.views[0].cam_from_mesh, Eigen::Vector3d(scene.max_x(f), 0, 0),
                         scene.views[0].camera.K);
    if (p.x() > 160 - kImageMargin) {
      EXPECT_TRUE(candidates[f].empty()) << f;
      ++none;
    } else if (p.x() < 150) {
      EXPECT_EQ(candidates[f].size(), 1u) << f;
      ++some;
    }
  }
  EXPECT_GT(none, 0);
  EXPECT_GT(some, 0);
}

TEST(TextureViews, AColourUnlikeTheOthersIsDropped) {
  struct Case {
    std::vector<double> greys;  // per candidate view
    std::vector<int> kept;      // views left
  };
  const std::vector<Case> cases = {
      {{0.5, 0.52, 0.49, 0.95}, {0, 1, 2}},  // a highlight
      {{0.5, 0.1, 0.51, 0.48}, {0, 2, 3}},   // an occluder the mesh lacks
      {{0.5, 0.95}, {0, 1}},                 // two views: no majority, both kept
      {{0.5, 0.55, 0.45}, {0, 1, 2}},        // within the gap: all kept
  };
  for (const Case& c : cases) {
    std::vector<FaceCandidate> candidates;
    for (std::size_t i = 0; i < c.greys.size(); ++i)
      candidates.push_back({static_cast<int>(i), 1.0, Eigen::Vector3d::Constant(c.greys[i])});
    drop_inconsistent(candidates, 0.08);
    std::vector<int> kept;
    for (const FaceCandidate& x : candidates) kept.push_back(x.view);
    EXPECT_EQ(kept, c.kept) << "first grey " << c.greys[0] << ", " << c.greys.size() << " views";
  }
}

// A strip of faces with random candidate qualities for `views` views.
std::vector<std::vector<FaceCandidate>> random_candidates(int faces, int views, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> quality(0.1, 1.0);
  std::vector<std::vector<FaceCandidate>> c(faces);
  for (int f = 0; f < faces; ++f)
    for (int v = 0; v < views; ++v)
      if (views == 2 || rng() % 4 != 0) c[f].push_back({v, quality(rng), Eigen::Vector3d::Zero()});
  return c;
}

std::vector<std::vector<int>> strip_neighbours(int faces) {
  std::vector<std::vector<int>> n(faces);
  for (int f = 0; f + 1 < faces; ++f) {
    n[f].push_back(f + 1);
    n[f + 1].push_back(f);
  }
  return n;
}

TEST(TextureLabels, TwoViewsGiveTheLowestEnergyOfAllLabellings) {
  // With two labels one expansion is an exact minimum cut: compare with every labelling.
  const int m = 12;
  const auto neighbours = strip_neighbours(m);
  for (unsigned seed = 1; seed <= 5; ++seed) {
    const auto candidates = random_candidates(m, 2, seed);
    const LabellingCosts costs{0.3};
    double best = 1e300;
    for (int bits = 0; bits < (1 << m); ++bits) {
      std::vector<int> labels(m);
      for (int f = 0; f < m; ++f) labels[f] = (bits >> f) & 1;
      best = std::min(best, labelling_energy(labels, candidates, neighbours, costs));
    }
    const double e = labelling_energy(expansion_labels(candidates, neighbours, costs), candidates,
                                      neighbours, costs);
    EXPECT_NEAR(e, best, 1e-9) << "seed " << seed;
  }
}

TEST(TextureLabels, ExpansionLowersTheGreedyEnergyAndMakesFewerCharts) {
  PlaneScene scene(17);
  const auto neighbours = face_neighbours(scene.F);
  const auto candidates = random_candidates(static_cast<int>(scene.F.rows()), 4, 7);
  const LabellingCosts costs{0.5};
  const std::vector<int> greedy = greedy_labels(candidates);
  const std::vector<int> cut = expansion_labels(candidates, neighbours, costs);
  for (std::size_t f = 0; f < cut.size(); ++f) {
    bool candidate = candidates[f].empty() && cut[f] == kNoView;
    for (const FaceCandidate& c : candidates[f]) candidate = candidate || c.view == cut[f];
    EXPECT_TRUE(candidate) << "face " << f << " took view " << cut[f];
  }
  EXPECT_LT(labelling_energy(cut, candidates, neighbours, costs),
            labelling_energy(greedy, candidates, neighbours, costs));
  EXPECT_LT(count_view_charts(cut, neighbours), count_view_charts(greedy, neighbours));
}

TEST(TextureCharts, ConnectedFacesOfOneViewAndEachUnseenFaceAlone) {
  const auto neighbours = strip_neighbours(7);
  const std::vector<int> labels = {0, 0, 1, 1, 0, kNoView, kNoView};
  const std::vector<Chart> charts = charts_of(labels, neighbours);
  ASSERT_EQ(charts.size(), 5u);
  EXPECT_EQ(charts[0].faces, (std::vector<int>{0, 1}));
  EXPECT_EQ(charts[1].faces, (std::vector<int>{2, 3}));
  EXPECT_EQ(charts[2].faces, (std::vector<int>{4}));
  EXPECT_EQ(charts[3].faces, (std::vector<int>{5}));
  EXPECT_EQ(charts[4].faces, (std::vector<int>{6}));
  EXPECT_EQ(count_view_charts(labels, neighbours), 3);
}

TEST(TexturePacking, NoTwoChartsShareATexel) {
  std::mt19937 rng(3);
  std::vector<cv::Size> sizes;
  for (int i = 0; i < 300; ++i)
    sizes.push_back({5 + static_cast<int>(rng() % 60), 5 + static_cast<int>(rng() % 60)});
  sizes.push_back({300, 20});  // larger than a page: not placed
  const int side = 256;
  int pages = 0;
  const std::vector<PackedRect> placed = pack_rectangles(sizes, side, pages);
  EXPECT_GT(pages, 1);
  EXPECT_EQ(placed.back().page, -1);
  std::vector<cv::Mat> owner(pages);
  for (cv::Mat& o : owner) o = cv::Mat(side, side, CV_32S, cv::Scalar(-1));
  for (std::size_t i = 0; i + 1 < sizes.size(); ++i) {
    const PackedRect& p = placed[i];
    ASSERT_GE(p.page, 0) << i;
    ASSERT_LT(p.page, pages);
    const cv::Rect r(p.x, p.y, sizes[i].width, sizes[i].height);
    ASSERT_TRUE((r & cv::Rect(0, 0, side, side)) == r) << "chart " << i << " leaves its page";
    cv::Mat area = owner[p.page](r);
    double lowest = 0, highest = 0;
    cv::minMaxLoc(area, &lowest, &highest);
    EXPECT_EQ(highest, -1) << "chart " << i << " lies on chart " << highest;
    area.setTo(cv::Scalar(static_cast<int>(i)));
  }
}

TEST(TexturePadding, TexelsAroundAChartTakeItsBorderColours) {
  cv::Mat patch(20, 20, CV_32FC3, cv::Scalar(9, 9, 9));  // garbage outside the chart
  cv::Mat mask = cv::Mat::zeros(20, 20, CV_8U);
  mask(cv::Rect(6, 6, 8, 8)).setTo(255);
  // Left half of the chart red-ish, right half blue-ish.
  patch(cv::Rect(6, 6, 4, 8)).setTo(cv::Scalar(0.2, 0.3, 0.9));
  patch(cv::Rect(10, 6, 4, 8)).setTo(cv::Scalar(0.8, 0.3, 0.1));
  const cv::Mat chart = patch(cv::Rect(6, 6, 8, 8)).clone();
  fill_padding(patch, mask, 3);
  EXPECT_EQ(cv::norm(patch(cv::Rect(6, 6, 8, 8)), chart, cv::NORM_INF), 0) << "chart changed";
  for (int r = 0; r < 20; ++r)
    for (int c = 0; c < 20; ++c) {
      const cv::Vec3f t = patch.at<cv::Vec3f>(r, c);
      for (int k = 0; k < 3; ++k) ASSERT_LE(t[k], 0.9f + 1e-6f) << r << "," << c;
    }
  // Beside the chart, the padding is the colour of the chart's nearest side.
  for (int pad = 1; pad <= 3; ++pad) {
    EXPECT_NEAR(patch.at<cv::Vec3f>(10, 6 - pad)[2], 0.9, 1e-6) << pad;
    EXPECT_NEAR(patch.at<cv::Vec3f>(10, 13 + pad)[0], 0.8, 1e-6) << pad;
  }
}

TEST(TextureSeams, LevellingClosesTheJumpBetweenTwoExposures) {
  // Two charts meet along a line: unknowns 0-2 in chart a, 3-5 in chart b at the same
  // vertices; b is 0.2 brighter.
  SeamProblem p;
  for (int i = 0; i < 3; ++i) p.colours.push_back(Eigen::Vector3d::Constant(0.4 + 0.01 * i));
  for (int i = 0; i < 3; ++i) p.colours.push_back(Eigen::Vector3d::Constant(0.6 + 0.01 * i));
  p.seams = {{0, 3}, {1, 4}, {2, 5}};
  p.edges = {{0, 1}, {1, 2}, {3, 4}, {4, 5}};
  const auto g = level_seams(p, SeamWeights{});
  std::vector<Eigen::Vector3d> after;
  for (int i = 0; i < 6; ++i) after.push_back(p.colours[i] + g[i]);
  EXPECT_NEAR(mean_seam_jump(p.colours, p.seams), std::sqrt(3.0) * 0.2, 1e-12);
  EXPECT_LT(mean_seam_jump(after, p.seams), 0.01);
  // Both sides move half way: the smallest corrections that close it.
  EXPECT_NEAR(g[0](0), 0.1, 0.01);
  EXPECT_NEAR(g[3](0), -0.1, 0.01);
}

// The iterative solve must give the least-squares corrections a direct factorisation gives, on a
// system large and loose enough (long smooth charts held only by the small size term) that a
// sloppy or stalled solve shows.
TEST(TextureSeams, IterativeSolveAgreesWithTheDirectOne) {
  // A strip of 12 charts of 40 x 10 unknowns; neighbouring charts share a column of vertices
  // (seam pairs); each chart has its own exposure offset and noise.
  constexpr int kCharts = 12, kCols = 40, kRows = 10;
  std::mt19937 random(5);
  std::normal_distribution<double> noise(0.0, 0.02);
  std::uniform_real_distribution<double> offset(-0.2, 0.2);
  SeamProblem p;
  const auto id = [](int chart, int col, int row) { return (chart * kCols + col) * kRows + row; };
  for (int chart = 0; chart < kCharts; ++chart) {
    const Eigen::Vector3d exposure(offset(random), offset(random), offset(random));
    for (int col = 0; col < kCols; ++col)
      for (int row = 0; row < kRows; ++row)
        p.colours.push_back(Eigen::Vector3d::Constant(0.5 + 0.005 * row) + exposure +
                            Eigen::Vector3d(noise(random), noise(random), noise(random)));
  }
  for (int chart = 0; chart < kCharts; ++chart)
    for (int col = 0; col < kCols; ++col)
      for (int row = 0; row < kRows; ++row) {
        if (col + 1 < kCols) p.edges.push_back({id(chart, col, row), id(chart, col + 1, row)});
        if (row + 1 < kRows) p.edges.push_back({id(chart, col, row), id(chart, col, row + 1)});
        if (chart + 1 < kCharts && col == kCols - 1)
          p.seams.push_back({id(chart, col, row), id(chart + 1, 0, row)});
      }
  Eigen::SparseMatrix<double> A;
  Eigen::MatrixXd rhs;
  seam_normal_equations(p, SeamWeights{}, A, rhs);
  Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> direct(A);
  ASSERT_EQ(direct.info(), Eigen::Success);
  const Eigen::MatrixXd expected = direct.solve(rhs);
  const std::vector<Eigen::Vector3d> g = level_seams(p, SeamWeights{});
  ASSERT_EQ(g.size(), p.colours.size());
  double largest = 0;
  for (std::size_t i = 0; i < g.size(); ++i)
    largest = std::max(largest, (g[i] - expected.row(static_cast<Eigen::Index>(i)).transpose())
                                    .cwiseAbs()
                                    .maxCoeff());
  // A tenth of an 8-bit step.
  EXPECT_LT(largest, 0.1 / 255);
  // And the corrections do their job: the jumps between the exposures close.
  std::vector<Eigen::Vector3d> after;
  for (std::size_t i = 0; i < g.size(); ++i) after.push_back(p.colours[i] + g[i]);
  EXPECT_LT(mean_seam_jump(after, p.seams), 0.25 * mean_seam_jump(p.colours, p.seams));
}

// Colour of `page` at (u, v) in the OBJ's convention.
Eigen::Vector3d page_colour(const cv::Mat& page, double u, double v) {
  const double c = u * page.cols - 0.5, r = (1 - v) * page.rows - 0.5;
  cv::Mat f;
  page.convertTo(f, CV_32FC3, 1 / 255.0);
  return sample_patch(f, c, r);
}

TEST(TextureAtlas, PagesShowEachFaceAsItsPhotographDoes) {
  PlaneScene scene;
  scene.add_view(0, 2.0, 1.0, [](const Eigen::Vector3d& p) { return p.x() > -0.2; });
  scene.add_view(0.1, 2.2, 1.0, everywhere);
  // One corner of the plane unseen: its faces take the vertex colours.
  for (int i = 0; i < scene.V.rows(); ++i)
    if (scene.V(i, 0) < -0.4 && scene.V(i, 1) < -0.4) scene.visible[1][i] = false;
  Eigen::MatrixXd colours = Eigen::MatrixXd::Constant(scene.V.rows(), 3, 0.25);
  TextureOptions o;
  o.page_side = 256;
  o.level_seams = false;
  const TextureAtlas atlas =
      build_texture_atlas(scene.V, scene.F, colours, scene.texture_views(), o);
  ASSERT_FALSE(atlas.pages.empty());
  EXPECT_GT(atlas.stats.unseen_faces, 0);
  for (int f = 0; f < scene.F.rows(); ++f) {
    for (int k = 0; k < 6; ++k) {
      EXPECT_GT(atlas.uv(f, k), 0.0) << f;
      EXPECT_LT(atlas.uv(f, k), 1.0) << f;
    }
    ASSERT_GE(atlas.face_page[f], 0);
    ASSERT_LT(atlas.face_page[f], static_cast<int>(atlas.pages.size()));
    const Eigen::Vector3d centre =
        (scene.V.row(scene.F(f, 0)) + scene.V.row(scene.F(f, 1)) + scene.V.row(scene.F(f, 2))) /
        3.0;
    const double u = (atlas.uv(f, 0) + atlas.uv(f, 2) + atlas.uv(f, 4)) / 3;
    const double v = (atlas.uv(f, 1) + atlas.uv(f, 3) + atlas.uv(f, 5)) / 3;
    const Eigen::Vector3d shown = page_colour(atlas.pages[atlas.face_page[f]], u, v);
    const bool unseen = scene.min_x(f) < -0.4 && centre.y() < -0.4;
    const Eigen::Vector3d truth =
        unseen ? Eigen::Vector3d::Constant(0.25) : PlaneScene::pattern(centre.x(), centre.y());
    EXPECT_LT((shown - truth).cwiseAbs().maxCoeff(), 0.02) << "face " << f;
  }
}

TEST(TextureAtlas, SeamLevellingLowersTheJumpBetweenTwoExposures) {
  PlaneScene scene;
  // Each view textures one half; the right one's photograph is 40% brighter.
  scene.add_view(-0.05, 2.0, 1.0, [](const Eigen::Vector3d& p) { return p.x() < 0.05; });
  scene.add_view(0.05, 2.0, 1.4, [](const Eigen::Vector3d& p) { return p.x() > -0.05; });
  const Eigen::MatrixXd colours = Eigen::MatrixXd::Constant(scene.V.rows(), 3, 0.5);
  TextureOptions o;
  o.page_side = 256;
  const TextureAtlas atlas =
      build_texture_atlas(scene.V, scene.F, colours, scene.texture_views(), o);
  EXPECT_GT(atlas.stats.seam_pairs, 0);
  EXPECT_GT(atlas.stats.seam_jump_before, 0.1);
  EXPECT_LT(atlas.stats.seam_jump_after, 0.3 * atlas.stats.seam_jump_before);
}

}  // namespace
}  // namespace velunor
