// The web view's WebKit part, a shared module of its own (libvg_webview.so beside the
// executable): WebKitGTK and the libraries it brings are loaded only when a web view is first
// made, not at every start. The window layer reaches it through this table alone.
#pragma once

typedef struct _GtkWidget GtkWidget;

namespace win {

inline constexpr const char* kWebViewModuleFile = "libvg_webview.so";
inline constexpr int kWebViewModuleVersion = 1;

struct WebViewModule {
  int version;  // kWebViewModuleVersion
  // A view with a context of its own that keeps nothing on disk. Links that would open a new
  // window go to openUri; refused downloads are told to log (one line each).
  GtkWidget* (*create)(void (*openUri)(const char* uri), void (*log)(const char* line));
  // Shows the page at the address ("about:blank" for an empty one).
  void (*load)(GtkWidget* view, const char* uri);
};

}  // namespace win

// The module's one entry point.
extern "C" const win::WebViewModule* vg_webview_module();
