// libcurl as a version before 7.80 answers: it reports 7.79.1 and does not know
// CURLOPT_PREREQFUNCTION or CURLOPT_PREREQDATA. Every other function is the installed
// libcurl's, which this library is linked with; a test opens it in place of libcurl.so.4.
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>

extern "C" {

curl_version_info_data* curl_version_info(CURLversion age) {
  using Fn = curl_version_info_data* (*)(CURLversion);
  static const auto real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "curl_version_info"));
  static curl_version_info_data old;
  curl_version_info_data* info = real ? real(age) : nullptr;
  if (!info) return nullptr;
  old = *info;
  old.version = "7.79.1";
  old.version_num = 0x074f01;
  return &old;
}

#undef curl_easy_setopt
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  using Fn = CURLcode (*)(CURL*, CURLoption, ...);
  static const auto real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "curl_easy_setopt"));
  if (option == CURLOPT_PREREQFUNCTION || option == CURLOPT_PREREQDATA) return CURLE_UNKNOWN_OPTION;
  va_list args;
  va_start(args, option);
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT) result = real(curl, option, va_arg(args, long));
  else if (option < CURLOPTTYPE_FUNCTIONPOINT) result = real(curl, option, va_arg(args, void*));
  else if (option < CURLOPTTYPE_OFF_T) result = real(curl, option, va_arg(args, void (*)()));
  else if (option < CURLOPTTYPE_BLOB) result = real(curl, option, va_arg(args, curl_off_t));
  else result = real(curl, option, va_arg(args, void*));
  va_end(args);
  return result;
}

}  // extern "C"
