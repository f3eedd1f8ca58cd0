/*
 * Draws a triangle mesh through OpenGL, lit from the eye, in vertex colours or with texture pages,
 * optionally with its edges on top. upload checks the mesh, builds the shader program and fills an
 * indexed vertex buffer; upload_texture needs that program and adds a second, unindexed buffer
 * with three corners per face, grouped by page. draw chooses between the two buffers on each call.
 * Each upload begins by releasing what it replaces, so a failed one leaves no old data behind.
 * Creating, drawing and deleting need the same GL context, with its functions loaded.
 */
#include "view/mesh_drawer.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <glm/gtc/type_ptr.hpp>
#include <limits>
#include <vector>

#include "view/viewer_normals.h"

namespace velunor {

namespace {

// GLSL 1.20 runs on compatibility contexts, the only kind GLFW, GLUT and EGL all give us.
const char* const kVertexShader = R"(#version 120
attribute vec3 position;
attribute vec3 normal;
attribute vec3 colour;
attribute vec2 texcoord;
uniform mat4 modelview;
uniform mat4 projection;
uniform mat3 normal_matrix;
varying vec3 eye_position;
varying vec3 eye_normal;
varying vec3 vertex_colour;
varying vec2 page_coord;
void main() {
  vec4 eye = modelview * vec4(position, 1.0);
  eye_position = eye.xyz;
  eye_normal = normal_matrix * normal;
  vertex_colour = colour;
  // Pages go up top row first; texture coordinates count v upward.
  page_coord = vec2(texcoord.x, 1.0 - texcoord.y);
  gl_Position = projection * eye;
}
)";

// A headlight: ambient plus diffuse from a light at the eye. Both sides are lit because scans
// rarely have consistent orientation; a vertex without a normal is lit fully.
const char* const kFragmentShader = R"(#version 120
varying vec3 eye_position;
varying vec3 eye_normal;
varying vec3 vertex_colour;
varying vec2 page_coord;
uniform int line_mode;
uniform int textured;
uniform sampler2D page;
void main() {
  if (line_mode != 0) {
    gl_FragColor = vec4(0.0, 0.0, 0.0, 1.0);
    return;
  }
  float diffuse = 1.0;
  float normal_length = length(eye_normal);
  float eye_distance = length(eye_position);
  if (normal_length > 0.0 && eye_distance > 0.0)
    diffuse = abs(dot(eye_normal / normal_length, -eye_position / eye_distance));
  vec3 albedo = textured != 0 ? texture2D(page, page_coord).rgb : vertex_colour;
  gl_FragColor = vec4(albedo * (0.3 + 0.7 * diffuse), 1.0);
}
)";

// Fixed attribute slots, bound by name before linking because a binding takes effect only at the
// next link. Slots 0, 1, 2 also follow the order of the fields in the vertex buffer, which draw
// uses to compute offsets.
enum Attribute : GLuint { kPosition = 0, kNormal = 1, kColor = 2, kTexcoord = 3 };
constexpr int kFloatsPerVertex = 9;
// A textured corner: position, normal, texture coordinate.
constexpr int kFloatsPerCorner = 8;

// Returns 0 with the driver's log in `error` on failure; otherwise the caller owns the shader.
GLuint compile_shader(GLenum type, const char* source, std::string& error) {
  const GLuint shader = glCreateShader(type);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok != GL_TRUE) {
    char log[1024] = {0};
    glGetShaderInfoLog(shader, sizeof(log), nullptr, log);
    error = std::string("viewer shader does not compile: ") + log;
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

// Compiles and links both shaders. A failing path deletes what was created and returns 0, which
// the class uses to mean no program; otherwise the caller owns the result.
GLuint build_program(std::string& error) {
  const GLuint vertex = compile_shader(GL_VERTEX_SHADER, kVertexShader, error);
  if (vertex == 0) return 0;
  const GLuint fragment = compile_shader(GL_FRAGMENT_SHADER, kFragmentShader, error);
  if (fragment == 0) {
    glDeleteShader(vertex);
    return 0;
  }
  const GLuint program = glCreateProgram();
  glAttachShader(program, vertex);
  glAttachShader(program, fragment);
  glBindAttribLocation(program, kPosition, "position");
  glBindAttribLocation(program, kNormal, "normal");
  glBindAttribLocation(program, kColor, "colour");
  glBindAttribLocation(program, kTexcoord, "texcoord");
  glLinkProgram(program);
  // Attached shaders are only marked for deletion here and go with the program, so one handle is
  // enough to keep.
  glDeleteShader(vertex);
  glDeleteShader(fragment);
  GLint ok = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (ok != GL_TRUE) {
    char log[1024] = {0};
    glGetProgramInfoLog(program, sizeof(log), nullptr, log);
    error = std::string("viewer shader does not link: ") + log;
    glDeleteProgram(program);
    return 0;
  }
  return program;
}

}  // namespace

