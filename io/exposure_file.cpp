/*
 * Stores per-view colour gains as one numbered text line per view and reads them back. The reader
 * uses the numbers to confirm that the views are complete and in order, and fills the caller's
 * matrix only once the whole file is accepted.
 */
#include "io/exposure_file.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "io/text_file_writer.h"

namespace velunor {

bool write_exposure_gains(const std::string& path, const Eigen::MatrixXd& gains,
                          std::string& error) {
  return write_text_file(
      path,
      [&](std::ostream& out) {
        out << "# view red green blue: per-view colour gains, geometric mean 1 per channel\n";
        char line[128];
        for (Eigen::Index i = 0; i < gains.rows(); ++i) {
          // Gains are rounded to six decimals, so 1.23456789 reads back as 1.234568.
          std::snprintf(line, sizeof line, "%ld %.6f %.6f %.6f\n", static_cast<long>(i),
                        gains(i, 0), gains(i, 1), gains(i, 2));
          out << line;
        }
      },
      error);
}

bool read_exposure_gains(const std::string& path, Eigen::MatrixXd& gains, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = path + ": cannot be opened";
    return false;
  }
  std::vector<Eigen::Vector3d> rows;
  std::string text;
  int line_number = 0;
  while (std::getline(in, text)) {
    ++line_number;
    if (text.empty() || text[0] == '#') continue;
    std::istringstream fields(text);
    long index = -1;
    Eigen::Vector3d g;
    // The index must equal the number of rows read so far, which refuses a skipped, repeated or
    // swapped view: after views 0 and 1 only 2 is accepted.
    if (!(fields >> index >> g(0) >> g(1) >> g(2)) ||
        index != static_cast<long>(rows.size()) || !g.allFinite() || g.minCoeff() <= 0.0) {
      error = path + ": line " + std::to_string(line_number) +
              ": expected view " + std::to_string(rows.size()) + " and three positive gains";
      return false;
    }
    rows.push_back(g);
  }
  // A file with only comments gives a matrix of 0 rows and 3 columns, and counts as success.
  gains.resize(static_cast<Eigen::Index>(rows.size()), 3);
  for (std::size_t i = 0; i < rows.size(); ++i) gains.row(static_cast<Eigen::Index>(i)) = rows[i];
  return true;
}

}  // namespace velunor
