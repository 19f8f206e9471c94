// The WebKit half of the window layer's web view (see WebViewModule.h).
#include "platform/win/WebViewModule.h"

#include <epoxy/egl.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

void (*g_openUri)(const char*) = nullptr;
void (*g_log)(const char*) = nullptr;

// A link the page opens in a new window goes to the desktop's browser, which takes only web
// and mail addresses; the view keeps its page. A reply the view would save instead of showing
// (an attachment, a type it cannot show) is refused: the page writes nothing on the disk.
gboolean OnPolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && g_openUri) g_openUri(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitResponsePolicyDecision* reply = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  bool attachment = false;
  if (SoupMessageHeaders* headers =
          webkit_uri_response_get_http_headers(webkit_response_policy_decision_get_response(reply))) {
    char* disposition = nullptr;
    if (soup_message_headers_get_content_disposition(headers, &disposition, nullptr))
      attachment = g_ascii_strcasecmp(disposition, "attachment") == 0;
    g_free(disposition);
  }
  if (!attachment && webkit_response_policy_decision_is_mime_type_supported(reply)) return FALSE;
  if (g_log)
    g_log(attachment ? "Error: web view: refused a download (attachment)"
                     : "Error: web view: refused a download (a type it cannot show)");
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Downloads that bypass the reply's check (a link's download attribute) end before they have
// a file.
void OnDownload(WebKitWebContext*, WebKitDownload* download, gpointer) {
  if (g_log) g_log("Error: web view: refused a download");
  webkit_download_cancel(download);
}

// EGL may be called from any thread. The display stays open: closing it would unload the
// driver again.
void Warm() {
  if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless")) return;
  EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  EGLint major = 0, minor = 0;
  if (display != EGL_NO_DISPLAY) eglInitialize(display, &major, &minor);
}

// The next view's context, made in parts by Prepare.
WebKitWebsiteDataManager* g_preparedData = nullptr;
WebKitWebContext* g_preparedContext = nullptr;

bool Prepare() {
  // A context of its own, keeping nothing on disk: its web and network processes end with
  // the view (the shared default context keeps them for the whole run), and the page
  // writes no cache or cookies outside the game's folders.
  if (!g_preparedData && !g_preparedContext) {
    g_preparedData = webkit_website_data_manager_new_ephemeral();
    return false;
  }
  if (!g_preparedContext) {
    g_preparedContext = webkit_web_context_new_with_website_data_manager(g_preparedData);
    g_clear_object(&g_preparedData);
    g_signal_connect(g_preparedContext, "download-started", G_CALLBACK(OnDownload), nullptr);
  }
  return true;
}

void Discard() {
  g_clear_object(&g_preparedData);
  g_clear_object(&g_preparedContext);
}

GtkWidget* Create(void (*openUri)(const char*), void (*log)(const char*)) {
  g_openUri = openUri;
  g_log = log;
  while (!Prepare()) {
  }
  WebKitWebContext* context = g_preparedContext;
  g_preparedContext = nullptr;
  GtkWidget* view = webkit_web_view_new_with_context(context);
  g_object_unref(context);
  // The news page is drawn without GL: with it, WebKit's first paint waits on the main thread
  // for the web process's GL (up to half a second on a software renderer), just when the
  // launcher has appeared. A plain page of text and pictures loses nothing by it.
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view, "decide-policy", G_CALLBACK(OnPolicy), nullptr);
  g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget* v, gpointer) {
                     webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(v));
                   }),
                   nullptr);
  return view;
}

void Load(GtkWidget* view, const char* uri) {
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri && *uri ? uri : "about:blank");
}

const win::WebViewModule kModule = {
    .version = win::kWebViewModuleVersion,
    .warm = &Warm,
    .prepare = &Prepare,
    .discard = &Discard,
    .create = &Create,
    .load = &Load,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const win::WebViewModule* vg_webview_module() {
  return &kModule;
}
