/*
 * Draws triangle meshes into a colour and a depth image and finds which vertices stay unhidden
 * there. project_mesh runs first, and its output, indexed like the rows of V, feeds the other
 * steps. rasterize_mesh clears both images and hands over to draw_mesh, which can be called again
 * to add meshes against the same depth. depth_visible_vertices then compares projected vertices
 * with the depth drawn from the same camera.
 */
#include "tools/rasterizer.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "camera/projection.h"

namespace velunor {
namespace {

// Keeps 1 / Z in draw_mesh at 1000 or less; a triangle with one corner nearer than this is dropped
// whole, not clipped.
constexpr double kNearest = 1e-3;

}  // namespace

void project_mesh(const Eigen::MatrixXd& V, const PinholeCamera& camera,
                  std::vector<RasterVertex>& projected) {
  const Eigen::Matrix3d R = camera.cam_from_mesh.topLeftCorner<3, 3>();
  const Eigen::Vector3d t = camera.cam_from_mesh.topRightCorner<3, 1>();
  projected.resize(static_cast<std::size_t>(V.rows()));
  for (Eigen::Index i = 0; i < V.rows(); ++i) {
    const Eigen::Vector3d X = R * V.row(i).transpose() + t;
    const Eigen::Vector2d w = project_camera_point(X.x(), X.y(), X.z(), camera.intrinsics);
    projected[static_cast<std::size_t>(i)] = {X.x(), X.y(), X.z(), w(0), w(1)};
  }
}

void rasterize_mesh(const std::vector<RasterVertex>& P, const Eigen::MatrixXi& F,
                    const Eigen::MatrixXd& C, const PinholeCamera& camera, double shading,
                    const Eigen::Vector3d& background_rgb, cv::Mat& bgr, cv::Mat& depth) {
  bgr.create(camera.height, camera.width, CV_32FC3);
  bgr.setTo(cv::Scalar(background_rgb.z(), background_rgb.y(), background_rgb.x()));
  depth.create(camera.height, camera.width, CV_32FC1);
  depth.setTo(cv::Scalar(std::numeric_limits<float>::infinity()));
  draw_mesh(P, F, C, camera, shading, bgr, depth);
}

void draw_mesh(const std::vector<RasterVertex>& P, const Eigen::MatrixXi& F,
               const Eigen::MatrixXd& C, const PinholeCamera& camera, double shading,
               cv::Mat& bgr, cv::Mat& depth) {
  const int W = camera.width, H = camera.height;
  for (Eigen::Index f = 0; f < F.rows(); ++f) {
    const int i0 = F(f, 0), i1 = F(f, 1), i2 = F(f, 2);
    const RasterVertex &p0 = P[i0], &p1 = P[i1], &p2 = P[i2];
    const Eigen::Vector3d X0(p0.x, p0.y, p0.z), X1(p1.x, p1.y, p1.z), X2(p2.x, p2.y, p2.z);
    if (p0.z < kNearest || p1.z < kNearest || p2.z < kNearest) continue;
    // Pixel centres are integers, so u from 10.2 to 12.7 covers columns 11 and 12. A triangle that
    // falls between centres gets an empty range.
    const int x_lo = std::max(0, static_cast<int>(std::ceil(std::min({p0.u, p1.u, p2.u}))));
    const int x_hi = std::min(W - 1, static_cast<int>(std::floor(std::max({p0.u, p1.u, p2.u}))));
    const int y_lo = std::max(0, static_cast<int>(std::ceil(std::min({p0.v, p1.v, p2.v}))));
    const int y_hi = std::min(H - 1, static_cast<int>(std::floor(std::max({p0.v, p1.v, p2.v}))));
    if (x_lo > x_hi || y_lo > y_hi) continue;
    // Twice the signed screen area. The weights below are divided by it, so its sign cancels and
    // triangles of either winding are drawn.
    const double area = (p1.u - p0.u) * (p2.v - p0.v) - (p1.v - p0.v) * (p2.u - p0.u);
    if (std::abs(area) < 1e-12) continue;

    const Eigen::Vector3d normal = (X1 - X0).cross(X2 - X0);
    const Eigen::Vector3d ray = X0 + X1 + X2;
    const double cosine = std::abs(normal.dot(ray)) / (normal.norm() * ray.norm() + 1e-300);
    const double shade = 1.0 - shading + shading * cosine;
    // Perspective-correct interpolation: attributes over Z and 1 / Z are linear on screen.
    const double q0 = 1.0 / p0.z, q1 = 1.0 / p1.z, q2 = 1.0 / p2.z;
    const Eigen::Vector3d c0 = C.row(i0).transpose() * q0, c1 = C.row(i1).transpose() * q1,
                          c2 = C.row(i2).transpose() * q2;

    for (int y = y_lo; y <= y_hi; ++y) {
      float* zrow = depth.ptr<float>(y);
      cv::Vec3f* crow = bgr.ptr<cv::Vec3f>(y);
      for (int x = x_lo; x <= x_hi; ++x) {
        const double b0 = ((p1.u - x) * (p2.v - y) - (p1.v - y) * (p2.u - x)) / area;
        const double b1 = ((p2.u - x) * (p0.v - y) - (p2.v - y) * (p0.u - x)) / area;
        const double b2 = 1.0 - b0 - b1;
        if (b0 < 0.0 || b1 < 0.0 || b2 < 0.0) continue;
        // With weights 0.5 and 0.5 on corners at Z 1 and 3, q is 2/3 and the depth 1.5, not 2; the
        // nearer corner's colour then counts for 0.75.
        const double q = b0 * q0 + b1 * q1 + b2 * q2;
        const float z = static_cast<float>(1.0 / q);
        // At equal depth the earlier triangle keeps the pixel. The negated form also rejects a NaN
        // depth.
        if (!(z < zrow[x])) continue;
        zrow[x] = z;
        const Eigen::Vector3d rgb = (b0 * c0 + b1 * c1 + b2 * c2) * (shade / q);
        crow[x] = cv::Vec3f(static_cast<float>(rgb.z()), static_cast<float>(rgb.y()),
                            static_cast<float>(rgb.x()));
      }
    }
  }
}

VertexFlags depth_visible_vertices(const std::vector<RasterVertex>& P, const PinholeCamera& camera,
                                   const cv::Mat& depth, double tolerance, int margin) {
  VertexFlags flags(P.size(), false);
  margin = std::max(margin, 0);  // keeps the rounded pixel inside the buffer
  for (std::size_t i = 0; i < P.size(); ++i) {
    const RasterVertex& p = P[i];
    if (!(p.z > kNearest) || !std::isfinite(p.u) || !std::isfinite(p.v)) continue;
    if (p.u < margin || p.v < margin || p.u > camera.width - 1 - margin ||
        p.v > camera.height - 1 - margin)
      continue;
    const int x = static_cast<int>(std::lround(p.u)), y = static_cast<int>(std::lround(p.v));
    // The tolerance absorbs the depth change between the vertex and the centre of its rounded
    // pixel. Where nothing was drawn the depth is infinite, so a vertex just outside the drawn
    // outline passes.
    flags[i] = p.z <= depth.at<float>(y, x) + tolerance;
  }
  return flags;
}

}  // namespace velunor
