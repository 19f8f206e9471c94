#include "app/InfoReplyFuzzEntry.h"

#include <cstdlib>
#include <string_view>

#include "app/InfoQuery.h"

int AppFuzzInfoReply(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  InfoReply reply;
  const int code = ParseInfoReply(text, &reply);
  if (code != reply.code) std::abort();
  // The parser skips every white space before the code, as std::isspace names it.
  constexpr std::string_view kBlank = " \t\n\v\f\r";
  const size_t start = text.find_first_not_of(kBlank);
  if (start == std::string_view::npos &&
      (code != -1 || !reply.message.empty() || !reply.pairs.empty()))
    std::abort();
  if (reply.message.find('\n') != std::string::npos || reply.pairs.size() > kMaxInfoPairs) std::abort();
  size_t taken = reply.message.size();
  for (const auto& [key, value] : reply.pairs) {
    if (key.find('=') != std::string::npos || value.find('\n') != std::string::npos) std::abort();
    taken += key.size() + value.size();
  }
  if (taken > size) std::abort();
  // A code written in digits alone is never read as a negative one, however long.
  if (start != std::string_view::npos) {
    const std::string_view token = text.substr(start, text.find_first_of(" \n", start) - start);
    if (token.find_first_not_of("0123456789") == std::string_view::npos && code < 0) std::abort();
  }
  InfoReply again;
  if (ParseInfoReply(text, &again) != code || again.message != reply.message || again.pairs != reply.pairs)
    std::abort();
  return code != -1 ? 1 : 0;
}
