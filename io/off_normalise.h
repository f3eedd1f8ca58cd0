#pragma once
// Checking pre-pass for ASCII OFF text ahead of CGAL's OFF reader.

#include <string>
#include <string_view>

namespace velunor {

// Rewrites the OFF text `in` into plain OFF: the header "OFF", the vertex and face
// counts, one line "x y z" per vertex (the file's own number text; normals, colours and
// texture coordinates dropped) and one line "k i0 .. ik-1" per face (face colours dropped).
// CGAL's scanner converts face sizes, indices and colours from doubles without range
// checks, so every count and index is checked here first: counts and indices must be
// whole non-negative numbers, indices below the vertex count, and the file must hold as
// many vertex and face lines as it declares. The keywords OFF, COFF, NOFF, CNOFF and
// their ST forms are read; binary, homogeneous (4OFF) and n-dimensional OFF are refused.
// Returns false with the reason (and line number) in `error`.
bool normalise_off(std::string_view in, std::string& out, std::string& error);

}  // namespace velunor
