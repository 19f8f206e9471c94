/*
 * Checks the system report from its parts up to the finished text: number formats, name tables,
 * the decoding of CPUID answers and operating system versions, then the whole log and record. Cpu
 * packs readable fields into CPUID leaves for DescribeCpu, and SysReportTest puts such leaves into
 * a SystemProbe for CollectSystemInfoFrom, so most expectations do not depend on the machine. A
 * few tests do question the real system and check limits and relations there, not exact figures.
 * Environment variables, the clock override and the debug log are shared between steps, so tests
 * restore or clear them where later checks depend on it.
 */
#include <pthread.h>
#include <sched.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BaseFixture.h"
#include "framework/base/SysInfo.h"
#include "platform/sys/SysClock.h"
#include "platform/sys/SysReport.h"
#include "platform/text/Cp932.h"

// Cases name only the fields that matter; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// A macro so that it joins the literals beside it. The escapes have to stay in a literal of their
// own, since a hex escape swallows each hex digit that follows it.
#define III "\x87\x56"

// CPUID answers for a processor: vendor text, signature, feature words, brand string.
struct Cpu {
  // The defaults describe a plain processor with leaf 1 as its highest and no extended leaves. The
  // cases use designated initializers, which must keep the order of declaration, so moving a field
  // here breaks them.
  const char* vendor = "GenuineIntel";
  uint32_t highest = 1;
  uint32_t signature = 0;
  uint32_t standard = 0, standard2 = 0, ebx1 = 0;
  uint32_t highestExt = 0;
  uint32_t extended = 0, extended2 = 0;
  const char* brandString = nullptr;
  uint32_t leaf4eax = 0, ext8ecx = 0;

  // Lays the fields out in registers as the CPUID instruction returns them.
  CpuidLeaves Leaves() const {
    CpuidLeaves l;
    l.available = true;
    l.leaf0.eax = highest;
    // The vendor text is spread over EBX, EDX and ECX in that order: "Genu", "ineI", "ntel". Zero
    // padding covers texts shorter than 12 characters.
    char v[12] = {};
    std::memcpy(v, vendor, std::min<size_t>(12, std::strlen(vendor)));
    std::memcpy(&l.leaf0.ebx, v, 4);
    std::memcpy(&l.leaf0.edx, v + 4, 4);
    std::memcpy(&l.leaf0.ecx, v + 8, 4);
    l.leaf1 = {signature, ebx1, standard2, standard};
    // Filled in whatever the highest leaf says, as are the brand and core leaves below. This lets
    // a case offer an answer beyond the announced limit and check that it is ignored.
    l.leaf4.eax = leaf4eax;
    l.ext0.eax = highestExt;
    l.ext1 = {0, 0, extended2, extended};
    if (brandString) {
      // The name takes 48 bytes, 16 for each of three leaves. The copy relies on CpuidRegs being
      // four 32-bit registers in a row. A name of the full 48 characters has no terminator.
      char b[48] = {};
      std::memcpy(b, brandString, std::min<size_t>(48, std::strlen(brandString)));
      sys::CpuidRegs* regs[3] = {&l.ext2, &l.ext3, &l.ext4};
      for (int i = 0; i < 3; ++i) std::memcpy(regs[i], b + 16 * i, 16);
    }
    l.ext8.ecx = ext8ecx;
    return l;
  }
};

// Packs a processor signature with the stepping in the lowest four bits: Sig(0, 6, 0xE, 0xA) gives
// 0x6EA. Nothing is masked, so family, model and stepping must stay below 16 or they spill into
// the next field.
uint32_t Sig(uint32_t type, uint32_t family, uint32_t model, uint32_t stepping) {
  return type << 12 | family << 8 | model << 4 | stepping;
}

