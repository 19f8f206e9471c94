// The web view's WebKit part, a shared module of its own (libvg_webview.so beside the
// executable): WebKitGTK and the libraries it brings are loaded only when a web view is first
// made, not at every start. The window layer reaches it through this table alone.
#pragma once

typedef struct _GtkWidget GtkWidget;

namespace win {

inline constexpr const char* kWebViewModuleFile = "libvg_webview.so";
inline constexpr int kWebViewModuleVersion = 2;

struct WebViewModule {
  int version;  // kWebViewModuleVersion
  // Loads the GL driver (on a machine without a graphics card Mesa's whole software renderer)
  // on the thread that calls it, the one that loads the module: WebKit's start loads it for
  // its display when the first context is made, on the main thread, unless it is there.
  void (*warm)();
  // Makes the next part of the context the next view will have (WebKit's start, which must
  // run on the main thread, takes tens of milliseconds per part); true once it is made. Called
  // from one main loop iteration to the next, so the windows keep answering meanwhile.
  bool (*prepare)();
  // Lets go of what prepare made when no view is to have it (its processes end).
  void (*discard)();
  // A view with a context of its own that keeps nothing on disk (the one prepared, else a new
  // one). Links that would open a new window go to openUri; refused downloads are told to log
  // (one line each).
  GtkWidget* (*create)(void (*openUri)(const char* uri), void (*log)(const char* line));
  // Shows the page at the address ("about:blank" for an empty one).
  void (*load)(GtkWidget* view, const char* uri);
};

}  // namespace win

// The module's one entry point.
extern "C" const win::WebViewModule* vg_webview_module();
