// The information server's exchanges: the identification query every request carries, a
// page fetched whole, and the server's short text replies.
//
// A reply is text: the first line a decimal status code, a blank and a message; then lines
// of key=value. Only LF ends a line (a CR stays at the end of the message and the values).
// 100 is the one code the game acts on (login accepted).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// "product=%s&type=%s&major=%d&minor=%d&revision=%d" from the product names and the
// program's version, then, when an account is stored, "&account=" and the URL-safe Base64
// of the account block's deflate stream (the block without its 12-byte header).
std::string MakeInfoQuery();
// The same for the given account block instead of the stored one.
std::string MakeInfoQuery(const std::vector<uint8_t>& account);
// The query for a request to url: the account goes only to an https address (it holds the
// player's password, only packed); for any other network address it is left out, with one
// log line naming what (`what`) went without it. A local file gets the whole query.
std::string MakeInfoQueryFor(const std::string& url, const std::vector<uint8_t>& account, const char* what);

// The most a reply may hold; a longer one is refused.
inline constexpr size_t kMaxInfoReply = 64 * 1024;

// Fetches information-server URL + product id + "/" + page ("" or null: the base URL
// itself) with "?" + MakeInfoQuery() and, when extraQuery is not empty, "&" + extraQuery.
// Needs "ConnectNetwork" on and a stored account, which goes along only to an https server
// (MakeInfoQueryFor). true with the whole reply when the
// server answered 200, or another status with a body that begins with a reply code (its
// refusal in its own words). Failures are logged without the URL (the query carries the
// account).
// An exchange ends within kInfoDeadlineMs however slowly the server trickles.
bool FetchInfoPage(const char* page, const char* extraQuery, std::string* reply);
// The same with the network switch and the account given, for a thread that took its own
// copies while the main thread may change the globals.
bool FetchInfoPage(bool connectNetwork, const std::vector<uint8_t>& account, const char* page,
                   const char* extraQuery, std::string* reply);
inline constexpr int kInfoDeadlineMs = 60000;

struct InfoReply {
  int code = -1;
  std::string message;
  std::vector<std::pair<std::string, std::string>> pairs;  // in reply order
};
// At most this many pairs are taken from a reply.
inline constexpr size_t kMaxInfoPairs = 128;

// Parses a reply; returns its code, or -1 (no message, no pairs) when the text holds no
// first token. The code's token ends at the first blank or LF after the white space before
// the number (a blank line before it is skipped); the message is the rest of that line. A key
// runs to the next "=" and its value to the end of that line, so a line without "=" or an
// empty line joins the next key (which then matches no key name); text without another "="
// ends the pairs. Reentrant: nothing is shared.
int ParseInfoReply(std::string_view text, InfoReply* out);