TEST(SysInfoFormat, ByteSizes) {
  // Sizes are cut, not rounded: 1536 bytes give 1KB, and one byte short of a gigabyte gives
  // 1023.99MB. Two decimals start with MB. TB is the last unit, so 2^50 bytes stay 1024.00TB.
  struct Case {
    uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0byte"},          {512, "512byte"},        {1023, "1023byte"},
      {1024, "1KB"},         {1536, "1KB"},           {1048575, "1023KB"},
      {1572864, "1.50MB"},   {1073741823, "1023.99MB"}, {1073741824, "1.00GB"},
      {1ull << 40, "1.00TB"}, {1ull << 50, "1024.00TB"}, {~0ull, "16777215.99TB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatByteSize(c.bytes), c.text) << c.bytes;
    char buf[32];
    EXPECT_STREQ(FormatByteSize(c.bytes, buf, sizeof buf), c.text);
  }
  // Room for three characters and the terminator, so "1.50MB" comes back as "1.5".
  char small[4];
  EXPECT_STREQ(FormatByteSize(1572864, small, sizeof small), "1.5");
  // Two results at once: nothing is shared between calls.
  std::string a = FormatByteSize(512), b = FormatByteSize(1536);
  EXPECT_EQ(a + b, "512byte1KB");
}

TEST(SysInfoFormat, Frequencies) {
  // The unit is 10 kHz: 250000 stands for 2.5 GHz and 5 for 0.05 MHz. The text changes to GHz at
  // 100000, and surplus digits are dropped, so 123456 gives 1.23GHz.
  struct Case {
    uint32_t value;
    const char* text;
  } cases[] = {
      {250000, "2.50GHz"}, {99999, "999.99MHz"}, {100000, "1.00GHz"},
      {0, "0.00MHz"},      {123456, "1.23GHz"},  {5, "0.05MHz"},
  };
  for (const Case& c : cases) EXPECT_EQ(FrequencyText(c.value), c.text) << c.value;
  EXPECT_EQ(FrequencyFromTicks(1250000), 250000u);  // 2.5 GHz over 500 microseconds
  // Five ticks make one unit of 10 kHz over 500 microseconds. 499999 / 5 is 99999.8, and the
  // fraction is dropped.
  EXPECT_EQ(FrequencyFromTicks(499999), 99999u);
}

TEST(SysInfoTables, Vendors) {
  // The position in this list is the vendor index that the other tables use. Each text fills the
  // 12 CPUID bytes exactly, which is why some end in a blank.
  const char* texts[] = {"GenuineIntel", "AuthenticAMD", "CyrixInstead", "CentaurHauls",
                         "RiseRiseRise", "NexGenDriven", "GenuineTMx86", "UMC UMC UMC ",
                         "SiS SiS SiS ", "Geode by NSC"};
  // The display names end in a blank because the model name is put directly behind them, as in
  // "Intel Pentium4".
  const char* names[] = {"Intel ",  "AMD ",       "Cylix ", "IDT ", "Rise ",
                         "NexGen ", "Transmeta ", "UMC ",   "SiS ", "National Semiconductor "};
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(std::strlen(VendorText(i)), 12u) << i;
    EXPECT_STREQ(VendorText(i), texts[i]);
    EXPECT_EQ(FindVendorIndex(texts[i]), i);
    EXPECT_STREQ(VendorDisplayName(i), names[i]);
  }
  // The whole text has to match: a different last letter or one letter too many gives the unknown
  // vendor.
  EXPECT_EQ(FindVendorIndex("AuthenticAMX"), kUnknownVendor);
  EXPECT_EQ(FindVendorIndex("GenuineIntelX"), kUnknownVendor);
  EXPECT_EQ(FindVendorIndex(""), kUnknownVendor);
  EXPECT_STREQ(VendorDisplayName(kUnknownVendor), "Unknown ");
  // The type names bring their own leading blank, and type 0 adds nothing to the line.
  EXPECT_STREQ(ProcessorTypeName(0), "");
  EXPECT_STREQ(ProcessorTypeName(1), " OverDrive");
  EXPECT_STREQ(ProcessorTypeName(2), " Dual");
  EXPECT_STREQ(ProcessorTypeName(3), " ???");
}

TEST(SysInfoTables, BrandIndexes) {
  // The position is the brand index. A null entry means the index has no name, which DescribeCpu
  // answers with its unknown text.
  const char* want[16] = {nullptr,        "Celeron",   "Pentium" III, "Pentium" III " Xeon or Celeron",
                          "Pentium" III, nullptr,     "Pentium" III " mobile", "Celeron mobile",
                          "Pentium4",    "Pentium4",  "Pentium4",     "Pentium4 Xeon",
                          nullptr,       nullptr,     "Pentium4 Xeon", nullptr};
  for (uint32_t i = 0; i < 16; ++i) {
    if (want[i]) {
      EXPECT_STREQ(BrandIndexName(i), want[i]) << i;
    } else {
      EXPECT_EQ(BrandIndexName(i), nullptr) << i;
    }
  }
  // One past the last index must give null and not read beyond the table.
  EXPECT_EQ(BrandIndexName(16), nullptr);
}

TEST(SysInfoTables, ModelNamesTakeTheFirstCoveringRow) {
  // Guards the number of rows, so a row added or dropped by accident is noticed even if no case
  // below touches it.
  EXPECT_EQ(ModelTableSize(), 43u);
  // Vendor numbers are the indexes from the vendor test; 10 lies just past its ten entries. A null
  // name means that no row covers the combination, as for model 9 of family 4.
  struct Case {
    int vendor;
    uint32_t family, model;
    const char* name;
  } cases[] = {
      {0, 4, 0, "Intel486(tm) DX"},     {0, 4, 6, "Write-Back Enhanced IntelDX2"},
      {0, 4, 8, "IntelDX4"},            {0, 4, 9, nullptr},
      {0, 5, 4, "Pentium with MMX technology"},
      {0, 6, 0, "Pentium Pro"},         {0, 6, 2, "Pentium\x87\x55"},
      {0, 6, 9, "Pentium" III " Xeon"}, {0, 6, 11, "Pentium" III},
      {0, 6, 12, nullptr},              {0, 15, 2, "Pentium4"},
      {0, 7, 0, nullptr},               {1, 4, 0, "Am486 or Am5x86"},
      {1, 5, 8, "K6-2"},                {1, 6, 5, "Athlon"},
      {1, 6, 7, "Dulon"},               {2, 6, 6, III},
      {3, 5, 9, "WinChip 3"},           {4, 5, 3, "mP6-II"},
      {5, 5, 0, "Nx586"},               {6, 15, 3, "Efficeon"},
      {7, 5, 0, nullptr},               {10, 0, 0, "Unknown"},
      {10, 0, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.vendor) + "/" + std::to_string(c.family) + "/" +
                 std::to_string(c.model));
    if (c.name) {
      EXPECT_STREQ(FindModelName(c.vendor, c.family, c.model), c.name);
    } else {
      EXPECT_EQ(FindModelName(c.vendor, c.family, c.model), nullptr);
    }
  }
}

