#include "platform/gfx/EglContext.h"

#include <epoxy/egl.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace gfx {

namespace {
std::atomic<unsigned> g_switches{0};
}  // namespace

unsigned EglContext::Switches() { return g_switches.load(std::memory_order_relaxed); }

namespace {

// A display on the first graphics card the EGL drivers list. NVIDIA's driver has no
// surfaceless platform; Mesa has both, and lists its software renderer as a device without a
// DRM node. No display without a card.
EGLDisplay CardDisplay() {
  if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_device") ||
      !(epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_device_enumeration") ||
        epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_device_base")))
    return EGL_NO_DISPLAY;
  EGLDeviceEXT devices[16];
  EGLint count = 0;
  if (!eglQueryDevicesEXT(16, devices, &count)) return EGL_NO_DISPLAY;
  for (EGLint i = 0; i < count; ++i) {
    const char* extensions = eglQueryDeviceStringEXT(devices[i], EGL_EXTENSIONS);
    if (!extensions || !std::strstr(extensions, "EGL_EXT_device_drm")) continue;
    EGLDisplay dpy = eglGetPlatformDisplayEXT(EGL_PLATFORM_DEVICE_EXT, devices[i], nullptr);
    EGLint major = 0, minor = 0;
    if (dpy != EGL_NO_DISPLAY && eglInitialize(dpy, &major, &minor)) return dpy;
  }
  return EGL_NO_DISPLAY;
}

EGLDisplay SurfacelessDisplay(std::string* error) {
  if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless")) {
    *error = "EGL_MESA_platform_surfaceless is missing";
    return EGL_NO_DISPLAY;
  }
  EGLDisplay dpy = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  EGLint major = 0, minor = 0;
  if (dpy == EGL_NO_DISPLAY || !eglInitialize(dpy, &major, &minor)) {
    *error = "no surfaceless EGL display";
    return EGL_NO_DISPLAY;
  }
  return dpy;
}

// An OpenGL 3.3 core context on the display, made current; none (and why) when it cannot be.
EGLContext CurrentCoreContext(EGLDisplay dpy, std::string* error) {
  if (!eglBindAPI(EGL_OPENGL_API)) {
    *error = "EGL cannot bind OpenGL";
    return EGL_NO_CONTEXT;
  }
  const EGLint configAttrs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE, 0, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  if (!eglChooseConfig(dpy, configAttrs, &config, 1, &count) || count == 0) config = nullptr;
  const EGLint ctxAttrs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                             EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
  EGLContext ctx = eglCreateContext(dpy, config ? config : EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, ctxAttrs);
  if (ctx == EGL_NO_CONTEXT) {
    *error = "cannot create a GL 3.3 core context";
    return EGL_NO_CONTEXT;
  }
  ++g_switches;
  if (!eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx)) {
    eglDestroyContext(dpy, ctx);
    *error = "cannot make the context current";
    return EGL_NO_CONTEXT;
  }
  return ctx;
}

}  // namespace

EglContext::EglContext(bool hardware) {
  if (!hardware) setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
  // A card of the machine's first; Mesa's surfaceless platform picks a card or, without one,
  // its software renderer.
  if (hardware) {
    EGLDisplay card = CardDisplay();
    if (card != EGL_NO_DISPLAY) {
      if (EGLContext ctx = CurrentCoreContext(card, &error_); ctx != EGL_NO_CONTEXT) {
        display_ = card;
        context_ = ctx;
        error_.clear();
        return;
      }
    }
  }
  EGLDisplay dpy = SurfacelessDisplay(&error_);
  if (dpy == EGL_NO_DISPLAY) return;
  display_ = dpy;
  context_ = CurrentCoreContext(dpy, &error_);
  if (context_ == EGL_NO_CONTEXT) context_ = nullptr;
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
