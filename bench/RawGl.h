// What the benchmarks draw with raw GL to compare the device layer against: textured quads
// given in pixel coordinates (position, texture coordinate and an ARGB colour that modulates
// the texture, as the device's vertices carry it), drawn into a framebuffer of their own.
#pragma once
#include <epoxy/gl.h>

#include <cstdint>
#include <vector>

// Fragment code that shows the texture of stage 0 modulated by the vertex colour.
inline constexpr const char* kRawGlTextureFs = R"(#version 330 core
in vec2 v_uv;
in vec4 v_color;
uniform sampler2D s0;
out vec4 o;
void main() { o = texture(s0, v_uv) * v_color; }
)";

// Links the quad vertex stage with the fragment code fs, makes the program current and sets
// its pixel size (w, h) and samplers s0 and s1 to stages 0 and 1; 0 when it does not build.
inline GLuint RawGlQuadProgram(const char* fs, int w, int h) {
  static const char* const kVs = R"(#version 330 core
layout(location=0) in vec2 a_pos;
layout(location=1) in vec2 a_uv;
layout(location=2) in vec4 a_color;
uniform vec2 u_size;
out vec2 v_uv;
out vec4 v_color;
void main() {
  v_uv = a_uv;
  v_color = a_color;
  gl_Position = vec4(a_pos / u_size * 2.0 - 1.0, 0.0, 1.0);
}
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

// A w x h RGBA8 texture from ARGB pixels, rows top first (null: contents undefined).
inline GLuint RawGlTexture(int w, int h, const uint32_t* argb, GLenum filter) {
  GLuint t = 0;
  glGenTextures(1, &t);
  glBindTexture(GL_TEXTURE_2D, t);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, argb);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  return t;
}

struct RawGlVertex {
  float x, y, u, v;
  uint32_t argb;
};

// Appends one quad as four vertices of a triangle strip: (x0, y0)-(x1, y1) on the screen
// showing (u0, v0)-(u1, v1) of the texture.
inline void RawGlAddQuad(std::vector<RawGlVertex>* out, float x0, float y0, float x1, float y1, float u0 = 0,
                         float v0 = 0, float u1 = 1, float v1 = 1, uint32_t argb = 0xFFFFFFFFu) {
  out->insert(
      out->end(),
      {{x0, y0, u0, v0, argb}, {x1, y0, u1, v0, argb}, {x0, y1, u0, v1, argb}, {x1, y1, u1, v1, argb}});
}

// The frame the raw side draws into, its vertices in one buffer and the state it needs: made
// current on construction, everything deleted with it. The default framebuffer of the EGL
// context is incomplete, so the raw side keeps a colour texture of the frame's size, and a
// second one standing for the window: End copies the frame into it as the device's Present
// does (flipped, the whole frame) and waits for the GPU.
class RawGlFrame {
 public:
  RawGlFrame(int w, int h, const std::vector<RawGlVertex>& vertices) : m_w(w), m_h(h) {
    m_window = RawGlTexture(w, h, nullptr, GL_NEAREST);
    glGenFramebuffers(1, &m_windowFbo);
    glBindFramebuffer(GL_FRAMEBUFFER, m_windowFbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_window, 0);
    m_color = RawGlTexture(w, h, nullptr, GL_NEAREST);
    glGenFramebuffers(1, &m_fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_color, 0);
    glGenVertexArrays(1, &m_vao);
    glBindVertexArray(m_vao);
    glGenBuffers(1, &m_vbo);
    glBindBuffer(GL_ARRAY_BUFFER, m_vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(RawGlVertex)),
                 vertices.data(), GL_DYNAMIC_DRAW);
    constexpr GLsizei kStride = sizeof(RawGlVertex);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, kStride, nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, kStride, reinterpret_cast<void*>(8));
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, kStride, reinterpret_cast<void*>(16));
    glBindSampler(0, 0);
    glBindSampler(1, 0);
  }
  ~RawGlFrame() {
    glDeleteBuffers(1, &m_vbo);
    glDeleteVertexArrays(1, &m_vao);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &m_fbo);
    glDeleteTextures(1, &m_color);
    glDeleteFramebuffers(1, &m_windowFbo);
    glDeleteTextures(1, &m_window);
  }
  RawGlFrame(const RawGlFrame&) = delete;
  RawGlFrame& operator=(const RawGlFrame&) = delete;

  // The vertices again (as many as at construction or fewer).
  void Upload(const std::vector<RawGlVertex>& vertices) {
    glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(vertices.size() * sizeof(RawGlVertex)),
                    vertices.data());
  }
  // Puts back the state a frame starts from (the device layer may have changed it) and clears
  // to black; blending is on with source alpha.
  void Begin() const {
    glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
    glBindVertexArray(m_vao);
    glBindBuffer(GL_ARRAY_BUFFER, m_vbo);
    glViewport(0, 0, m_w, m_h);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glBindSampler(0, 0);
    glBindSampler(1, 0);
    glActiveTexture(GL_TEXTURE0);
  }
  // Copies the frame into the window's stand-in and waits for the GPU.
  void End() const {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_windowFbo);
    glDisable(GL_SCISSOR_TEST);
    glBlitFramebuffer(0, 0, m_w, m_h, 0, m_h, m_w, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
    glFinish();
  }

 private:
  int m_w, m_h;
  GLuint m_color = 0, m_fbo = 0, m_vao = 0, m_vbo = 0, m_window = 0, m_windowFbo = 0;
};
