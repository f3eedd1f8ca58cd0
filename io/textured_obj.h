#pragma once
// The textured mesh as OBJ with its material file.

#include <Eigen/Core>
#include <string>
#include <vector>

namespace velunor {

// Writes `obj_path` (its material file named `mtl_name`, beside it): the vertices V (n x 3) in
// order, per face corner a `vt` from uv (m x 6: u, v of corners 0, 1, 2), the faces F (m x 3)
// in order as `f a/ta b/tb c/tc` (1-based), with `usemtl atlas_K` before a face whose page
// differs from the face before it. False, with the reason in `error`, on any failure.
bool write_textured_obj(const std::string& obj_path, const std::string& mtl_name,
                        const Eigen::MatrixXd& V, const Eigen::MatrixXi& F,
                        const Eigen::MatrixXd& uv, const std::vector<int>& face_page,
                        std::string& error);

// Writes the material file: per page K `newmtl atlas_K` with map_Kd `<page_prefix>K.png`.
bool write_atlas_mtl(const std::string& mtl_path, int pages, const std::string& page_prefix,
                     std::string& error);

}  // namespace velunor
