#pragma once
// Per-view colour gains as a small text file.
//
// Format: lines starting with '#' are comments; then one line per view in view order,
// "<view index> <red gain> <green gain> <blue gain>". A photograph's value is about the gain
// times the vertex colour, channel by channel.

#include <Eigen/Core>
#include <string>

namespace velunor {

// Writes `gains` (views x 3, red, green, blue). False with `error` naming the file on failure.
bool write_exposure_gains(const std::string& path, const Eigen::MatrixXd& gains,
                          std::string& error);

// Reads the format above into `gains` (views x 3). Views must be numbered 0, 1, ... in order
// and every gain must be a positive finite number.
bool read_exposure_gains(const std::string& path, Eigen::MatrixXd& gains, std::string& error);

}  // namespace velunor
