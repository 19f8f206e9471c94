// Forwarders of the libcurl functions the program calls: the HTTP transfers of the update, the
// account and the information pages.
#include <curl/curl.h>

#include <cstdarg>

#include "platform/sys/LazyLibrary.h"

namespace {
// libcurl's headers name no file version; it has kept this one since 7.16, through 8.x.
sys::LazyLibrary g_lib("libcurl.so.4");
}  // namespace

// Each failure is what libcurl answers when it cannot do the work: its set-up failure, or, for a
// call on a handle, what it answers for no handle (the only one a caller can hold without the
// library); null for an object, nothing for a release.
VG_LAZY_FUNCTION(g_lib, CURLcode, curl_global_init, (long flags), (flags), CURLE_FAILED_INIT)
VG_LAZY_FUNCTION(g_lib, void, curl_free, (void* p), (p), )
VG_LAZY_FUNCTION(g_lib, curl_slist*, curl_slist_append, (curl_slist * list, const char* data), (list, data),
                 nullptr)
VG_LAZY_FUNCTION(g_lib, void, curl_slist_free_all, (curl_slist * list), (list), )
// libcurl's words for a code it does not know; never null, so a caller may always print it.
VG_LAZY_FUNCTION(g_lib, const char*, curl_easy_strerror, (CURLcode code), (code), "Unknown error")
VG_LAZY_FUNCTION(g_lib, curl_version_info_data*, curl_version_info, (CURLversion age), (age), nullptr)

VG_LAZY_FUNCTION(g_lib, CURL*, curl_easy_init, (void), (), nullptr)
VG_LAZY_FUNCTION(g_lib, void, curl_easy_cleanup, (CURL * curl), (curl), )
VG_LAZY_FUNCTION(g_lib, CURLcode, curl_easy_pause, (CURL * handle, int bitmask), (handle, bitmask),
                 CURLE_BAD_FUNCTION_ARGUMENT)

// The option's number tells the type of its one argument, as libcurl reads it: a long, an
// object (a string, a list, a buffer, callback data), a function, a curl_off_t, or a blob.
// It is read as that type here and passed on as the same.
VG_LAZY_HIDDEN(curl_easy_setopt)
CURLcode(curl_easy_setopt)(CURL* curl, CURLoption option, ...) {
  using Setopt = CURLcode (*)(CURL*, CURLoption, ...);
  static const auto fn = reinterpret_cast<Setopt>(g_lib.Symbol("curl_easy_setopt"));
  if (!fn) return CURLE_BAD_FUNCTION_ARGUMENT;
  va_list args;
  // The header fixes the last named parameter as an enum; libcurl's own definition starts its
  // list after it too, and an enum argument travels as the int it promotes to.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif
  va_start(args, option);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    result = fn(curl, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    result = fn(curl, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    result = fn(curl, option, va_arg(args, void (*)()));
  } else if (option < CURLOPTTYPE_BLOB) {
    result = fn(curl, option, va_arg(args, curl_off_t));
  } else {
    result = fn(curl, option, va_arg(args, void*));
  }
  va_end(args);
  return result;
}

VG_LAZY_FUNCTION(g_lib, CURLM*, curl_multi_init, (void), (), nullptr)
VG_LAZY_FUNCTION(g_lib, CURLMcode, curl_multi_cleanup, (CURLM * multi_handle), (multi_handle),
                 CURLM_BAD_HANDLE)
VG_LAZY_FUNCTION(g_lib, CURLMcode, curl_multi_add_handle, (CURLM * multi_handle, CURL* curl_handle),
                 (multi_handle, curl_handle), CURLM_BAD_HANDLE)
VG_LAZY_FUNCTION(g_lib, CURLMcode, curl_multi_remove_handle, (CURLM * multi_handle, CURL* curl_handle),
                 (multi_handle, curl_handle), CURLM_BAD_HANDLE)
VG_LAZY_FUNCTION(g_lib, CURLMcode, curl_multi_perform, (CURLM * multi_handle, int* running_handles),
                 (multi_handle, running_handles), CURLM_BAD_HANDLE)
VG_LAZY_FUNCTION(g_lib, CURLMsg*, curl_multi_info_read, (CURLM * multi_handle, int* msgs_in_queue),
                 (multi_handle, msgs_in_queue), nullptr)
VG_LAZY_FUNCTION(g_lib, CURLMcode, curl_multi_poll,
                 (CURLM * multi_handle, curl_waitfd extra_fds[], unsigned int extra_nfds, int timeout_ms,
                  int* ret),
                 (multi_handle, extra_fds, extra_nfds, timeout_ms, ret), CURLM_BAD_HANDLE)

VG_LAZY_FUNCTION(g_lib, CURLU*, curl_url, (void), (), nullptr)
VG_LAZY_FUNCTION(g_lib, void, curl_url_cleanup, (CURLU * handle), (handle), )
VG_LAZY_FUNCTION(g_lib, CURLUcode, curl_url_get,
                 (CURLU * handle, CURLUPart what, char** part, unsigned int flags),
                 (handle, what, part, flags), CURLUE_BAD_HANDLE)
VG_LAZY_FUNCTION(g_lib, CURLUcode, curl_url_set,
                 (CURLU * handle, CURLUPart what, const char* part, unsigned int flags),
                 (handle, what, part, flags), CURLUE_BAD_HANDLE)
