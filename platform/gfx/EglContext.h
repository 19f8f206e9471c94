// A headless OpenGL 3.3 core context, made current on the calling thread: on EGL's
// surfaceless platform (Mesa), or with `hardware` on the first graphics card EGL lists when
// there is one. Tests and benchmarks draw through the device on it; there is no window and
// Present copies into framebuffer 0, which is incomplete and ignored. The game window draws
// on one as well, into a framebuffer of its own that the window layer shows.
#pragma once
#include <string>

namespace gfx {

class EglContext {
 public:
  // Software rendering (llvmpipe) unless `hardware` is set.
  explicit EglContext(bool hardware = false);
  ~EglContext();
  EglContext(const EglContext&) = delete;
  EglContext& operator=(const EglContext&) = delete;
  bool ok() const { return context_ != nullptr; }
  // Makes the context current on the calling thread again (after another one was).
  bool MakeCurrent();
  bool IsCurrent() const;
  // Counts the times any context of ours was made current or released on any thread: while
  // it stands still, what was current is current still.
  static unsigned Switches();
  const std::string& error() const { return error_; }

 private:
  void* display_ = nullptr;
  void* context_ = nullptr;
  std::string error_;
};

}  // namespace gfx
