/*
 * Writes a mesh as OBJ text and, separately, the material file it refers to. The two outputs meet
 * only in the names atlas_K, so each page used by a face must be below the `pages` given to the
 * material writer.
 */
#include "io/textured_obj.h"

#include <cstdio>

#include "io/text_file_writer.h"

namespace velunor {

bool write_textured_obj(const std::string& obj_path, const std::string& mtl_name,
                        const Eigen::MatrixXd& V, const Eigen::MatrixXi& F,
                        const Eigen::MatrixXd& uv, const std::vector<int>& face_page,
                        std::string& error) {
  return write_text_file(
      obj_path,
      [&](std::ostream& out) {
        out << "mtllib " << mtl_name << '\n';
        for (Eigen::Index i = 0; i < V.rows(); ++i)
          out << "v " << V(i, 0) << ' ' << V(i, 1) << ' ' << V(i, 2) << '\n';
        char line[96];
        for (Eigen::Index f = 0; f < F.rows(); ++f)
          for (int k = 0; k < 3; ++k) {
            std::snprintf(line, sizeof line, "vt %.8f %.8f\n", uv(f, 2 * k), uv(f, 2 * k + 1));
            out << line;
          }
        int page = -1;
        for (Eigen::Index f = 0; f < F.rows(); ++f) {
          // Only a change of page writes a line, so pages 0, 0, 1, 0 give three `usemtl` lines;
          // faces are not regrouped, which keeps their order.
          if (face_page[f] != page) {
            page = face_page[f];
            out << "usemtl atlas_" << page << '\n';
          }
          // The vt loop wrote three entries per face in face order, so face 2 uses 7, 8 and 9;
          // both loops must keep that order.
          const long t = 3 * static_cast<long>(f) + 1;
          out << "f " << F(f, 0) + 1 << '/' << t << ' ' << F(f, 1) + 1 << '/' << t + 1 << ' '
              << F(f, 2) + 1 << '/' << t + 2 << '\n';
        }
      },
      error);
}

bool write_atlas_mtl(const std::string& mtl_path, int pages, const std::string& page_prefix,
                     std::string& error) {
  return write_text_file(
      mtl_path,
      [&](std::ostream& out) {
        for (int k = 0; k < pages; ++k)
          out << "newmtl atlas_" << k << "\nKa 1 1 1\nKd 1 1 1\nKs 0 0 0\nillum 1\nmap_Kd "
              << page_prefix << k << ".png\n\n";
      },
      error);
}

}  // namespace velunor