// Guards the raw reads and narrowing casts in upload. An empty mesh passes, and so does an empty
// C, which means no colours.
bool check_view_mesh(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, const Eigen::MatrixXd& C,
                     std::string& error) {
  if (V.rows() > 0 && V.cols() != 3) {
    error = "mesh vertices must have 3 coordinates, not " + std::to_string(V.cols());
    return false;
  }
  if (!V.allFinite()) {
    error = "mesh has a non-finite vertex coordinate";
    return false;
  }
  if (F.rows() > 0 && F.cols() != 3) {
    error = "mesh faces must have 3 corners, not " + std::to_string(F.cols());
    return false;
  }
  // minCoeff needs a non-empty matrix, hence the size test first. With 10 vertices the valid
  // indices are 0 to 9.
  if (F.size() > 0 && (F.minCoeff() < 0 || F.maxCoeff() >= V.rows())) {
    error = "mesh face index out of range (" + std::to_string(V.rows()) + " vertices)";
    return false;
  }
  // F.size() counts corners, three per face, and is what glDrawElements takes as a GLsizei. With a
  // 32-bit GLsizei the limit is 715827882 faces.
  if (F.size() * 1.0 > double(std::numeric_limits<GLsizei>::max())) {
    error = "mesh has too many faces to draw";
    return false;
  }
  if (C.size() > 0 && (C.rows() != V.rows() || C.cols() != 3)) {
    error = "vertex colours are " + std::to_string(C.rows()) + " x " + std::to_string(C.cols()) +
            ", expected " + std::to_string(V.rows()) + " x 3";
    return false;
  }
  return true;
}

// Releases the old mesh and its texture first, so after a failure draw only clears the screen, and
// after a success the texture has to be uploaded again.
bool MeshDrawer::upload(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F,
                        const Eigen::MatrixXd& C, std::string& error) {
  release();
  if (!check_view_mesh(V, F, C, error)) return false;
  program_ = build_program(error);
  if (program_ == 0) return false;

  const Eigen::MatrixXf normals = shading_normals(V, F);
  std::vector<float> vertices(size_t(V.rows()) * kFloatsPerVertex);
  for (Eigen::Index v = 0; v < V.rows(); ++v) {
    // Nine interleaved floats per vertex: vertex 2 begins at float 18, its normal at 21 and its
    // colour at 24.
    float* out = &vertices[size_t(v) * kFloatsPerVertex];
    for (int k = 0; k < 3; ++k) {
      out[k] = float(V(v, k));
      out[3 + k] = normals(v, k);
      // Out-of-range colours would only saturate; clamp them, and show a missing one as black.
      const double color = C.size() > 0 && std::isfinite(C(v, k)) ? C(v, k) : 0.0;
      out[6 + k] = float(std::clamp(color, 0.0, 1.0));
    }
  }
  std::vector<std::uint32_t> indices(size_t(F.size()));
  for (Eigen::Index f = 0; f < F.rows(); ++f)
    for (int k = 0; k < 3; ++k) indices[size_t(f) * 3 + k] = std::uint32_t(F(f, k));
  index_count_ = int(indices.size());

  // The caller's buffer bindings are put back after the upload, so other GL code sharing the
  // context still finds its own.
  GLint array_binding = 0, element_binding = 0;
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &array_binding);
  glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &element_binding);
  glGenBuffers(1, &vertex_buffer_);
  glBindBuffer(GL_ARRAY_BUFFER, vertex_buffer_);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(float)), vertices.data(),
               GL_STATIC_DRAW);
  glGenBuffers(1, &index_buffer_);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, index_buffer_);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * sizeof(std::uint32_t)),
               indices.data(), GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, GLuint(array_binding));
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, GLuint(element_binding));
  // glBufferData returns nothing; a failed allocation shows only in the error flag.
  if (glGetError() == GL_OUT_OF_MEMORY) {
    error = "not enough graphics memory for the mesh";
    release();
    return false;
  }
  return true;
}

