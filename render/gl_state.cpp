// The fixed-function state every depth render starts from.

#include <GL/gl.h>

#include "render/render_context.h"

namespace velunor {

std::string current_gl_renderer() {
  const GLubyte* text = glGetString(GL_RENDERER);
  return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

void init_gl_state() {
  // Material and light are set but lighting stays off: depth renders never need them.
  GLfloat mat_specular[] = {1.0f, 1.0f, 1.0f, 1.0f};
  GLfloat mat_shininess[] = {50.0f};
  GLfloat light_position[] = {1.0f, 1.0f, 1.0f, 0.0f};
  glClearColor(0, 0, 0, 0);
  glClearDepth(1.0);
  glColor3f(0.5f, 0.5f, 0.5f);
  glShadeModel(GL_SMOOTH);
  glMaterialfv(GL_FRONT, GL_SPECULAR, mat_specular);
  glMaterialfv(GL_FRONT, GL_SHININESS, mat_shininess);
  glLightfv(GL_LIGHT0, GL_POSITION, light_position);
  glDepthFunc(GL_LESS);
  glEnable(GL_DEPTH_TEST);
}

}  // namespace velunor
