#include "color/alignment_overlay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "camera/projection.h"
#include "color/overlay.h"

namespace velunor {
namespace {

// Pixels far outside the image are clamped so that the fill's integer arithmetic stays sane;
// a triangle that large covers the image either way.
cv::Point fill_point(const Eigen::Vector2d& w) {
  const double limit = 1e6;
  return cv::Point(static_cast<int>(std::min(std::max(w(0), -limit), limit)),
                   static_cast<int>(std::min(std::max(w(1), -limit), limit)));
}

// Most triangles of a dense mesh cover a few pixels, where one fillConvexPoly call costs far
// more than its fill. Their fills are looked up instead: corners with integer coordinates
// 0..kSmall-1 relative to the bounding box's corner, each a cell of a kSmall x kSmall box,
// give 16^3 shapes whose fills fillConvexPoly itself made once; a fill moves with the
// triangle, so the table gives exactly the pixels the call would.
constexpr int kSmall = 4;

struct SmallFills {
  std::vector<std::uint16_t> masks;  // per shape, bit y * kSmall + x
};

int shape_index(const cv::Point corners[3], const cv::Point& origin) {
  int index = 0;
  for (int k = 0; k < 3; ++k)
    index = index * kSmall * kSmall + (corners[k].y - origin.y) * kSmall + (corners[k].x - origin.x);
  return index;
}

const SmallFills& small_fills() {
  static const SmallFills fills = [] {
    SmallFills f;
    const int cells = kSmall * kSmall;
    f.masks.assign(static_cast<size_t>(cells * cells * cells), 0);
    // Drawn away from the canvas' edges, so that no clipping takes part.
    const int pad = 4;
    cv::Mat canvas(kSmall + 2 * pad, kSmall + 2 * pad, CV_8UC1);
    for (int a = 0; a < cells; ++a)
      for (int b = 0; b < cells; ++b)
        for (int c = 0; c < cells; ++c) {
          const cv::Point corners[3] = {{pad + a % kSmall, pad + a / kSmall},
                                        {pad + b % kSmall, pad + b / kSmall},
                                        {pad + c % kSmall, pad + c / kSmall}};
          canvas.setTo(0);
          cv::fillConvexPoly(canvas, corners, 3, cv::Scalar(255), cv::LINE_8);
          const cv::Point origin(pad + std::min({a % kSmall, b % kSmall, c % kSmall}),
                                 pad + std::min({a / kSmall, b / kSmall, c / kSmall}));
          std::uint16_t mask = 0;
          for (int y = 0; y < canvas.rows; ++y)
            for (int x = 0; x < canvas.cols; ++x)
              if (canvas.at<uchar>(y, x) != 0) {
                const int dx = x - origin.x, dy = y - origin.y;
                CV_Assert(dx >= 0 && dy >= 0 && dx < kSmall && dy < kSmall);
                mask = static_cast<std::uint16_t>(mask | (1u << (dy * kSmall + dx)));
              }
          f.masks[static_cast<size_t>(shape_index(corners, origin))] = mask;
        }
    return f;
  }();
  return fills;
}

// The wireframe's pixels (visible triangles under `pose`), blended into `result` in black
// where the photograph's 5 x 5 neighbourhood is light and in white where it is dark, so that
// a wire shows on any texture, green included.
void draw_contrasting_wires(cv::Mat& result, const cv::Mat& photo, const Eigen::MatrixXd& V,
                            const Eigen::MatrixXi& F, const Eigen::Matrix4d& pose,
                            const VertexFlags& visible, const Intrinsics& intrinsic_params) {
  cv::Mat wires = cv::Mat::zeros(photo.size(), CV_8UC1);
  draw_visible_wireframe(wires, V, F, pose, visible, intrinsic_params, cv::Scalar(255));
  cv::Mat grey, local;
  cv::cvtColor(photo, grey, cv::COLOR_BGR2GRAY);
  cv::blur(grey, local, cv::Size(5, 5));
  const double a = kWireframeOpacity;
  for (int y = 0; y < photo.rows; ++y) {
    const uchar* wire = wires.ptr<uchar>(y);
    const uchar* light = local.ptr<uchar>(y);
    cv::Vec3b* out = result.ptr<cv::Vec3b>(y);
    for (int x = 0; x < photo.cols; ++x) {
      if (wire[x] == 0) continue;
      const double shade = light[x] >= 128 ? 0.0 : 255.0;
      for (int c = 0; c < 3; ++c)
        out[x][c] = cv::saturate_cast<uchar>((1 - a) * out[x][c] + a * shade);
    }
  }
}

// Where the final outline is farthest from the start outline: that point and its distance in
// pixels; a distance of 0 when either outline is empty or they coincide.
double largest_change(const std::vector<std::vector<cv::Point>>& final_outlines,
                      const std::vector<std::vector<cv::Point>>& start_outlines, cv::Size size,
                      cv::Point& where) {
  cv::Mat not_start(size, CV_8UC1, cv::Scalar(255));
  bool any = false;
  for (const std::vector<cv::Point>& outline : start_outlines)
    for (const cv::Point& p : outline) not_start.at<uchar>(p) = 0, any = true;
  if (!any) return 0;
  cv::Mat distance;
  cv::distanceTransform(not_start, distance, cv::DIST_L2, cv::DIST_MASK_PRECISE);
  double largest = 0;
  for (const std::vector<cv::Point>& outline : final_outlines)
    for (const cv::Point& p : outline)
      if (distance.at<float>(p) > largest) {
        largest = distance.at<float>(p);
        where = p;
      }
  return largest;
}

// A magnified copy of the square around `where` (at least 2 * change + 16 pixels across, so
// that both outlines are in it) in the top-right corner, nearest-neighbour so that each pixel
// of a one-pixel step stays a visible square. Left out when the image is too small for it.
void draw_zoom(cv::Mat& image, const cv::Mat& drawn, cv::Point where, double change) {
  const int inset = 192, margin = 6;
  if (image.cols < 3 * inset || image.rows < 2 * inset) return;
  const int side = std::min(std::max(48, 2 * static_cast<int>(std::ceil(change)) + 16), inset);
  const cv::Rect source = cv::Rect(where.x - side / 2, where.y - side / 2, side, side) &
                          cv::Rect(0, 0, drawn.cols, drawn.rows);
  if (source.width < 8 || source.height < 8) return;
  cv::Mat zoomed;
  const double scale = static_cast<double>(inset) / side;
  cv::resize(drawn(source), zoomed, cv::Size(), scale, scale, cv::INTER_NEAREST);
  const cv::Rect target(image.cols - margin - zoomed.cols, margin, zoomed.cols, zoomed.rows);
  zoomed.copyTo(image(target));
  cv::rectangle(image, target, cv::Scalar(255, 255, 255), 1, cv::LINE_8);
  cv::rectangle(image, source, cv::Scalar(255, 255, 255), 1, cv::LINE_8);  // where it is from
  char label[32];
  std::snprintf(label, sizeof label, "x%.0f, %.0f px", scale, change);
  const cv::Rect caption(target.x + 1, target.y + target.height - 17, 80, 16);
  cv::Mat under = image(caption);
  under.convertTo(under, -1, 0.35);  // darkened, so that the caption reads on any texture
  cv::putText(image, label, cv::Point(caption.x + 4, caption.y + 12), cv::FONT_HERSHEY_SIMPLEX,
              0.4, cv::Scalar(255, 255, 255), 1, cv::LINE_AA);
}

// A key in the bottom-left corner on a dark box: a sample of each outline and of the wires.
// Left out when the image is too small to hold it beside the mesh.
void draw_legend(cv::Mat& image) {
  const int width = 150, height = 52, margin = 6;
  if (image.cols < 4 * width || image.rows < 4 * height) return;
  const cv::Rect box(margin, image.rows - height - margin, width, height);
  cv::Mat area = image(box);
  area.convertTo(area, -1, 0.35);  // darkened, so that the samples and text read on any photo
  const int font = cv::FONT_HERSHEY_SIMPLEX;
  const double scale = 0.4;
  const cv::Scalar text(255, 255, 255);
  const struct {
    const char* label;
    int kind;  // 0 final solid, 1 start dashed, 2 wire
  } rows[] = {{"final pose", 0}, {"start pose", 1}, {"wireframe", 2}};
  for (int r = 0; r < 3; ++r) {
    const int y = box.y + 12 + 15 * r;
    for (int k = 0; k < 28; ++k) {
      const cv::Point p(box.x + 6 + k, y);
      if (rows[r].kind == 0) image.at<cv::Vec3b>(p) = kFinalOutlineColor;
      if (rows[r].kind == 1 && k % (kDashOn + kDashOff) < kDashOn)
        image.at<cv::Vec3b>(p) = kStartOutlineColor;
      if (rows[r].kind == 2) image.at<cv::Vec3b>(p) = cv::Vec3b(200, 200, 200);
    }
    cv::putText(image, rows[r].label, cv::Point(box.x + 42, y + 4), font, scale, text, 1,
                cv::LINE_AA);
  }
}

}  // namespace

cv::Mat mesh_mask(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, const Eigen::Matrix4d& pose,
                  const Intrinsics& intrinsic_params, int width, int height) {
  cv::Mat mask = cv::Mat::zeros(height, width, CV_8UC1);
  // Every vertex is projected once; a vertex behind the camera (or not finite) is unusable.
  const Eigen::Index n = V.rows();
  std::vector<cv::Point> pixel(static_cast<size_t>(n));
  std::vector<char> usable(static_cast<size_t>(n), 0);
  for (Eigen::Index i = 0; i < n; ++i) {
    const Eigen::Vector4d P = pose * Eigen::Vector4d(V(i, 0), V(i, 1), V(i, 2), 1.0);
    if (!(P(2) > 0)) continue;
    const Eigen::Vector2d w = project_camera_point(P(0), P(1), P(2), intrinsic_params);
    if (!w.allFinite()) continue;
    pixel[i] = fill_point(w);
    usable[i] = 1;
  }
  const cv::Rect image(0, 0, width, height);
  const SmallFills& fills = small_fills();
  for (Eigen::Index t = 0; t < F.rows(); ++t) {
    cv::Point corners[3];
    bool ok = true;
    for (int k = 0; k < 3 && ok; ++k) {
      const int i = F(t, k);
      ok = i >= 0 && i < n && usable[i];
      if (ok) corners[k] = pixel[i];
    }
    if (!ok) continue;
    const int min_x = std::min({corners[0].x, corners[1].x, corners[2].x});
    const int max_x = std::max({corners[0].x, corners[1].x, corners[2].x});
    const int min_y = std::min({corners[0].y, corners[1].y, corners[2].y});
    const int max_y = std::max({corners[0].y, corners[1].y, corners[2].y});
    if (max_x - min_x <= 1 && max_y - min_y <= 1) {
      // A dense mesh's triangles are mostly this small: their corners' pixels are the fill.
      for (const cv::Point& c : corners)
        if (image.contains(c)) mask.at<uchar>(c) = 255;
      continue;
    }
    if (max_x - min_x < kSmall && max_y - min_y < kSmall && min_x >= 0 && min_y >= 0 &&
        max_x < width && max_y < height) {
      const cv::Point origin(min_x, min_y);
      std::uint16_t bits = fills.masks[static_cast<size_t>(shape_index(corners, origin))];
      for (int dy = 0; bits != 0; ++dy, bits = static_cast<std::uint16_t>(bits >> kSmall)) {
        uchar* row = mask.ptr<uchar>(min_y + dy) + min_x;
        for (int dx = 0; dx < kSmall; ++dx)
          if (bits & (1u << dx)) row[dx] = 255;
      }
      continue;
    }
    cv::fillConvexPoly(mask, corners, 3, cv::Scalar(255), cv::LINE_8);
  }
  return mask;
}

std::vector<std::vector<cv::Point>> mesh_outlines(const cv::Mat& mask) {
  std::vector<std::vector<cv::Point>> outlines;
  // Every boundary pixel, not just the corners, so that dashes can be laid along it.
  cv::findContours(mask, outlines, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
  return outlines;
}

cv::Mat draw_alignment_overlay(const cv::Mat& photo, const Eigen::MatrixXd& V,
                               const Eigen::MatrixXi& F, const Eigen::Matrix4d& pose,
                               const Eigen::Matrix4d& start_pose, const VertexFlags& visible,
                               const Intrinsics& intrinsic_params) {
  cv::Mat result = photo.clone();
  draw_contrasting_wires(result, photo, V, F, pose, visible, intrinsic_params);
  const auto outlines_at = [&](const Eigen::Matrix4d& at) {
    return mesh_outlines(mesh_mask(V, F, at, intrinsic_params, photo.cols, photo.rows));
  };
  const std::vector<std::vector<cv::Point>> final_outlines = outlines_at(pose);
  const std::vector<std::vector<cv::Point>> start_outlines = outlines_at(start_pose);
  // The final outline first, so that the start's dashes show where the two coincide.
  for (const std::vector<cv::Point>& outline : final_outlines)
    for (const cv::Point& p : outline) result.at<cv::Vec3b>(p) = kFinalOutlineColor;
  for (const std::vector<cv::Point>& outline : start_outlines)
    for (std::size_t k = 0; k < outline.size(); ++k)
      if (static_cast<int>(k % (kDashOn + kDashOff)) < kDashOn)
        result.at<cv::Vec3b>(outline[k]) = kStartOutlineColor;
  // A step of a pixel or two is easy to miss at full size: the largest one is shown magnified.
  cv::Point where;
  const double change = largest_change(final_outlines, start_outlines, photo.size(), where);
  if (change > 0) draw_zoom(result, result.clone(), where, change);
  draw_legend(result);
  return result;
}

cv::Mat photo_from_float(const cv::Mat& image) {
  cv::Mat photo;
  image.convertTo(photo, CV_8UC3, 255.0);
  return photo;
}

}  // namespace velunor
