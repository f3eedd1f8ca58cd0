#pragma once
// Checks that hold for every whole run of the program, whatever its input, and a reader for
// the coloured mesh it leaves behind.

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "helpers/run_program.h"

namespace velunor::test {

// The run ended by itself (no signal), no sanitizer reported anything, and no number on
// standard output is NaN or infinite.
void expect_sound_run(const ProgramResult& r);

// True when a whitespace-separated word of `text` is a NaN or infinity as a stream or
// printf writes it ("nan", "-nan", "inf", "-inf", any case).
bool has_non_finite_word(const std::string& text);

// Red, green, blue of every vertex of a colored_mesh.ply as the program writes it (binary,
// three doubles and three colour bytes per vertex). Empty, with a test failure, when the file
// is missing or not of that layout.
std::vector<cv::Vec3b> read_vertex_colors(const std::string& ply_path);

}  // namespace velunor::test