TEST(SysInfoCpu, FeatureLine) {
  // Of the SSE levels only the highest is named: the intel case sets the bits for SSE, SSE2, SSE3,
  // SSE4.1 and SSE4.2 and prints just SSE4.2. For vendor 1, the AMD names replace the general
  // ones, so SSE4A wins over SSSE3 and MMX becomes MMX(AMD). Each name ends in a blank, which
  // leaves one at the end of the line.
  struct Case {
    const char* name;
    int vendor;
    uint32_t standard, standard2, extended, extended2;
    const char* text;
  } cases[] = {
      {"nothing", 0, 0, 0, 0, 0, "CPU Feature: "},
      {"intel", 0, 1u | 1u << 4 | 1u << 23 | 1u << 25 | 1u << 26, 1u | 1u << 9 | 1u << 19 | 1u << 20,
       1u << 29, 0, "CPU Feature: FPU TimeStamp MMX SSE4.2 Intel64 "},
      {"sse only", 0, 1u << 25, 0, 0, 0, "CPU Feature: SSE "},
      {"sse2", 0, 1u << 25 | 1u << 26, 0, 0, 0, "CPU Feature: SSE2 "},
      {"sse4.1", 0, 0, 1u << 19 | 1u, 0, 0, "CPU Feature: SSE4.1 "},
      {"amd bits ignored for intel", 0, 0, 1u, 1u << 22 | 1u << 30, 1u << 11 | 1u << 8,
       "CPU Feature: SSE3 "},
      {"amd mmx", 1, 1u << 23, 0, 1u << 22, 0, "CPU Feature: MMX(AMD) "},
      {"amd sse5 first", 1, 0, 1u << 20, 0, 1u << 11, "CPU Feature: SSE5 "},
      {"amd sse4a before ssse3", 1, 0, 1u << 9, 0, 1u << 6, "CPU Feature: SSE4A "},
      {"amd 3dnow ex wins", 1, 0, 0, 1u << 30 | 1u << 31 | 1u << 29, 1u << 8,
       "CPU Feature: 3DNow!(Ex) 3DNowPrefetch AMD64 "},
      {"amd 3dnow", 1, 1u << 4, 0, 1u << 31, 0, "CPU Feature: TimeStamp 3DNow! "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CpuFeatureText(c.vendor, c.standard, c.standard2, c.extended, c.extended2), c.text)
        << c.name;
  }
}

