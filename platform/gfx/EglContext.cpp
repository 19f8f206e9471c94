#include "platform/gfx/EglContext.h"

#include <epoxy/egl.h>

#include <atomic>
#include <cstdlib>

namespace gfx {

namespace {
std::atomic<unsigned> g_switches{0};
}  // namespace

unsigned EglContext::Switches() { return g_switches.load(std::memory_order_relaxed); }

EglContext::EglContext(bool hardware) {
  if (!hardware) setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
  if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless")) {
    error_ = "EGL_MESA_platform_surfaceless is missing";
    return;
  }
  EGLDisplay dpy = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  EGLint major = 0, minor = 0;
  if (dpy == EGL_NO_DISPLAY || !eglInitialize(dpy, &major, &minor)) {
    error_ = "no surfaceless EGL display";
    return;
  }
  display_ = dpy;
  if (!eglBindAPI(EGL_OPENGL_API)) {
    error_ = "EGL cannot bind OpenGL";
    return;
  }
  const EGLint configAttrs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE, 0, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  if (!eglChooseConfig(dpy, configAttrs, &config, 1, &count) || count == 0) config = nullptr;
  const EGLint ctxAttrs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                             EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
  EGLContext ctx = eglCreateContext(dpy, config ? config : EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, ctxAttrs);
  if (ctx == EGL_NO_CONTEXT) {
    error_ = "cannot create a GL 3.3 core context";
    return;
  }
  ++g_switches;
  if (!eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx)) {
    eglDestroyContext(dpy, ctx);
    error_ = "cannot make the context current";
    return;
  }
  context_ = ctx;
}

bool EglContext::MakeCurrent() {
  ++g_switches;
  return context_ && eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) == EGL_TRUE;
}

bool EglContext::IsCurrent() const { return context_ && eglGetCurrentContext() == context_; }

EglContext::~EglContext() {
  if (display_) {
    ++g_switches;
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (context_) eglDestroyContext(display_, context_);
    // The display stays initialised: terminating it unloads the driver, and a later context
    // in the same process would load it again.
  }
}

}  // namespace gfx
