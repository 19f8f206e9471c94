// Machine facts for the start-up report: processor identification and clock, kernel and
// distribution, locale, memory, free space of a folder's file system.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace sys {

struct CpuidRegs {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

// True when the processor answers CPUID (always on x86-64; never on other machines).
bool CpuidAvailable();
// One CPUID leaf (sub-leaf in ECX); zeros where CPUID is unavailable.
CpuidRegs Cpuid(uint32_t leaf, uint32_t subLeaf = 0);

// The affinity mask of this process (processors 0 to 63); false when it cannot be read.
bool ProcessAffinityMask(uint64_t* mask);

// Counts time-stamp-counter ticks (low 32 bits, serialised by CPUID) while at least
// `microseconds` pass on the real monotonic clock. With `pin`, the calling thread runs on
// the lowest processor it may use during the count and gets its previous affinity back
// afterwards; its priority is left alone. 0 when there is no time stamp counter.
uint32_t MeasureTscTicks(uint32_t microseconds, bool pin);

struct KernelInfo {
  std::string sysname, release, machine;
};
KernelInfo Kernel();

// PRETTY_NAME of an os-release text (quotes and escapes removed); empty when missing.
std::string ParseOsReleasePrettyName(std::string_view text);
// PRETTY_NAME of /etc/os-release, else of /usr/lib/os-release; empty when neither has it.
std::string OsPrettyName();

// The user's locale for messages: LC_ALL, else LC_MESSAGES, else LANG, else "C".
std::string LocaleName();

// Total physical memory in bytes; 0 when unknown.
uint64_t TotalMemoryBytes();

// Size and free bytes of the file system holding `dir` (or its nearest existing parent).
bool FolderSpace(const std::string& dir, uint64_t* total, uint64_t* freeBytes);

}  // namespace sys
