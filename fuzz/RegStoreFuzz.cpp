// Feeds arbitrary bytes to the store reader; parsing, writing back and reading again
// must neither crash nor change the result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/registry/RegStoreFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  reg::format::Store store;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!reg::format::Parse(text, store, nullptr)) return 0;
  std::string again = reg::format::Serialize(store);
  reg::format::Store second;
  if (!reg::format::Parse(again, second, nullptr)) std::abort();
  if (reg::format::Serialize(second) != again) std::abort();
  return 0;
}
