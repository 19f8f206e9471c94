// How far the heap rose above where it stood at Reset, as the sanitizer's allocation hooks
// count it (the test build runs under AddressSanitizer); Available says whether they count.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

extern "C" {
__attribute__((weak)) int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                                    void (*)(const volatile void*));
__attribute__((weak)) size_t __sanitizer_get_allocated_size(const volatile void*);
}

namespace vgtest {

class HeapPeak {
 public:
  static bool Available() {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks &&
                                  __sanitizer_get_allocated_size &&
                                  __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree) != 0;
    return installed;
  }
  static void Reset() { s_base = s_peak = s_now.load(); }
  static int64_t Peak() { return s_peak - s_base; }

 private:
  static void OnMalloc(const volatile void*, size_t n) {
    const int64_t now = s_now += static_cast<int64_t>(n);
    for (int64_t peak = s_peak; now > peak && !s_peak.compare_exchange_weak(peak, now);) {
    }
  }
  static void OnFree(const volatile void* p) {
    if (p) s_now -= static_cast<int64_t>(__sanitizer_get_allocated_size(p));
  }
  static inline std::atomic<int64_t> s_now{0}, s_peak{0}, s_base{0};
};

}  // namespace vgtest
