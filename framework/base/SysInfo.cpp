/*
 * Turns raw answers about the processor, system, memory and folders into log lines and one shared
 * record. ProbeSystem asks the machine, and CollectSystemInfoFrom formats those answers under a
 * lock, so the same report can be made from given values. The naming and formatting functions in
 * between work from their arguments and constant tables alone. The clock count is the exception: a
 * ProcessorClockMeasure and ClockTicks meet through mutex-guarded globals, so a count has to be
 * begun before the report asks for it to be of use. g_SysInfo is set last, after the record is
 * filled.
 */
#include "framework/base/SysInfo.h"

#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>

#include "framework/base/CritSec.h"
#include "framework/base/Log.h"
#include "platform/sys/SysClock.h"
#include "platform/sys/SysPaths.h"
#include "platform/text/Cp932.h"

// Points at the static record inside CollectSystemInfoFrom, so no reader owns or frees it.
SystemInfo* g_SysInfo = nullptr;

namespace {

// "Ⅱ" and "Ⅲ" in code page 932.
#define VG_II "\x87\x55"
// Kept as separate literals: the hex escape ends at the closing quote, so text joined behind it
// cannot be read as further hex digits.
#define VG_III "\x87\x56"

// One known vendor. The names end in a blank because DescribeCpu puts the model name directly
// behind them.
struct VendorRow {
  // Exactly 12 characters, padding blanks included; the last row is empty and serves as the
  // fallback.
  const char* text;
  const char* display;
};

// The index of a row is the vendor index.
const VendorRow kVendors[] = {
    {"GenuineIntel", "Intel "},     {"AuthenticAMD", "AMD "},
    {"CyrixInstead", "Cylix "},     {"CentaurHauls", "IDT "},
    {"RiseRiseRise", "Rise "},      {"NexGenDriven", "NexGen "},
    {"GenuineTMx86", "Transmeta "}, {"UMC UMC UMC ", "UMC "},
    {"SiS SiS SiS ", "SiS "},       {"Geode by NSC", "National Semiconductor "},
    {"", "Unknown "},
};

// Each non-empty suffix brings its own leading blank, so type 0 adds nothing to the processor
// name.
const char* const kTypeNames[] = {"", " OverDrive", " Dual", " ???"};

// Brand index 0 to 15; null where the index has no name.
const char* const kBrandNames[16] = {
    nullptr,          "Celeron",        "Pentium" VG_III,        "Pentium" VG_III " Xeon or Celeron",
    "Pentium" VG_III, nullptr,          "Pentium" VG_III " mobile", "Celeron mobile",
    "Pentium4",       "Pentium4",       "Pentium4",              "Pentium4 Xeon",
    nullptr,          nullptr,          "Pentium4 Xeon",         nullptr,
};

// Covers a range of models, from just above the previous row of the same vendor and family up to
// highestModel.
struct ModelRow {
  // Index into kVendors, so reordering that table would attach these rows to the wrong vendors.
  int vendor;
  uint32_t family;
  // Inclusive. With rows for 8 and 10 and none for 9, model 9 of vendor 0, family 6 takes the name
  // of row 10.
  uint32_t highestModel;
  const char* name;
};

// Ordered by vendor, family, highest model: the first row that covers a model names it.
const ModelRow kModels[] = {
    {0, 4, 1, "Intel486(tm) DX"},
    {0, 4, 2, "Intel486 SX"},
    {0, 4, 3, "IntelDX2"},
    {0, 4, 4, "Intel486SL"},
    {0, 4, 5, "IntelSX2"},
    {0, 4, 7, "Write-Back Enhanced IntelDX2"},
    {0, 4, 8, "IntelDX4"},
    {0, 5, 3, "Pentium"},
    {0, 5, 4, "Pentium with MMX technology"},
    {0, 6, 1, "Pentium Pro"},
    {0, 6, 3, "Pentium" VG_II},
    {0, 6, 5, "Pentium" VG_II " or Celeron or Xeon"},
    {0, 6, 6, "Celeron w/128KB L2"},
    {0, 6, 7, "Pentium" VG_III " or Xeon"},
    {0, 6, 8, "Pentium" VG_III " or Xeon or Celeron"},
    {0, 6, 10, "Pentium" VG_III " Xeon"},
    {0, 6, 11, "Pentium" VG_III},
    {0, 15, 2, "Pentium4"},
    {1, 4, 0, "Am486 or Am5x86"},
    {1, 5, 3, "K5"},
    {1, 5, 7, "K6"},
    {1, 5, 8, "K6-2"},
    {1, 5, 9, "K6-III"},
    {1, 6, 0, "K7 ES"},
    {1, 6, 2, "Athlon"},
    {1, 6, 3, "Dulon"},
    {1, 6, 6, "Athlon"},
    {1, 6, 7, "Dulon"},
    {2, 4, 4, "MediaGX"},
    {2, 5, 2, "6x86"},
    {2, 5, 4, "GXm"},
    {2, 6, 0, "6x86MX or MII"},
    {2, 6, 6, VG_III},
    {3, 5, 4, "WinChip C6"},
    {3, 5, 8, "WinChip 2"},
    {3, 5, 9, "WinChip 3"},
    {4, 5, 2, "mP6"},
    {4, 5, 9, "mP6-II"},
    {5, 5, 0, "Nx586"},
    {6, 5, 4, "Crusoe"},
    {6, 15, 2, "Efficeon"},
    {6, 15, 3, "Efficeon"},
    {10, 0, 0, "Unknown"},
};
// Adding or removing a row stops the build until this count is changed too.
static_assert(sizeof kModels / sizeof kModels[0] == 43);

// Each unit is 1024 times the one before. FormatByteSize stops dividing at the last, so 1024 TB
// prints as "1024.00TB".
const char* const kByteUnits[] = {"byte", "KB", "MB", "GB", "TB"};

// Copies text (up to its first zero byte) into a fixed field, cut to fit without
// splitting a double-byte character.
template <size_t N>
void CopyField(char (&field)[N], std::string_view value) {
  // Without a zero byte, find gives npos and substr keeps the whole text.
  value = value.substr(0, value.find('\0'));
  // N - 1 keeps one byte free for the terminator written below.
  const size_t n = text::CutLength(value, N - 1);
  std::memcpy(field, value.data(), n);
  field[n] = '\0';
}

// The attribute lets the compiler check the arguments against the format string, as it does for
// printf.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The text passes through a fixed buffer, so a result longer than 1023 characters is cut there.
std::string Format(const char* format, ...) {
  char buf[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  return buf;
}

// Reads the registers as the characters they hold in memory: 16 bytes from EAX on, or 12 from EBX
// on. The length is explicit, so zero bytes stay in the result and callers cut at the first one
// themselves.
std::string RegText(const sys::CpuidRegs& r, bool eaxFirst) {
  uint32_t words[4] = {r.eax, r.ebx, r.ecx, r.edx};
  std::string out(reinterpret_cast<const char*>(eaxFirst ? words : words + 1), eaxFirst ? 16 : 12);
  return out;
}

}  // namespace

double GetCurrentTimeSec() { return sys::MonotonicSeconds(); }

// Divides by 1024 until the value fits its unit, keeping only the remainder of the last division
// as decimals. For 1572864 the first pass gives 1536 KB with rest 0, the second 1 MB with rest 512
// * 100 / 1024 = 50, hence "1.50MB".
char* FormatByteSize(uint64_t bytes, char* buffer, size_t size) {
  // With no room even for a terminator, nothing is written.
  if (!buffer || size == 0) return buffer;
  size_t unit = 0;
  uint64_t rest = 0;
  while (bytes >= 1024 && unit + 1 < sizeof kByteUnits / sizeof kByteUnits[0]) {
    ++unit;
    // Must come before the division, which discards the remainder.
    rest = (bytes % 1024) * 100 / 1024;
    bytes /= 1024;
  }
  // Bytes and kilobytes drop the remainder: 1536 prints as "1KB".
  if (unit <= 1) {
    std::snprintf(buffer, size, "%llu%s", static_cast<unsigned long long>(bytes), kByteUnits[unit]);
  } else {
    std::snprintf(buffer, size, "%llu.%02llu%s", static_cast<unsigned long long>(bytes),
                  static_cast<unsigned long long>(rest), kByteUnits[unit]);
  }
  return buffer;
}

std::string FormatByteSize(uint64_t bytes) {
  // Ample for the largest 64-bit count, "16777215.99TB".
  char buf[64];
  return FormatByteSize(bytes, buf, sizeof buf);
}

int FindVendorIndex(const char* vendorText) {
  if (!vendorText) return kUnknownVendor;
  // Stops before the fallback row, whose text is empty and is not meant to be matched.
  for (int i = 0; i < kUnknownVendor; ++i) {
    // The length test makes the match exact: a longer text that merely begins with a vendor's 12
    // characters is rejected.
    if (std::strncmp(vendorText, kVendors[i].text, 12) == 0 && std::strlen(vendorText) == 12) {
      return i;
    }
  }
  return kUnknownVendor;
}

const char* VendorText(int index) {
  return (index >= 0 && index <= kUnknownVendor) ? kVendors[index].text : "";
}

const char* VendorDisplayName(int index) {
  return (index >= 0 && index <= kUnknownVendor) ? kVendors[index].display
                                                 : kVendors[kUnknownVendor].display;
}

// The mask keeps any argument inside the four entries.
const char* ProcessorTypeName(uint32_t type) { return kTypeNames[type & 3]; }

const char* BrandIndexName(uint32_t brandIndex) {
  return brandIndex < 16 ? kBrandNames[brandIndex] : nullptr;
}

const char* FindModelName(int vendor, uint32_t family, uint32_t model) {
  for (const ModelRow& row : kModels) {
    // Taking the first hit works only while the rows of a family stand in ascending order. A model
    // above the family's last row finds nothing: vendor 0, family 6, model 12 gives null.
    if (row.vendor == vendor && row.family == family && row.highestModel >= model) {
      return row.name;
    }
  }
  return nullptr;
}

size_t ModelTableSize() { return sizeof kModels / sizeof kModels[0]; }

// Leaf 0 and leaf 0x80000000 report the highest leaf of their range, and the others are read only
// up to that limit. Asking beyond it can return data of another leaf, which would then pass for
// real features.
CpuidLeaves ReadCpuidLeaves() {
  CpuidLeaves l;
  l.available = sys::CpuidAvailable();
  if (!l.available) return l;
  l.leaf0 = sys::Cpuid(0);
  if (l.leaf0.eax >= 1) l.leaf1 = sys::Cpuid(1);
  // Leaf 4 describes one cache per sub-leaf, so the sub-leaf has to be given; DescribeCpu needs
  // only the core count in its EAX.
  if (l.leaf0.eax >= 4) l.leaf4 = sys::Cpuid(4, 0);
  l.ext0 = sys::Cpuid(0x80000000u);
  if (l.ext0.eax >= 0x80000001u) l.ext1 = sys::Cpuid(0x80000001u);
  // The processor's name is spread over three leaves, read together or not at all.
  if (l.ext0.eax >= 0x80000004u) {
    l.ext2 = sys::Cpuid(0x80000002u);
    l.ext3 = sys::Cpuid(0x80000003u);
    l.ext4 = sys::Cpuid(0x80000004u);
  }
  if (l.ext0.eax >= 0x80000008u) l.ext8 = sys::Cpuid(0x80000008u);
  return l;
}

// Builds the line from the feature words. The second extended word is looked at only for vendor 1
// (AMD), whose processors give those bits the meanings used here.
std::string CpuFeatureText(int vendor, uint32_t standard, uint32_t standard2, uint32_t extended,
                           uint32_t extended2) {
  auto bit = [](uint32_t word, int n) { return (word >> n) & 1u; };
  std::string s = "CPU Feature: ";
  if (bit(standard, 0)) s += "FPU ";
  if (bit(standard, 4)) s += "TimeStamp ";
  // The AMD extension bit is tested first and replaces the plain MMX word, so one of the two
  // appears at most.
  if (vendor == 1 && bit(extended, 22)) {
    s += "MMX(AMD) ";
  } else if (bit(standard, 23)) {
    s += "MMX ";
  }
  // Only the newest SSE generation is named.
  if (vendor == 1 && bit(extended2, 11)) {
    s += "SSE5 ";
  } else if (bit(standard2, 20)) {
    s += "SSE4.2 ";
  } else if (bit(standard2, 19)) {
    s += "SSE4.1 ";
  } else if (vendor == 1 && bit(extended2, 6)) {
    s += "SSE4A ";
  } else if (bit(standard2, 9)) {
    s += "SSSE3 ";
  } else if (bit(standard2, 0)) {
    s += "SSE3 ";
  } else if (bit(standard, 26)) {
    s += "SSE2 ";
  } else if (bit(standard, 25)) {
    s += "SSE ";
  }
  if (vendor == 1) {
    // The extended form is tested before the plain one, so that it is not reported as mere "3DNow!
    // ".
    if (bit(extended, 30)) {
      s += "3DNow!(Ex) ";
    } else if (bit(extended, 31)) {
      s += "3DNow! ";
    }
    if (bit(extended2, 8)) s += "3DNowPrefetch ";
    if (bit(extended, 29)) s += "AMD64 ";
  } else if (bit(extended, 29)) {
    s += "Intel64 ";
  }
  return s;
}

// Expects a zeroed record: the extended feature words are stored only when the processor reports
// them, yet they are read for the feature line either way. The name comes from the processor's own
// text if there is one, otherwise from the brand index or the model table.
CpuDescription DescribeCpu(const CpuidLeaves& l, uint32_t logicalProcessors, SystemInfo* rec) {
  CpuDescription d;
  const uint32_t highest = l.leaf0.eax;
  // The vendor text runs EBX, EDX, ECX, while RegText reads EBX, ECX, EDX; handing over the last
  // two swapped restores the order.
  const std::string vendorText = RegText({0, l.leaf0.ebx, l.leaf0.edx, l.leaf0.ecx}, false);
  const uint32_t signature = l.leaf1.eax;
  rec->brand = l.leaf1.ebx;
  rec->standardFeatures = l.leaf1.edx;
  rec->standardFeatures2 = l.leaf1.ecx;
  const uint32_t highestExt = l.ext0.eax;
  std::string name;
  if (highestExt >= 0x80000001u) {
    rec->extendedFeatures = l.ext1.edx;
    rec->extendedFeatures2 = l.ext1.ecx;
  }
  if (highestExt >= 0x80000004u) {
    // Three parts of 16 bytes make up to 48 characters, padded with zeros behind and, on some
    // processors, with blanks in front. Both are removed, and a text of blanks alone becomes
    // empty, which selects the composed name below.
    name = RegText(l.ext2, true) + RegText(l.ext3, true) + RegText(l.ext4, true);
    name = name.substr(0, name.find('\0'));
    name.erase(0, name.find_first_not_of(' ') == std::string::npos ? name.size()
                                                                   : name.find_first_not_of(' '));
  }
  d.vendor = FindVendorIndex(vendorText.c_str());
  CopyField(rec->vendor, vendorText.substr(0, vendorText.find('\0')));

  d.lines.push_back(Format("CPU Vendor: %s", rec->vendor));
  d.lines.push_back(CpuFeatureText(d.vendor, rec->standardFeatures, rec->standardFeatures2,
                                   rec->extendedFeatures, rec->extendedFeatures2));
  // Signature 0x0F29 splits into type 0, family 15, model 2 and stepping 9, which the model table
  // names "Pentium4" for vendor 0. Only the four-bit base family and model are taken, not the
  // extended fields above them.
  d.type = (signature >> 12) & 3;
  d.family = (signature >> 8) & 15;
  d.model = (signature >> 4) & 15;
  d.stepping = signature & 15;
  d.lines.push_back(Format("CPU ID: Type:%02x Family:%02x Model:%02x Stepping:%02x", d.type,
                           d.family, d.model, d.stepping));

  const char* modelName = FindModelName(d.vendor, d.family, d.model);
  // Only the low byte is the brand index. The thread count below needs bits 16 to 23 of the same
  // register and therefore reads the leaf, not this trimmed copy.
  rec->brand &= 0xFF;
  // A brand index in this range takes precedence over the model table; index 0 leaves the table's
  // name in place.
  if (rec->brand >= 1 && rec->brand <= 15) modelName = BrandIndexName(rec->brand);
  if (name.empty()) {
    // Vendor 0, "Pentium4" and type 0 give "Intel Pentium4 Processor".
    name = modelName ? Format("%s%s%s Processor", VendorDisplayName(d.vendor), modelName,
                              ProcessorTypeName(d.type))
                     : Format("%s Unknown Processor (Type:%02d Family:%d, Model:%d)",
                              VendorDisplayName(d.vendor), d.type, d.family, d.model);
  }
  CopyField(rec->processorName, name);
  d.lines.push_back(Format("CPU Detected: %s", rec->processorName));

  // With a single logical processor both counts keep their default of 1.
  if (logicalProcessors > 1) {
    if (d.vendor == 0) {
      // The field holds the number of cores less one, so 3 means four cores. Without leaf 4 one
      // core is assumed.
      d.cores = highest >= 4 ? ((l.leaf4.eax >> 26) & 0x3F) + 1 : 1;
      // Bits 16 to 23 count the logical processors only when feature bit 28 is set; otherwise
      // threads equal cores.
      d.threads = (rec->standardFeatures >> 28) & 1 ? (l.leaf1.ebx >> 16) & 0xFF : d.cores;
    } else if (d.vendor == 1 && highestExt >= 0x80000008u) {
      // A nonzero size is the number of bits in a core's id, so 2 gives 1 << 2 = 4 cores. With
      // size 0 the low byte holds the count less one.
      const uint32_t coreIdSize = (l.ext8.ecx >> 12) & 0xF;
      d.cores = coreIdSize ? 1u << coreIdSize : (l.ext8.ecx & 0xFF) + 1;
      d.threads = d.cores;
    }
  }
  return d;
}

// Ticks per microsecond are MHz, so 1250000 ticks in 500 microseconds give 250000 hundredths, or
// 2500 MHz. Multiplying first keeps the hundredths; the product fits 32 bits up to 42949672 ticks.
uint32_t FrequencyFromTicks(uint32_t ticks) { return ticks * 100u / 500u; }

std::string FrequencyText(uint32_t v) {
  // 100000 hundredths are 1 GHz. For 250000 the GHz branch prints 2 and (250000 / 1000) % 100 =
  // 50, so "2.50GHz"; further digits are cut, not rounded.
  return v < 100000 ? Format("%u.%02uMHz", v / 100, v % 100)
                    : Format("%u.%02uGHz", v / 100000, (v / 1000) % 100);
}

const char* VistaProductName(uint32_t type) {
  switch (type) {
    case 1: return "Vista Ultimate";
    case 2: return "Vista Home Basic";
    case 3: return "Vista Home Premium";
    case 4: return "Vista Enterprise";
    case 5: return "Vista Home Basic N";
    case 6: return "Vista Business";
    case 7: return "Server 2008 Standard";
    case 8: return "Server 2008 Datacenter";
    case 9: return "Small Business Server 2008";
    case 10: return "Server 2008 Enterprise";
    case 11: return "Vista Starter";
    case 12: return "Server 2008 Datacenter (core)";
    case 13: return "Server 2008 Standard (core)";
    case 14: return "Server 2008 Enterprise (core)";
    case 15: return "Server 2008 for Itanium-based Systems";
    case 16: return "Vista Business N";
    case 17: return "Web Server 2008";
    case 18: return "Windows HPC Server 2008";
    case 19: return "Home Server";
    case 24: return "Server 2008 for Windows Essential Server Solutions";
    case 26: return "Vista Home Premium N";
    case 27: return "Vista Enterprise N";
    case 28: return "Vista Ultimate N";
    case 29: return "Web Server 2008 (core)";
    case 35: return "Server 2008 without Hyper-V for Windows Essential Server Solutions";
    case 36: return "Server 2008 Standard without Hyper-V";
    case 37: return "Server 2008 Datacenter without Hyper-V";
    case 38: return "Server 2008 Enterprise without Hyper-V";
    case 39: return "Server 2008 Datacenter without Hyper-V (core)";
    case 40: return "Server 2008 Standard without Hyper-V (core)";
    case 41: return "Server 2008 Enterprise without Hyper-V (core)";
    case 42: return "Hyper-V Server 2008";
    // Types without a name give null, on which NtName falls back to the plain version name.
    default: return nullptr;
  }
}

namespace {

// Returns the name alone; the caller adds prefix and version numbers. On the way it sets the
// generation flags in `out`, and it may clear `prefix`.
std::string NtName(const WindowsVersionInput& in, WindowsOsName& out, std::string& prefix) {
  const uint32_t major = in.major, minor = in.minor;
  const bool workstation = in.productType == 1;
  // Without the extended structure, workstation and server cannot be told apart, so names cover
  // both and the generation flags stay 0.
  if (!in.extendedInfo) {
    if (major == 5) return minor == 0 ? "2000" : minor == 1 ? "XP" : minor == 2 ? "XP x64 / Server 2003" : "???";
    if (major == 6) return minor == 0 ? "Vista / Server 2008" : minor == 1 ? "7 / Server 2008 R2" : "???";
    return major <= 4 ? "NT" : "???";
  }
  if (major == 5) {
    out.nt5 = 1;
    // Versions 5.1 and 5.2 count as this generation on servers too, since the flag is set before
    // the product type is examined.
    if (minor != 0) out.xp = 1;
    if (!workstation) return minor == 0 ? "2000 Server" : (minor == 1 || minor == 2) ? "Server 2003" : "???";
    if (minor == 0) return "2000 Professional";
    if (minor != 1 && minor != 2) return "???";
    // The special editions are tested before the suite mask, so a media center or tablet system is
    // named as such whatever the mask says.
    std::string name = in.mediaCenter    ? "XP Media Center Edition"
                       : in.tabletPc      ? "XP Tablet PC Edition"
                       : (in.suiteMask & 0x200) ? "XP Home Edition"
                                                : "XP Professional";
    if (in.architecture == 9) name += " x64 Edition (x64)";
    if (in.architecture == 10) name += " x64 Edition (WOW64)";
    return name;
  }
  if (major == 6) {
    // The flags are cumulative: version 6 also counts as both earlier generations.
    out.nt5 = out.xp = out.vista = 1;
    std::string name;
    if (in.productInfo) {
      if (minor == 0) {
        // A null result leaves the name empty for the fallback below.
        if (const char* n = VistaProductName(in.productInfoType)) name = n;
        // This product's name stands without "Windows" in front.
        if (in.productInfoType == 42) prefix.clear();
      } else if (minor == 1 && in.productInfoType == 1) {
        name = "7 Ultimate";
      }
    }
    // Reached with an empty name when the product query gave no answer or a type without a name
    // here.
    if (name.empty()) {
      name = workstation ? (minor == 0 ? "Vista" : minor == 1 ? "7" : "???")
                         : (minor == 0 ? "Server 2008" : minor == 1 ? "Server 2008 R2" : "???");
    }
    if (in.architecture == 6) name += " (IA64)";
    if (in.architecture == 9) name += " (x64)";
    if (in.architecture == 10) name += " (WOW64)";
    return name;
  }
  return major <= 4 ? "NT" : "???";
}

}  // namespace

WindowsOsName DescribeWindowsVersion(const WindowsVersionInput& in) {
  WindowsOsName out;
  const char* sp = in.servicePack.c_str();
  if (in.platformId == 0) {
    out.text = Format("Microsoft Windows %d.%d with Win32s", in.major, in.minor);
  } else if (in.platformId == 1) {
    // Windows 9x keeps version numbers in the upper half of the build field, so only the low 16
    // bits are the build.
    const uint32_t build = in.build & 0xFFFF;
    // The minor version separates the releases: 0 is 95, 10 is 98 and 90 is Me. Build 2222 is the
    // first called 98SE.
    const char* name = in.minor < 10   ? "95"
                       : in.minor < 90 ? (build < 2222 ? "98" : "98SE")
                                       : "Me";
    out.text = Format("Microsoft Windows%s %d.%d.%d %s", name, in.major, in.minor, build, sp);
  } else if (in.platformId == 2) {
    std::string prefix = "Windows";
    // Has to run before the text is composed, because it may change the prefix.
    std::string name = NtName(in, out, prefix);
    out.text = Format("Microsoft %s %s %d.%d.%d %s", prefix.c_str(), name.c_str(), in.major,
                      in.minor, in.build, sp);
  }
  // Still empty only for a platform id other than 0, 1 or 2.
  if (out.text.empty()) {
    out.text = Format("Unknown OS Version %d.%d.%d %s", in.major, in.minor, in.build, sp);
  }
  return out;
}

// Each part may be empty. "Debian" with "Linux" and "6.1" gives "Debian (Linux 6.1)"; without the
// first it is "Linux 6.1". A release is required for the kernel to stand alone, otherwise the
// result is "Unknown OS".
std::string DescribeLinuxOs(const std::string& prettyName, const std::string& kernelName,
                            const std::string& release) {
  std::string kernel = kernelName.empty() ? "Linux" : kernelName;
  if (!release.empty()) kernel += " " + release;
  if (prettyName.empty()) return release.empty() ? "Unknown OS" : kernel;
  return prettyName + " (" + kernel + ")";
}

namespace {

// The count begun by a ProcessorClockMeasure, if any.
std::mutex g_clockMutex;
// Signalled once g_clockDone is set.
std::condition_variable g_clockCounted;
// Both guarded by g_clockMutex. Begun without done means a count is running and ClockTicks has to
// wait.
bool g_clockBegun = false, g_clockDone = false;
// Meaningful only while g_clockDone is true; guarded by the same mutex.
uint32_t g_clockTicks = 0;

// The 500 microseconds are also the divisor in FrequencyFromTicks; the two must change together.
uint32_t CountClockTicks() { return sys::MeasureTscTicks(500, true); }

// Stores result and flag under one lock, so a waiter that sees the flag also sees the ticks. The
// notification follows after the lock is released, so woken threads need not wait for it.
void EndClockCount(uint32_t ticks) {
  {
    std::lock_guard<std::mutex> lock(g_clockMutex);
    g_clockTicks = ticks;
    g_clockDone = true;
  }
  g_clockCounted.notify_all();
}

// The begun count's result, else a count here and now.
uint32_t ClockTicks() {
  {
    std::unique_lock<std::mutex> lock(g_clockMutex);
    if (g_clockBegun) {
      // The condition covers both a count that finished before this call and a wake-up without a
      // signal.
      g_clockCounted.wait(lock, [] { return g_clockDone; });
      return g_clockTicks;
    }
  }
  // Reached after the lock is released, so the mutex is not held while counting.
  return CountClockTicks();
}

}  // namespace

ProcessorClockMeasure::ProcessorClockMeasure() : ProcessorClockMeasure(&CountClockTicks) {}

// Marks the count as begun before the thread exists. Done later, ClockTicks could miss the running
// count and start its own, or a finished result could be reset.
ProcessorClockMeasure::ProcessorClockMeasure(uint32_t (*measure)()) {
  {
    std::lock_guard<std::mutex> lock(g_clockMutex);
    g_clockBegun = true;
    g_clockDone = false;
  }
  try {
    // The function pointer is captured by value because the thread may outlive this constructor's
    // parameter.
    m_thread = std::thread([measure] { EndClockCount(measure()); });
  } catch (const std::system_error&) {
    // No thread to spare: the report counts where it is asked.
    std::lock_guard<std::mutex> lock(g_clockMutex);
    // Otherwise ClockTicks would wait for a result that no thread will deliver.
    g_clockBegun = false;
  }
}

ProcessorClockMeasure::~ProcessorClockMeasure() {
  // Joined before the mutex is taken, since the counting thread needs that mutex to finish. If no
  // thread could be started there is nothing to join.
  if (m_thread.joinable()) m_thread.join();
  std::lock_guard<std::mutex> lock(g_clockMutex);
  // Withdraws the result, so a later report counts for itself.
  g_clockBegun = false;
  g_clockDone = false;
}

SystemProbe ProbeSystem() {
  SystemProbe p;
  p.affinityKnown = sys::ProcessAffinityMask(&p.affinityMask);
  p.cpuid = ReadCpuidLeaves();
  // Only stored here. The count, or the wait for it, happens when the report calls it, and it does
  // so only for a processor with a time-stamp counter.
  p.measureTicks = &ClockTicks;
  p.osPrettyName = sys::OsPrettyName();
  sys::KernelInfo k = sys::Kernel();
  p.kernelName = k.sysname;
  p.kernelRelease = k.release;
  p.language = sys::LocaleName();
  p.memory = sys::TotalMemoryBytes();
  std::string exe = sys::ExePath();
  // Cuts at the last slash, so "/opt/game/run" gives "/opt/game"; a path without a slash is kept
  // whole.
  std::string exeFolder = exe.substr(0, exe.find_last_of('/') == std::string::npos
                                            ? exe.size()
                                            : exe.find_last_of('/'));
  // The order decides the entries of the record's drives array: executable, documents, temporary
  // folder.
  for (const std::string& dir : {exeFolder, sys::DocumentsDir(), sys::TempDir()}) {
    SystemProbe::Folder f;
    // The system's own bytes: code page 932 may have no code for a folder's characters.
    f.path = dir;
    f.known = sys::FolderSpace(dir, &f.total, &f.freeBytes);
    p.folders.push_back(std::move(f));
  }
  return p;
}

// Each call refills the same static record, so a pointer from an earlier call shows the newest
// report. The lock keeps two collections from mixing in it.
SystemInfo* CollectSystemInfoFrom(const SystemProbe& probe) {
  static SystemInfo record;
  static CCritSec lock;
  CCritSecLock guard(lock);
  SystemInfo* rec = &record;
  // Clears what an earlier report left: fields that are filled only under a condition, such as
  // features, frequency and drives, must read 0 otherwise.
  std::memset(rec, 0, sizeof *rec);
  rec->size = sizeof *rec;
  rec->logicalProcessors = probe.affinityKnown ? CountProcessorsFromMask(probe.affinityMask) : 1;

  LogPrintf("\r\n[Information]");
  if (probe.cpuid.available) {
    CpuDescription cpu = DescribeCpu(probe.cpuid, rec->logicalProcessors, rec);
    // The line is passed as an argument because it contains the processor's own text, where a
    // percent sign must not act as a format.
    for (const std::string& line : cpu.lines) LogPrintf("%s", line.c_str());
    // Bit 4 announces the time-stamp counter. Without it nothing is counted and the frequency
    // stays 0.
    if ((rec->standardFeatures >> 4) & 1) {
      // Calling an empty std::function would throw, so a probe without one counts as 0 ticks.
      const uint32_t ticks = probe.measureTicks ? probe.measureTicks() : 0;
      rec->frequency = FrequencyFromTicks(ticks);
      LogPrintf("CPU Frequency: %s", FrequencyText(rec->frequency).c_str());
    }
    LogPrintf("Number of logical processors: %d", static_cast<int>(rec->logicalProcessors));
    LogPrintf("Number of physical cores:     %d", static_cast<int>(cpu.cores));
    LogPrintf("Number of logical threads:    %d", static_cast<int>(cpu.threads));
  }

  // The Windows generation flags stay 0: this is not Windows.
  CopyField(rec->osText, text::Utf8ToCp932(DescribeLinuxOs(probe.osPrettyName, probe.kernelName,
                                                           probe.kernelRelease)));
  LogPrintf("OS: %s", rec->osText);
  // The name of the default locale stands in when none is known.
  CopyField(rec->language, probe.language.empty() ? std::string("C") : probe.language);
  LogPrintf("Language: %s", rec->language);
  rec->memory = probe.memory;
  LogPrintf("Memory: %s", FormatByteSize(rec->memory).c_str());

  // Drive letters do not exist here: the file systems of the game's folders stand in.
  LogPrintf("Drive List:");
  // 26 is the length of the drives array; further folders are left out.
  for (size_t i = 0; i < probe.folders.size() && i < 26; ++i) {
    const SystemProbe::Folder& f = probe.folders[i];
    SysDriveInfo& d = rec->drives[i];
    d.present = 1;
    d.type = DRIVE_FIXED;
    // A folder whose space could not be read stays marked as present, with both sizes 0.
    if (f.known) {
      d.totalBytes = f.total;
      d.freeBytes = f.freeBytes;
      LogPrintf("  %s: HDD %s(free: %s)", f.path.c_str(), FormatByteSize(f.total).c_str(),
                FormatByteSize(f.freeBytes).c_str());
    } else {
      LogPrintf("  %s: HDD (size unknown)", f.path.c_str());
    }
  }
  // Set last, so before the first report is complete readers still find null.
  g_SysInfo = rec;
  return rec;
}

SystemInfo* CollectSystemInfo() { return CollectSystemInfoFrom(ProbeSystem()); }
