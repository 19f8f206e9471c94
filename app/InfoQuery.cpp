#include "app/InfoQuery.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "app/Accessors.h"
#include "app/Servers.h"
#include "app/StartupSettings.h"
#include "framework/base/Internet.h"
#include "framework/base/Log.h"
#include "framework/base/Product.h"
#include "framework/base/Version.h"
#include "framework/base/ZStream.h"

namespace {

// Text that begins (after white space) with a decimal reply code.
bool ReadsAsReply(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
  return pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]));
}

}  // namespace

std::string MakeInfoQuery() { return MakeInfoQuery(g_UserAccount); }

std::string MakeInfoQuery(const std::vector<uint8_t>& account) {
  const VS_FIXEDFILEINFO* info = GetFixedFileInfo();
  const unsigned ms = info ? info->dwProductVersionMS : 0, ls = info ? info->dwProductVersionLS : 0;
  char text[256];
  std::snprintf(text, sizeof text, "product=%s&type=%s&major=%d&minor=%d&revision=%d", g_ProductId,
                g_ProductType, static_cast<int>(ms >> 16), static_cast<int>(ms & 0xFFFF),
                static_cast<int>(ls >> 16));
  std::string query = text;
  if (account.size() > ZF_HEADER_SIZE) {
    query += "&account=";
    query += Base64UrlEncode(account.data() + ZF_HEADER_SIZE, account.size() - ZF_HEADER_SIZE);
  }
  return query;
}

std::string MakeInfoQueryFor(const std::string& url, const std::vector<uint8_t>& account, const char* what) {
  static const std::vector<uint8_t> kNone;
  const bool https = strncasecmp(url.c_str(), "https://", 8) == 0;
  const bool local = strncasecmp(url.c_str(), "file:", 5) == 0;
  if (https || local || account.empty()) return MakeInfoQuery(account);
  LogPrintf("%s: the server's address is not https; the account is not sent", what);
  return MakeInfoQuery(kNone);
}

bool FetchInfoPage(const char* page, const char* extraQuery, std::string* reply) {
  return FetchInfoPage(GetConnectNetwork() != 0, g_UserAccount, page, extraQuery, reply);
}

namespace {
// A request the quit ended did not fail: it is not logged.
void LogFetchFailed(const char* name, const CInternet& inet) {
  if (!net::Quitting()) LogPrintf("FetchInfoPage: %s: %s", name, inet.LastError().c_str());
}
}  // namespace

bool FetchInfoPage(bool connectNetwork, const std::vector<uint8_t>& account, const char* page,
                   const char* extraQuery, std::string* reply) {
  reply->clear();
  if (!connectNetwork || account.empty()) return false;
  const char* name = page && *page ? page : "(news)";
  std::string url = GetInfoServerUrl();
  if (page && *page) url += std::string(g_ProductId) + "/" + page;
  url += '?';
  url += MakeInfoQueryFor(url, account, (std::string("FetchInfoPage: ") + name).c_str());
  if (extraQuery && *extraQuery) {
    url += '&';
    url += extraQuery;
  }

  CInternet inet;
  inet.SetDeadline(kInfoDeadlineMs);
  if (!inet.OpenUrl(url.c_str())) {
    LogFetchFailed(name, inet);
    return false;
  }
  uint32_t status = 0, len = sizeof status;
  inet.QueryInfo(HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &len);
  char buffer[4096];
  for (;;) {
    uint32_t got = 0;
    if (!inet.Read(buffer, sizeof buffer, &got)) {
      LogFetchFailed(name, inet);
      reply->clear();
      return false;
    }
    if (got == 0) {
      // A server may answer a refusal with an error status and its own reply ("401 wrong
      // password"): that is its word to show. An error page of anything else is no reply.
      if (status != 200 && !ReadsAsReply(*reply)) {
        LogPrintf("FetchInfoPage: %s: the server answered %u", name, status);
        reply->clear();
        return false;
      }
      return true;
    }
    if (reply->size() + got > kMaxInfoReply) {
      LogPrintf("FetchInfoPage: %s: the reply is longer than %zu bytes", name, kMaxInfoReply);
      reply->clear();
      return false;
    }
    reply->append(buffer, got);
  }
}

int ParseInfoReply(std::string_view text, InfoReply* out) {
  *out = InfoReply{};
  // The number skips the white space before it (a server may begin with a blank line).
  size_t pos = 0;
  while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
  if (pos == text.size()) return -1;
  const size_t codeEnd = std::min(text.find_first_of(" \n", pos), text.size());
  // The code is a 32-bit number that saturates, as the server's own clients read it: a code
  // beyond that range must not wrap into -1 ("no reply") or any other code.
  const long long code = std::strtoll(std::string(text.substr(pos, codeEnd - pos)).c_str(), nullptr, 10);
  out->code = static_cast<int>(std::clamp<long long>(code, INT_MIN, INT_MAX));
  pos = codeEnd;
  if (pos < text.size() && text[pos] == ' ') {
    const size_t lineEnd = std::min(text.find('\n', pos + 1), text.size());
    out->message = std::string(text.substr(pos + 1, lineEnd - pos - 1));
    pos = lineEnd;
  }
  if (pos < text.size()) ++pos;  // the LF that ends the first line
  while (pos < text.size() && out->pairs.size() < kMaxInfoPairs) {
    const size_t eq = text.find('=', pos);
    if (eq == std::string_view::npos) break;
    const size_t lineEnd = std::min(text.find('\n', eq + 1), text.size());
    out->pairs.emplace_back(std::string(text.substr(pos, eq - pos)),
                            std::string(text.substr(eq + 1, lineEnd - eq - 1)));
    pos = lineEnd + 1;
  }
  return out->code;
}