// Expands the mesh to separate corners, because a vertex can have different texture coordinates in
// different faces, which shared indexed vertices cannot express. V and F have to satisfy
// check_view_mesh already, as only the texture is checked here.
bool MeshDrawer::upload_texture(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F,
                                const MeshTexture& texture, std::string& error) {
  release_texture();
  if (program_ == 0) {
    error = "texture given before the mesh";
    return false;
  }
  if (!check_mesh_texture(texture, F.rows(), error)) return false;

  // Faces grouped by page, so that each page is bound once per frame.
  std::vector<Eigen::Index> order(size_t(F.rows()));
  for (Eigen::Index f = 0; f < F.rows(); ++f) order[size_t(f)] = f;
  std::stable_sort(order.begin(), order.end(), [&texture](Eigen::Index a, Eigen::Index b) {
    return texture.face_page[size_t(a)] < texture.face_page[size_t(b)];
  });
  // Computed as in upload, so for the same mesh switching the texture on leaves the shading
  // unchanged.
  const Eigen::MatrixXf normals = shading_normals(V, F);
  std::vector<float> corners(size_t(F.size()) * kFloatsPerCorner);
  page_ranges_.assign(texture.pages.size(), {0, 0});
  for (size_t i = 0; i < order.size(); ++i) {
    const Eigen::Index f = order[i];
    PageRange& range = page_ranges_[size_t(texture.face_page[size_t(f)])];
    // The first face met on a page sets the start of its range. With face_page {1, 0, 1} the face
    // order is 1, 0, 2, so page 0 gets first 0, count 3 and page 1 gets first 3, count 6.
    if (range.count == 0) range.first = int(i * 3);
    range.count += 3;
    for (int k = 0; k < 3; ++k) {
      float* out = &corners[(i * 3 + size_t(k)) * kFloatsPerCorner];
      const int v = F(f, k);
      for (int c = 0; c < 3; ++c) {
        out[c] = float(V(v, c));
        out[3 + c] = normals(v, c);
      }
      // uv has one row per corner in the original face order, so it is read by f while the output
      // goes to the sorted place i.
      out[6] = texture.uv(3 * f + k, 0);
      out[7] = texture.uv(3 * f + k, 1);
    }
  }

  GLint array_binding = 0, texture_binding = 0, alignment = 4;
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &array_binding);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture_binding);
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
  glGenBuffers(1, &corner_buffer_);
  glBindBuffer(GL_ARRAY_BUFFER, corner_buffer_);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(corners.size() * sizeof(float)), corners.data(),
               GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, GLuint(array_binding));
  // Rows of three-byte pixels are packed tightly: a page 5 pixels wide has rows of 15 bytes, which
  // an alignment of 4 would read as 16.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  page_textures_.assign(texture.pages.size(), 0);
  glGenTextures(GLsizei(page_textures_.size()), page_textures_.data());
  for (size_t p = 0; p < texture.pages.size(); ++p) {
    // A page that is a view into a larger image has gaps between its rows; cloning packs them.
    const cv::Mat page = texture.pages[p].isContinuous() ? texture.pages[p] : texture.pages[p].clone();
    glBindTexture(GL_TEXTURE_2D, page_textures_[p]);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, page.cols, page.rows, 0, GL_BGR, GL_UNSIGNED_BYTE,
                 page.data);
    // Mipmaps keep a far-off textured mesh from shimmering; the pages are padded for them.
    glGenerateMipmap(GL_TEXTURE_2D);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
  glBindTexture(GL_TEXTURE_2D, GLuint(texture_binding));
  if (glGetError() == GL_OUT_OF_MEMORY) {
    error = "not enough graphics memory for the texture";
    release_texture();
    return false;
  }
  return true;
}

