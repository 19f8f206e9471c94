// What the benchmarks draw with raw GL to compare the device layer against: textured quads
// given in pixel coordinates (position, then texture coordinate, two floats each).
#pragma once
#include <epoxy/gl.h>

// Fragment code that shows the texture of stage 0 as it is.
inline constexpr const char* kRawGlTextureFs = R"(#version 330 core
in vec2 v_uv;
uniform sampler2D s0;
out vec4 o;
void main() { o = texture(s0, v_uv); }
)";

// Links the quad vertex stage with the fragment code fs, makes the program current and sets
// its pixel size (w, h) and samplers s0 and s1 to stages 0 and 1; 0 when it does not build.
inline GLuint RawGlQuadProgram(const char* fs, int w, int h) {
  static const char* const kVs = R"(#version 330 core
layout(location=0) in vec2 a_pos;
layout(location=1) in vec2 a_uv;
uniform vec2 u_size;
out vec2 v_uv;
void main() { v_uv = a_uv; gl_Position = vec4(a_pos / u_size * 2.0 - 1.0, 0.0, 1.0); }
)";
  auto shader = [](GLenum kind, const char* src) {
    GLuint s = glCreateShader(kind);
    glShaderSource(s, 1, &src, nullptr);
    glCompileShader(s);
    return s;
  };
  GLuint p = glCreateProgram();
  GLuint v = shader(GL_VERTEX_SHADER, kVs), f = shader(GL_FRAGMENT_SHADER, fs);
  glAttachShader(p, v);
  glAttachShader(p, f);
  glLinkProgram(p);
  glDeleteShader(v);
  glDeleteShader(f);
  GLint linked = GL_FALSE;
  glGetProgramiv(p, GL_LINK_STATUS, &linked);
  if (!linked) {
    glDeleteProgram(p);
    return 0;
  }
  glUseProgram(p);
  glUniform2f(glGetUniformLocation(p, "u_size"), static_cast<float>(w), static_cast<float>(h));
  glUniform1i(glGetUniformLocation(p, "s0"), 0);
  glUniform1i(glGetUniformLocation(p, "s1"), 1);
  return p;
}