TEST(SysInfoCpu, ProcessorNaming) {
  // The name comes from the brand string if the extended leaves reach it, then from a nonzero
  // brand index, then from the model table. An index without a name does not fall back to the
  // table: index 5 gives the unknown text although family 15 model 2 has a row. The ID line prints
  // hexadecimal, the unknown text prints family and model in decimal, so 0f and 15 are the same
  // family.
  struct Case {
    const char* name;
    Cpu cpu;
    const char* idLine;
    const char* detected;
  } cases[] = {
      {"brand string, leading blanks removed",
       {.highest = 0x16, .signature = Sig(0, 6, 0xE, 0xA), .highestExt = 0x80000008,
        .brandString = "   Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz"},
       "CPU ID: Type:00 Family:06 Model:0e Stepping:0a",
       "CPU Detected: Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz"},
      {"model table", {.signature = Sig(0, 6, 9, 2)}, "CPU ID: Type:00 Family:06 Model:09 Stepping:02",
       "CPU Detected: Intel Pentium" III " Xeon Processor"},
      {"brand index replaces the model",
       {.signature = Sig(0, 15, 2, 4), .ebx1 = 0x01020B08},
       "CPU ID: Type:00 Family:0f Model:02 Stepping:04", "CPU Detected: Intel Pentium4 Processor"},
      {"brand index without a name",
       {.signature = Sig(0, 15, 2, 4), .ebx1 = 0x00000005},
       "CPU ID: Type:00 Family:0f Model:02 Stepping:04",
       "CPU Detected: Intel  Unknown Processor (Type:00 Family:15, Model:2)"},
      {"overdrive type",
       {.vendor = "AuthenticAMD", .signature = Sig(1, 5, 8, 0)},
       "CPU ID: Type:01 Family:05 Model:08 Stepping:00", "CPU Detected: AMD K6-2 OverDrive Processor"},
      {"unknown vendor family 0",
       {.vendor = "FooBarVendor", .signature = 0}, "CPU ID: Type:00 Family:00 Model:00 Stepping:00",
       "CPU Detected: Unknown Unknown Processor"},
      {"cut to 63 characters",
       {.vendor = "Geode by NSC", .signature = Sig(3, 15, 15, 15)},
       "CPU ID: Type:03 Family:0f Model:0f Stepping:0f",
       "CPU Detected: National Semiconductor  Unknown Processor (Type:03 Family:15, M"},
      {"extended leaves below the name leaves",
       {.vendor = "CyrixInstead", .signature = Sig(0, 6, 6, 1), .highestExt = 0x80000001,
        .brandString = "ignored"},
       "CPU ID: Type:00 Family:06 Model:06 Stepping:01", "CPU Detected: Cylix " III " Processor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SystemInfo rec{};
    // The 1 is the number of logical processors; it does not affect the naming checked here.
    CpuDescription d = DescribeCpu(c.cpu.Leaves(), 1, &rec);
    // The lines are vendor, features, ID and detected name, in that order. The feature line has
    // its own test, so it is not compared here.
    ASSERT_EQ(d.lines.size(), 4u);
    EXPECT_EQ(d.lines[0], std::string("CPU Vendor: ") + c.cpu.vendor);
    EXPECT_EQ(d.lines[2], c.idLine);
    EXPECT_EQ(d.lines[3], c.detected);
    EXPECT_STREQ(rec.vendor, c.cpu.vendor);
    // The name is cut to 63 characters, as the Geode case shows with its text ending in "M".
    EXPECT_LE(std::strlen(rec.processorName), 63u);
    // The brand index is the low byte of EBX from leaf 1: 0x01020B08 gives 8, which is "Pentium4".
    EXPECT_EQ(rec.brand, c.cpu.ebx1 & 0xFF);
    EXPECT_EQ(rec.standardFeatures, c.cpu.standard);
  }
}

TEST(SysInfoCpu, CoresAndThreads) {
  // Intel cores are the top six bits of leaf 4 EAX plus one, so 3 gives 4; threads come from bits
  // 16 to 23 of leaf 1 EBX if the HTT bit 28 is set, else they equal the cores. For AMD a core ID
  // size of 3 means 2^3 = 8 cores and takes precedence over the plain count, where 5 means 6. With
  // one logical processor the answer is 1 and 1 whatever CPUID says.
  struct Case {
    const char* name;
    Cpu cpu;
    uint32_t logical, cores, threads;
  } cases[] = {
      {"one processor", {.highest = 4, .standard = 1u << 28, .ebx1 = 8u << 16, .leaf4eax = 3u << 26},
       1, 1, 1},
      {"intel with leaf 4 and HTT",
       {.highest = 0xB, .standard = 1u << 28, .ebx1 = 8u << 16, .leaf4eax = 3u << 26}, 8, 4, 8},
      {"intel without HTT", {.highest = 0xB, .leaf4eax = 1u << 26}, 2, 2, 2},
      {"intel without leaf 4", {.highest = 3, .leaf4eax = 7u << 26}, 4, 1, 1},
      {"amd core id size",
       {.vendor = "AuthenticAMD", .highestExt = 0x80000008, .ext8ecx = 3u << 12 | 5}, 8, 8, 8},
      {"amd core count", {.vendor = "AuthenticAMD", .highestExt = 0x80000008, .ext8ecx = 5}, 8, 6, 6},
      {"amd without leaf 0x80000008",
       {.vendor = "AuthenticAMD", .highestExt = 0x80000004, .ext8ecx = 5}, 8, 1, 1},
      {"other vendor", {.vendor = "CentaurHauls", .highest = 4, .leaf4eax = 3u << 26}, 4, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SystemInfo rec{};
    CpuDescription d = DescribeCpu(c.cpu.Leaves(), c.logical, &rec);
    EXPECT_EQ(d.cores, c.cores);
    EXPECT_EQ(d.threads, c.threads);
  }
}

// Gives the NT cases a common build and service pack, so their expected texts differ just by
// version, edition and architecture.
WindowsVersionInput Nt(uint32_t major, uint32_t minor) {
  WindowsVersionInput in;
  in.platformId = 2;
  in.major = major;
  in.minor = minor;
  in.build = 2600;
  in.servicePack = "Service Pack 3";
  return in;
}

TEST(SysInfoOs, WindowsNames) {
  // These inputs are the older platforms or lack extended information. For Windows 95 and 98 the
  // build counts in its low 16 bits: 0x040003B6 gives 950 and 0x040A08AE gives 2222. An empty
  // service pack still leaves its separating blank at the end.
  struct Case {
    const char* name;
    WindowsVersionInput in;
    const char* text;
    uint8_t nt5, xp, vista;
  } cases[] = {
      {"win32s", {.platformId = 0, .major = 3, .minor = 10}, "Microsoft Windows 3.10 with Win32s"},
      {"95", {.platformId = 1, .major = 4, .minor = 0, .build = 0x040003B6, .servicePack = "B"},
       "Microsoft Windows95 4.0.950 B"},
      {"98", {.platformId = 1, .major = 4, .minor = 10, .build = 2221}, "Microsoft Windows98 4.10.2221 "},
      {"98SE", {.platformId = 1, .major = 4, .minor = 10, .build = 0x040A08AE},
       "Microsoft Windows98SE 4.10.2222 "},
      {"Me", {.platformId = 1, .major = 4, .minor = 90, .build = 3000}, "Microsoft WindowsMe 4.90.3000 "},
      {"other platform", {.platformId = 3, .major = 1, .minor = 2, .build = 3, .servicePack = "x"},
       "Unknown OS Version 1.2.3 x"},
      {"no extended info XP", {.platformId = 2, .major = 5, .minor = 1, .build = 2600, .extendedInfo = false},
       "Microsoft Windows XP 5.1.2600 "},
      {"no extended info 6.1", {.platformId = 2, .major = 6, .minor = 1, .build = 7600, .extendedInfo = false},
       "Microsoft Windows 7 / Server 2008 R2 6.1.7600 "},
      {"no extended info NT4", {.platformId = 2, .major = 4, .extendedInfo = false}, "Microsoft Windows NT 4.0.0 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowsOsName out = DescribeWindowsVersion(c.in);
    EXPECT_EQ(out.text, c.text);
    // Without extended information even versions 5.1 and 6.1 leave the three flags at 0; the name
    // alone is filled in.
    EXPECT_EQ(out.nt5 | out.xp | out.vista, 0);
  }

  struct NtCase {
    const char* name;
    // A function, because each case starts from Nt() and then changes a few fields, which an
    // initializer could not do.
    std::function<void(WindowsVersionInput&)> setup;
    const char* text;
    // The flags build on each other: 5.0 sets nt5, 5.1 and later 5.x add xp, and 6.x adds vista.
    // Versions 4.0 and 10.0 set none of them, so the flags are no test for "this version or
    // newer".
    uint8_t nt5, xp, vista;
  } ntCases[] = {
      {"2000 Pro", [](auto& in) { in = Nt(5, 0); }, "Microsoft Windows 2000 Professional 5.0.2600 Service Pack 3", 1, 0, 0},
      {"2000 Server", [](auto& in) { in = Nt(5, 0); in.productType = 3; }, "Microsoft Windows 2000 Server 5.0.2600 Service Pack 3", 1, 0, 0},
      {"XP Pro", [](auto& in) { in = Nt(5, 1); }, "Microsoft Windows XP Professional 5.1.2600 Service Pack 3", 1, 1, 0},
      {"XP Home", [](auto& in) { in = Nt(5, 1); in.suiteMask = 0x200; }, "Microsoft Windows XP Home Edition 5.1.2600 Service Pack 3", 1, 1, 0},
      {"XP MCE beats tablet", [](auto& in) { in = Nt(5, 1); in.mediaCenter = in.tabletPc = true; }, "Microsoft Windows XP Media Center Edition 5.1.2600 Service Pack 3", 1, 1, 0},
      {"XP tablet", [](auto& in) { in = Nt(5, 1); in.tabletPc = true; in.suiteMask = 0x200; }, "Microsoft Windows XP Tablet PC Edition 5.1.2600 Service Pack 3", 1, 1, 0},
      {"XP x64", [](auto& in) { in = Nt(5, 2); in.architecture = 9; }, "Microsoft Windows XP Professional x64 Edition (x64) 5.2.2600 Service Pack 3", 1, 1, 0},
      {"XP WOW64", [](auto& in) { in = Nt(5, 2); in.architecture = 10; }, "Microsoft Windows XP Professional x64 Edition (WOW64) 5.2.2600 Service Pack 3", 1, 1, 0},
      {"Server 2003", [](auto& in) { in = Nt(5, 2); in.productType = 2; }, "Microsoft Windows Server 2003 5.2.2600 Service Pack 3", 1, 1, 0},
      {"5.3", [](auto& in) { in = Nt(5, 3); }, "Microsoft Windows ??? 5.3.2600 Service Pack 3", 1, 1, 0},
      {"Vista Business", [](auto& in) { in = Nt(6, 0); in.productInfo = true; in.productInfoType = 6; }, "Microsoft Windows Vista Business 6.0.2600 Service Pack 3", 1, 1, 1},
      {"Vista unknown type", [](auto& in) { in = Nt(6, 0); in.productInfo = true; in.productInfoType = 20; }, "Microsoft Windows Vista 6.0.2600 Service Pack 3", 1, 1, 1},
      {"Vista x64", [](auto& in) { in = Nt(6, 0); in.productInfo = true; in.productInfoType = 3; in.architecture = 9; }, "Microsoft Windows Vista Home Premium (x64) 6.0.2600 Service Pack 3", 1, 1, 1},
      {"Hyper-V empties the prefix", [](auto& in) { in = Nt(6, 0); in.productType = 3; in.productInfo = true; in.productInfoType = 42; }, "Microsoft  Hyper-V Server 2008 6.0.2600 Service Pack 3", 1, 1, 1},
      {"7 Ultimate", [](auto& in) { in = Nt(6, 1); in.productInfo = true; in.productInfoType = 1; }, "Microsoft Windows 7 Ultimate 6.1.2600 Service Pack 3", 1, 1, 1},
      {"7 other type", [](auto& in) { in = Nt(6, 1); in.productInfo = true; in.productInfoType = 6; in.architecture = 6; }, "Microsoft Windows 7 (IA64) 6.1.2600 Service Pack 3", 1, 1, 1},
      {"Server 2008 R2", [](auto& in) { in = Nt(6, 1); in.productType = 3; in.architecture = 10; }, "Microsoft Windows Server 2008 R2 (WOW64) 6.1.2600 Service Pack 3", 1, 1, 1},
      {"6.2", [](auto& in) { in = Nt(6, 2); }, "Microsoft Windows ??? 6.2.2600 Service Pack 3", 1, 1, 1},
      {"NT 4", [](auto& in) { in = Nt(4, 0); }, "Microsoft Windows NT 4.0.2600 Service Pack 3", 0, 0, 0},
      {"10.0", [](auto& in) { in = Nt(10, 0); }, "Microsoft Windows ??? 10.0.2600 Service Pack 3", 0, 0, 0},
  };
  for (const NtCase& c : ntCases) {
    SCOPED_TRACE(c.name);
    WindowsVersionInput in;
    c.setup(in);
    WindowsOsName out = DescribeWindowsVersion(in);
    EXPECT_EQ(out.text, c.text);
    EXPECT_EQ(out.nt5, c.nt5);
    EXPECT_EQ(out.xp, c.xp);
    EXPECT_EQ(out.vista, c.vista);
  }
  int named = 0;
  // Counts the types below 64 that have a name, which guards the table against lost or extra
  // entries without listing it here.
  for (uint32_t t = 0; t < 64; ++t) named += VistaProductName(t) != nullptr;
  EXPECT_EQ(named, 32);
  EXPECT_STREQ(VistaProductName(35),
               "Server 2008 without Hyper-V for Windows Essential Server Solutions");
}

TEST(SysInfoOs, LinuxNames) {
  // The kernel goes into brackets behind the distribution's name and stands alone without one. If
  // the kernel's name is missing too, "Linux" fills the brackets.
  EXPECT_EQ(DescribeLinuxOs("Debian GNU/Linux 12 (bookworm)", "Linux", "6.1.0-18-amd64"),
            "Debian GNU/Linux 12 (bookworm) (Linux 6.1.0-18-amd64)");
  EXPECT_EQ(DescribeLinuxOs("", "Linux", "6.1.0"), "Linux 6.1.0");
  EXPECT_EQ(DescribeLinuxOs("Arch Linux", "", ""), "Arch Linux (Linux)");
  EXPECT_EQ(DescribeLinuxOs("", "", ""), "Unknown OS");

  // Covers both quote styles, no quotes, a carriage return before the line feed, and backslash
  // escapes that lose their backslash. A missing end quote takes the rest of the text. NAME or a
  // commented-out line does not count as PRETTY_NAME.
  struct Case {
    const char* text;
    const char* name;
  } cases[] = {
      {"NAME=x\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME='Single Quoted'\r\n", "Single Quoted"},
      {"PRETTY_NAME=Bare\n", "Bare"},
      {"PRETTY_NAME=\"Say \\\"hi\\\" \\$x\"\n", "Say \"hi\" $x"},
      {"PRETTY_NAME=\"unterminated", "unterminated"},
      {"#PRETTY_NAME=\"comment\"\nNAME=none\n", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(sys::ParseOsReleasePrettyName(c.text), c.name) << c.text;
}

TEST(SysInfoPlatform, LocaleComesFromTheEnvironmentInOrder) {
  // Copies the value, since the pointer from getenv may not outlive a later setenv, and notes
  // separately whether the variable existed, because unset and empty have to be restored
  // differently.
  auto save = [](const char* n) {
    const char* v = std::getenv(n);
    return std::pair<std::string, bool>(v ? v : "", v != nullptr);
  };
  const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::pair<std::string, bool> saved[3] = {save(names[0]), save(names[1]), save(names[2])};
  // Starts from nothing set, then adds the variables from the weakest to the strongest.
  // LC_MESSAGES has to win over LANG, and LC_ALL over both.
  for (const char* n : names) unsetenv(n);
  EXPECT_EQ(sys::LocaleName(), "C");
  setenv("LANG", "ja_JP.UTF-8", 1);
  EXPECT_EQ(sys::LocaleName(), "ja_JP.UTF-8");
  setenv("LC_MESSAGES", "en_US.UTF-8", 1);
  EXPECT_EQ(sys::LocaleName(), "en_US.UTF-8");
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  EXPECT_EQ(sys::LocaleName(), "de_DE.UTF-8");
  // The environment belongs to the whole process, so later tests would see the changes. The checks
  // above are EXPECTs and not ASSERTs, so a failure still reaches this loop.
  for (int i = 0; i < 3; ++i) {
    if (saved[i].second) {
      setenv(names[i], saved[i].first.c_str(), 1);
    } else {
      unsetenv(names[i]);
    }
  }
}

TEST(SysInfoPlatform, ClockMeasurementGivesTheThreadItsAffinityBack) {
  cpu_set_t before, after;
  ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof before, &before), 0);
  uint32_t ticks = sys::MeasureTscTicks(100, true);
  ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof after, &after), 0);
  // A changed mask left behind would tie this thread, and with it the tests that follow, to fewer
  // processors.
  EXPECT_TRUE(CPU_EQUAL(&before, &after));
  // A count can be demanded only where leaf 1 reports the time stamp counter in bit 4 of EDX.
  if (sys::CpuidAvailable() && (sys::Cpuid(1).edx & (1u << 4))) {
    EXPECT_GT(ticks, 0u);
  }
}

// The clock count begun at the start runs on a thread of its own, and the report takes its
// result; with none begun the report counts on the thread that asks.
std::thread::id g_countedOn;
// A made-up count that a real measurement is most unlikely to hit, so it tells which source the
// report used.
constexpr uint32_t kCountedTicks = 1234567;

TEST(SysInfoPlatform, TheReportTakesTheClockCountBegunOnAThreadOfItsOwn) {
  for (const bool begun : {true, false}) {
    SCOPED_TRACE(begun ? "begun at the start" : "none begun");
    // Reset for each pass; a default-made id belongs to no thread and so means that the function
    // did not run. The id is a global because the counting function is passed as a plain function
    // pointer and cannot capture.
    g_countedOn = std::thread::id();
    uint32_t ticks = 0;
    {
      // The measure has to be alive while the probe is made and asked. It ends with this block, so
      // the second pass runs with none begun.
      std::optional<ProcessorClockMeasure> measure;
      if (begun)
        measure.emplace(+[] {
          g_countedOn = std::this_thread::get_id();
          return kCountedTicks;
        });
      const SystemProbe probe = ProbeSystem();
      ASSERT_TRUE(probe.measureTicks);
      ticks = probe.measureTicks();
    }
    if (begun) {
      EXPECT_EQ(ticks, kCountedTicks);
      EXPECT_NE(g_countedOn, std::thread::id());
      // Compared with this thread as well: the count must have run, and not on the thread that
      // asks.
      EXPECT_NE(g_countedOn, std::this_thread::get_id());
    } else {
      EXPECT_NE(ticks, kCountedTicks);
      EXPECT_EQ(g_countedOn, std::thread::id());
    }
  }
}

TEST(SysInfoPlatform, FolderSpaceUsesTheNearestExistingFolder) {
  vgtest::TempDir dir;
  uint64_t total = 0, freeBytes = 0, total2 = 0, free2 = 0;
  ASSERT_TRUE(sys::FolderSpace(dir.path(), &total, &freeBytes));
  EXPECT_GT(total, 0u);
  EXPECT_LE(freeBytes, total);
  // None of the three folders exists, so the answer comes from the temporary folder above them and
  // the total is the same. The free space is not compared, as other programs may change it between
  // the calls.
  ASSERT_TRUE(sys::FolderSpace(dir / "not/yet/made", &total2, &free2));
  EXPECT_EQ(total2, total);
}

TEST(SysInfoClock, SecondsFollowTheMonotonicClock) {
  sys::SetClockOverride([] { return 1234.5; });
  EXPECT_EQ(GetCurrentTimeSec(), 1234.5);
  // Gives the real clock back; without this the fixed time would stay in force for later tests.
  sys::SetClockOverride(nullptr);
  double a = GetCurrentTimeSec();
  double b = GetCurrentTimeSec();
  EXPECT_LE(a, b);
}

class SysReportTest : public BaseFixture {
 protected:
  // A complete set of answers for a made-up machine. The tests change single fields of it, so a
  // difference in the report can be traced to that field.
  static SystemProbe Probe() {
    SystemProbe p;
    p.affinityKnown = true;
    // Bits 0 and 2 are set, yet the report is expected to show one logical processor; mask 0x3 in
    // a later test gives two. The gap at bit 1 makes the difference.
    p.affinityMask = 0x5;
    // 0x80000004 is just high enough for the brand string to be used. The two standard bits are
    // the FPU and the time stamp counter, and without the second no frequency is reported.
    p.cpuid = Cpu{.highest = 0xB,
                  .signature = Sig(0, 6, 0xE, 0xA),
                  .standard = 1u | 1u << 4,
                  .highestExt = 0x80000004,
                  .brandString = "Test CPU @ 2.50GHz"}
                  .Leaves();
    p.measureTicks = [] { return 1250000u; };
    p.osPrettyName = "Debian GNU/Linux 12 (bookworm)";
    p.kernelName = "Linux";
    p.kernelRelease = "6.1.0";
    p.language = "ja_JP.UTF-8";
    p.memory = 8ull << 30;
    // The flag tells whether the sizes are known. The second folder has none and must be listed as
    // "size unknown", not as 0byte.
    p.folders = {{"/games/velmor", true, 500ull << 30, 1572864},
                 {"/home/p/Documents", false, 0, 0},
                 {"/tmp", true, 1536, 512}};
    return p;
  }
};

TEST_F(SysReportTest, ReportLinesAndRecord) {
  SystemInfo* rec = CollectSystemInfoFrom(Probe());
  // The result is the shared global record and not a copy, so a later collection can change what
  // rec shows.
  EXPECT_EQ(g_SysInfo, rec);
  // The whole log is compared, so the order of lines, the CRLF ends and the aligned blanks are all
  // part of the check.
  EXPECT_EQ(Debug(),
            "\r\n[Information]\r\n"
            "CPU Vendor: GenuineIntel\r\n"
            "CPU Feature: FPU TimeStamp \r\n"
            "CPU ID: Type:00 Family:06 Model:0e Stepping:0a\r\n"
            "CPU Detected: Test CPU @ 2.50GHz\r\n"
            "CPU Frequency: 2.50GHz\r\n"
            "Number of logical processors: 1\r\n"
            "Number of physical cores:     1\r\n"
            "Number of logical threads:    1\r\n"
            "OS: Debian GNU/Linux 12 (bookworm) (Linux 6.1.0)\r\n"
            "Language: ja_JP.UTF-8\r\n"
            "Memory: 8.00GB\r\n"
            "Drive List:\r\n"
            "  /games/velmor: HDD 500.00GB(free: 1.50MB)\r\n"
            "  /home/p/Documents: HDD (size unknown)\r\n"
            "  /tmp: HDD 1KB(free: 512byte)\r\n");
  EXPECT_EQ(rec->size, sizeof(SystemInfo));
  EXPECT_EQ(rec->frequency, 250000u);
  EXPECT_EQ(rec->logicalProcessors, 1u);
  EXPECT_STREQ(rec->processorName, "Test CPU @ 2.50GHz");
  EXPECT_STREQ(rec->osText, "Debian GNU/Linux 12 (bookworm) (Linux 6.1.0)");
  EXPECT_EQ(rec->nt5 | rec->xp | rec->vista, 0);
  EXPECT_EQ(rec->memory, 8ull << 30);
  // Folders fill the drive slots in their own order from 0, so with three folders the fourth slot
  // stays empty.
  EXPECT_EQ(rec->drives[0].present, 1u);
  EXPECT_EQ(rec->drives[0].type, DRIVE_FIXED);
  EXPECT_EQ(rec->drives[0].freeBytes, 1572864u);
  EXPECT_EQ(rec->drives[1].totalBytes, 0u);
  EXPECT_EQ(rec->drives[3].present, 0u);
}

TEST_F(SysReportTest, LongOsNameIsCutOnACharacterBoundary) {
  SystemProbe p = Probe();
  p.osPrettyName.clear();
  // Each character takes 3 bytes in UTF-8 but 2 in code page 932, so the 200 characters become 400
  // bytes, well over the room in osText.
  for (int i = 0; i < 200; ++i) p.osPrettyName += "\xe3\x81\x82";  // "\u3042" in UTF-8
  SystemInfo* rec = CollectSystemInfoFrom(p);
  // 255 bytes would end in the lead byte of the 128th character.
  EXPECT_EQ(std::string(rec->osText), text::Utf8ToCp932(p.osPrettyName).substr(0, 254));
}

TEST_F(SysReportTest, MissingAnswersLeaveTheirLinesOut) {
  // present and absent are pieces to look for in the log, and measured tells whether the tick
  // counter may be called at all. Without the time stamp bit it must not run, so leaving out the
  // frequency line alone is not enough. An unknown affinity counts as one processor, whatever the
  // mask holds.
  struct Case {
    const char* name;
    std::function<void(SystemProbe&)> change;
    std::vector<std::string> present, absent;
    bool measured;
  } cases[] = {
      {"no CPUID", [](SystemProbe& p) { p.cpuid.available = false; },
       {"OS: ", "Memory: "}, {"CPU ", "Number of"}, false},
      {"no time stamp counter", [](SystemProbe& p) { p.cpuid.leaf1.edx = 1; },
       {"CPU Detected: ", "Number of logical processors: 1"}, {"CPU Frequency"}, false},
      {"two processors", [](SystemProbe& p) { p.affinityMask = 0x3; },
       {"Number of logical processors: 2", "CPU Frequency: 2.50GHz"}, {}, true},
      {"affinity unknown", [](SystemProbe& p) { p.affinityKnown = false; p.affinityMask = 0xFF; },
       {"Number of logical processors: 1"}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log keeps growing over the cases, and a line from the case before would satisfy or spoil
    // the searches.
    Debug().clear();
    SystemProbe p = Probe();
    bool measured = false;
    // The capture by reference is valid because the probe ends in the same pass as the flag.
    p.measureTicks = [&measured] {
      measured = true;
      return 1250000u;
    };
    // Comes after the probe is complete, so the case has the last word on its fields.
    c.change(p);
    SystemInfo* rec = CollectSystemInfoFrom(p);
    for (const auto& s : c.present) EXPECT_NE(Debug().find(s), std::string::npos) << s;
    for (const auto& s : c.absent) EXPECT_EQ(Debug().find(s), std::string::npos) << s;
    EXPECT_EQ(measured, c.measured);
    if (!c.measured) {
      EXPECT_EQ(rec->frequency, 0u);
    }
  }
}

TEST_F(SysReportTest, TheProbeNamesTheFoldersInTheSystemsOwnBytes) {
  // Code page 932 has no code for these: a converted name would read "zo?/??".
  sys::SetDocumentsDirOverride(dir / "zoë/문서");
  const SystemProbe probe = ProbeSystem();
  // ASSERT, because the lines below index the list. The order is program folder, documents,
  // temporary folder, and the report lists them the same way.
  ASSERT_EQ(probe.folders.size(), 3u);
  EXPECT_EQ(probe.folders[0].path, dir / "bin");
  EXPECT_EQ(probe.folders[1].path, dir / "zoë/문서");
  EXPECT_EQ(probe.folders[2].path, dir / "tmp");
}

TEST_F(SysReportTest, ThisMachine) {
  // Asks the real machine, so figures are checked by limits and the text by its fixed parts.
  SystemInfo* rec = CollectSystemInfo();
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->size, sizeof(SystemInfo));
  EXPECT_GE(rec->logicalProcessors, 1u);
  EXPECT_LE(rec->logicalProcessors, 32u);
  EXPECT_GT(rec->memory, 0u);
  const std::string log = Debug();
  for (const char* s : {"\r\n[Information]\r\n", "\r\nOS: ", "\r\nLanguage: ", "\r\nMemory: ",
                        "\r\nDrive List:\r\n"}) {
    EXPECT_NE(log.find(s), std::string::npos) << s;
  }
  // Each of the three folders must have marked its slot as present.
  EXPECT_EQ(rec->drives[0].present + rec->drives[1].present + rec->drives[2].present, 3u);
  // The folders' lines name them as the system spells them (the fixture's own folders).
  for (const std::string& folder : {dir / "bin", dir / "docs", dir / "tmp"})
    EXPECT_NE(log.find("\r\n  " + folder + ": HDD "), std::string::npos) << folder;
  // The processor lines depend on CPUID being there, and the frequency also on the time stamp
  // counter, so both are demanded just where the machine offers them.
  if (sys::CpuidAvailable()) {
    EXPECT_NE(log.find("\r\nCPU Vendor: "), std::string::npos);
    EXPECT_NE(rec->processorName[0], '\0');
    if (rec->standardFeatures & (1u << 4)) {
      EXPECT_GT(rec->frequency, 0u);
    }
  }
}

}  // namespace
