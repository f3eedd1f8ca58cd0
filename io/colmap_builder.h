#pragma once
// The checks both COLMAP formats share, made as a reader meets each camera, image and point.

#include <Eigen/Core>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "io/colmap_reader.h"

namespace velunor {

class ColmapModelBuilder {
 public:
  // Each returns "" when the camera or image is taken, else the problem naming it ("camera 3:
  // ..."), for the reader to put after the file's name and place.
  std::string add_camera(const Camera& camera);
  // `q` is qw, qx, qy, qz as the file holds it, normalized here.
  std::string add_image(long long id, const Eigen::Vector4d& q, const Eigen::Vector3d& t,
                        long long camera_id, const std::string& name);
  // The 2D points of the image added last, in file order; their coordinates must be finite.
  std::string add_points2D(std::vector<ColmapPoint2D> points);
  // A 3D point, after all images: its id unused, its position finite and each track element
  // an image's 2D point. The problem names the point ("point 9: ...").
  std::string add_point(ColmapPoint3D point);

  // The model, images and points sorted by id.
  ColmapModel finish(bool binary);

 private:
  ColmapModel model_;
  std::unordered_map<int, std::size_t> camera_index_;
  std::unordered_map<int, std::size_t> image_index_;  // id to position in model_.images
  std::unordered_set<long long> point_ids_;
};

// The names of the models this program reads, for messages about one it does not.
std::string readable_models();

// Whether `id` can be an id of this program's (an int, not negative), for the readers'
// messages before a camera or image exists.
inline bool usable_id(long long id) { return id >= 0 && id <= 0x7fffffff; }

}  // namespace velunor
