/*
 * Collects facts about the machine through CPUID, system calls, the environment and the os-release
 * files. The functions keep no state between calls, and a failed query shows up as false, zero,
 * empty text or a default instead of an exception. CpuidAvailable gates Cpuid, and both gate the
 * tick count, so builds for other processors still link and get zeros. OsPrettyName does the file
 * reading and leaves the parsing to ParseOsReleasePrettyName.
 */
#include "platform/sys/SysReport.h"

#include <pthread.h>
#include <sched.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#define VG_HAVE_CPUID 1
#else
#define VG_HAVE_CPUID 0
#endif

namespace sys {

bool CpuidAvailable() {
#if VG_HAVE_CPUID
  return __get_cpuid_max(0, nullptr) != 0;
#else
  return false;
#endif
}

CpuidRegs Cpuid(uint32_t leaf, uint32_t subLeaf) {
  CpuidRegs r;
#if VG_HAVE_CPUID
  if (CpuidAvailable()) __cpuid_count(leaf, subLeaf, r.eax, r.ebx, r.ecx, r.edx);
#else
  (void)leaf;
  (void)subLeaf;
#endif
  return r;
}

bool ProcessAffinityMask(uint64_t* mask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return false;
  uint64_t m = 0;
  // Processors from 64 up are dropped, so the mask can be 0 although the call succeeds. Processors
  // 0 and 2 give 5.
  for (int i = 0; i < 64; ++i) {
    if (CPU_ISSET(i, &set)) m |= uint64_t{1} << i;
  }
  *mask = m;
  return true;
}

namespace {
int64_t RealMicroseconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

#if VG_HAVE_CPUID
// CPUID first, so that the counter is read after every earlier instruction.
uint32_t SerialisedTsc() {
  unsigned a, b, c, d;
  __cpuid(0, a, b, c, d);
  (void)a, (void)b, (void)c, (void)d;
  return static_cast<uint32_t>(__rdtsc());
}
#endif
}  // namespace

uint32_t MeasureTscTicks(uint32_t microseconds, bool pin) {
#if VG_HAVE_CPUID
  // Bit 4 of EDX in leaf 1 reports the time stamp counter; without it RDTSC must not be executed.
  if (!CpuidAvailable() || !(Cpuid(1).edx & (1u << 4))) return 0;
  cpu_set_t previous;
  CPU_ZERO(&previous);
  bool pinned = false;
  // The old affinity has to be read before pinning, as it is both the list of permitted processors
  // and what is restored at the end. If reading or setting fails, the count runs unpinned.
  if (pin && pthread_getaffinity_np(pthread_self(), sizeof previous, &previous) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (!CPU_ISSET(cpu, &previous)) continue;
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      pinned = pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
      break;
    }
    if (pinned) sched_yield();  // let the move to that processor happen
  }
  const int64_t start = RealMicroseconds();
  const uint32_t first = SerialisedTsc();
  uint32_t last = first;
  while (RealMicroseconds() - start < static_cast<int64_t>(microseconds)) {
    last = SerialisedTsc();
  }
  if (pinned) pthread_setaffinity_np(pthread_self(), sizeof previous, &previous);
  // Unsigned subtraction survives one wrap of the low 32 bits: 0xFFFFFFF0 to 0x10 gives 0x20. A
  // period of 2^32 ticks or more loses its upper part, about 1.4 seconds at 3 GHz.
  return last - first;
#else
  (void)microseconds;
  (void)pin;
  return 0;
#endif
}

KernelInfo Kernel() {
  KernelInfo k;
  utsname u;
  if (uname(&u) == 0) {
    k.sysname = u.sysname;
    k.release = u.release;
    k.machine = u.machine;
  }
  return k;
}

std::string ParseOsReleasePrettyName(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // The key must start the line, and the first match decides the result even when its value is
    // empty.
    if (line.substr(0, 12) != "PRETTY_NAME=") continue;
    std::string_view v = line.substr(12);
    while (!v.empty() && (v.back() == '\r' || v.back() == ' ')) v.remove_suffix(1);
    std::string out;
    char quote = 0;
    if (!v.empty() && (v[0] == '"' || v[0] == '\'')) {
      quote = v[0];
      v.remove_prefix(1);
    }
    for (size_t i = 0; i < v.size(); ++i) {
      if (quote && v[i] == quote) break;
      // Inside single quotes a backslash is ordinary text, as in a shell; elsewhere it makes the
      // next character literal, so an escaped quote does not end the value.
      if (v[i] == '\\' && quote != '\'' && i + 1 < v.size()) {
        out += v[++i];
      } else {
        out += v[i];
      }
    }
    return out;
  }
  return {};
}

std::string OsPrettyName() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    std::string text(64 * 1024, '\0');  // the name sits near the top; never read more
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer ends the read early; gcount tells how much arrived, and the
    // unused NULs are cut off.
    text.resize(static_cast<size_t>(in.gcount()));
    std::string name = ParseOsReleasePrettyName(text);
    if (!name.empty()) return name;
  }
  return {};
}

std::string LocaleName() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    // A variable set to empty text counts as unset, and the next one is tried.
    if (v && *v) return v;
  }
  return "C";
}

uint64_t TotalMemoryBytes() {
  struct sysinfo si;
  if (sysinfo(&si) != 0) return 0;
  // totalram counts units of mem_unit bytes; widening it first keeps the product from overflowing
  // where long has 32 bits.
  return static_cast<uint64_t>(si.totalram) * (si.mem_unit ? si.mem_unit : 1);
}

bool FolderSpace(const std::string& dir, uint64_t* total, uint64_t* freeBytes) {
  std::string path = dir.empty() ? std::string("/") : dir;
  struct statvfs st;
  // Any failure climbs one level: with only /a present, /a/b/c is tried, then /a/b, then /a. A
  // relative path that runs out of slashes gives false, with the outputs untouched.
  while (statvfs(path.c_str(), &st) != 0) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || path == "/") return false;
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
  *total = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
  *freeBytes = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
  return true;
}

}  // namespace sys