// Clears the target even with nothing to draw, and falls back to vertex colours when there is no
// texture. Buffer bindings, the program and the depth-test and culling switches are noted before
// drawing and put back after it.
void MeshDrawer::draw(const glm::mat4& view, const glm::mat4& projection, bool wireframe,
                      bool textured) const {
  glClearColor(kViewerBackground[0], kViewerBackground[1], kViewerBackground[2], 1.0f);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  if (program_ == 0 || index_count_ == 0) return;
  textured = textured && has_texture();

  GLint previous_program = 0, array_binding = 0, element_binding = 0, texture_binding = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &previous_program);
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &array_binding);
  glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &element_binding);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture_binding);

  glUseProgram(program_);
  // The inverse transpose keeps normals perpendicular to the surface even if view scales unevenly;
  // for a pure rotation it is the rotation itself.
  const glm::mat3 normal_matrix = glm::transpose(glm::inverse(glm::mat3(view)));
  glUniformMatrix4fv(glGetUniformLocation(program_, "modelview"), 1, GL_FALSE,
                     glm::value_ptr(view));
  glUniformMatrix4fv(glGetUniformLocation(program_, "projection"), 1, GL_FALSE,
                     glm::value_ptr(projection));
  glUniformMatrix3fv(glGetUniformLocation(program_, "normal_matrix"), 1, GL_FALSE,
                     glm::value_ptr(normal_matrix));
  const GLint line_mode = glGetUniformLocation(program_, "line_mode");
  glUniform1i(glGetUniformLocation(program_, "textured"), textured ? 1 : 0);
  glUniform1i(glGetUniformLocation(program_, "page"), 0);

  std::vector<GLuint> attributes;
  if (textured) {
    attributes = {kPosition, kNormal, kTexcoord};
    glBindBuffer(GL_ARRAY_BUFFER, corner_buffer_);
    const GLsizei stride = kFloatsPerCorner * sizeof(float);
    glVertexAttribPointer(kPosition, 3, GL_FLOAT, GL_FALSE, stride, nullptr);
    glVertexAttribPointer(kNormal, 3, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(3 * sizeof(float)));
    glVertexAttribPointer(kTexcoord, 2, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(6 * sizeof(float)));
    glActiveTexture(GL_TEXTURE0);
  } else {
    attributes = {kPosition, kNormal, kColor};
    glBindBuffer(GL_ARRAY_BUFFER, vertex_buffer_);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, index_buffer_);
    const GLsizei stride = kFloatsPerVertex * sizeof(float);
    // The slot number times three is the field's float offset: with 4-byte floats, kNormal starts
    // at byte 12 and kColor at byte 24.
    for (GLuint attribute : attributes)
      glVertexAttribPointer(attribute, 3, GL_FLOAT, GL_FALSE, stride,
                            reinterpret_cast<const void*>(size_t(attribute) * 3 * sizeof(float)));
  }
  for (GLuint attribute : attributes) glEnableVertexAttribArray(attribute);
  // Runs once for the faces and again for the edges, on the same buffers. The nullptr given to
  // glDrawElements is an offset into the bound index buffer, so it means the start.
  const auto draw_faces = [&]() {
    if (!textured) {
      glDrawElements(GL_TRIANGLES, index_count_, GL_UNSIGNED_INT, nullptr);
      return;
    }
    for (size_t p = 0; p < page_ranges_.size(); ++p) {
      if (page_ranges_[p].count == 0) continue;
      glBindTexture(GL_TEXTURE_2D, page_textures_[p]);
      glDrawArrays(GL_TRIANGLES, page_ranges_[p].first, page_ranges_[p].count);
    }
  };

  const GLboolean depth_test = glIsEnabled(GL_DEPTH_TEST);
  const GLboolean cull_face = glIsEnabled(GL_CULL_FACE);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  glDisable(GL_CULL_FACE);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glUniform1i(line_mode, 0);
  if (wireframe) {
    // Push the faces back a little so that their edges win the depth test.
    glEnable(GL_POLYGON_OFFSET_FILL);
    // GL_LESS rejects equal depth, so without the offset the edges drawn second would lose to
    // their own faces.
    glPolygonOffset(1.0f, 1.0f);
  }
  draw_faces();
  if (wireframe) {
    glDisable(GL_POLYGON_OFFSET_FILL);
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    glUniform1i(line_mode, 1);
    draw_faces();
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  }

  // Attribute arrays left enabled could make later draws by other code read from these buffers.
  for (GLuint attribute : attributes) glDisableVertexAttribArray(attribute);
  if (!depth_test) glDisable(GL_DEPTH_TEST);
  if (cull_face) glEnable(GL_CULL_FACE);
  glBindTexture(GL_TEXTURE_2D, GLuint(texture_binding));
  glBindBuffer(GL_ARRAY_BUFFER, GLuint(array_binding));
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, GLuint(element_binding));
  glUseProgram(GLuint(previous_program));
}

// Resetting the handle and the lists after deletion makes a second call do nothing.
void MeshDrawer::release_texture() {
  if (corner_buffer_ != 0) glDeleteBuffers(1, &corner_buffer_);
  if (!page_textures_.empty())
    glDeleteTextures(GLsizei(page_textures_.size()), page_textures_.data());
  corner_buffer_ = 0;
  page_textures_.clear();
  page_ranges_.clear();
}

// Takes the texture along, since its corners were built from this mesh and draw with this program.
// Ends with program_ and index_count_ at 0, the state in which draw only clears.
void MeshDrawer::release() {
  release_texture();
  if (vertex_buffer_ != 0) glDeleteBuffers(1, &vertex_buffer_);
  if (index_buffer_ != 0) glDeleteBuffers(1, &index_buffer_);
  if (program_ != 0) glDeleteProgram(program_);
  vertex_buffer_ = index_buffer_ = program_ = 0;
  index_count_ = 0;
}

}  // namespace velunor
