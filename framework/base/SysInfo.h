// The seconds clock of the frame step, a byte-count formatter, and the system
// information report written to the log at start-up ("[Information]") together with the
// record that the settings dialog and the boss key read.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys/SysReport.h"

// Seconds on the monotonic clock (or the clock a test installed).
double GetCurrentTimeSec();

// "512byte", "3KB", "1.50MB": whole bytes and kilobytes, two truncated decimals above.
std::string FormatByteSize(uint64_t bytes);
// The same text into a caller's buffer (cut to fit); returns `buffer`.
char* FormatByteSize(uint64_t bytes, char* buffer, size_t size);

struct SysDriveInfo {
  uint32_t present;     // 0/1
  uint32_t type;        // 2 removable, 3 fixed, 4 remote, 5 CD-ROM, 6 RAM disk
  uint64_t freeBytes;   // fixed disks only
  uint64_t totalBytes;  // fixed disks only
};

constexpr uint32_t DRIVE_FIXED = 3;

struct SystemInfo {
  uint32_t size;                // sizeof(SystemInfo)
  uint32_t standardFeatures;    // EDX of CPUID leaf 1
  uint32_t standardFeatures2;   // ECX of leaf 1
  uint32_t extendedFeatures;    // EDX of leaf 0x80000001
  uint32_t extendedFeatures2;   // ECX of leaf 0x80000001
  uint32_t frequency;           // hundredths of a MHz, 0 when not measured
  uint32_t brand;               // brand index (low byte of EBX of leaf 1)
  char vendor[16];
  char processorName[64];
  uint32_t logicalProcessors;   // 1 to 32
  uint8_t nt5, xp, vista;       // Windows generations; 0 on Linux
  char osText[256];
  char language[32];
  uint64_t memory;              // total physical memory in bytes
  // One entry per drive letter on Windows; here the executable, documents and
  // temporary folders' file systems in entries 0, 1 and 2.
  SysDriveInfo drives[26];
};

// The record of the last report (null before the first).
extern SystemInfo* g_SysInfo;

// ---- processor naming -----------------------------------------------------------------

constexpr int kUnknownVendor = 10;

// Index of the vendor whose 12-character CPUID text this is; 10 when unknown.
int FindVendorIndex(const char* vendorText);
// The CPUID text ("" for 10) and the display name ("Intel ", ... "Unknown ") of a vendor.
const char* VendorText(int index);
const char* VendorDisplayName(int index);
// "", " OverDrive", " Dual", " ???" for the signature's type field 0 to 3.
const char* ProcessorTypeName(uint32_t type);
// Name of a brand index 1 to 15, null for indexes without a name.
const char* BrandIndexName(uint32_t brandIndex);
// Name of the first model-table row of the vendor and family whose highest model is not
// below `model`; null when none.
const char* FindModelName(int vendor, uint32_t family, uint32_t model);
// Number of rows of the model table.
size_t ModelTableSize();

// The CPUID leaves the report reads (zeros for leaves the processor does not have).
struct CpuidLeaves {
  bool available = false;
  sys::CpuidRegs leaf0, leaf1, leaf4;           // leaf 4 with sub-leaf 0
  sys::CpuidRegs ext0, ext1, ext2, ext3, ext4;  // 0x80000000 to 0x80000004
  sys::CpuidRegs ext8;                          // 0x80000008
};
CpuidLeaves ReadCpuidLeaves();

// "CPU Feature: " and the feature words, each followed by a blank.
std::string CpuFeatureText(int vendor, uint32_t standard, uint32_t standard2, uint32_t extended,
                           uint32_t extended2);

// The processor part of the report: fills the record's processor fields and returns the
// lines "CPU Vendor", "CPU Feature", "CPU ID" and "CPU Detected" with the core and
// thread counts.
struct CpuDescription {
  std::vector<std::string> lines;
  int vendor = kUnknownVendor;
  uint32_t type = 0, family = 0, model = 0, stepping = 0;
  uint32_t cores = 1, threads = 1;
};
CpuDescription DescribeCpu(const CpuidLeaves& leaves, uint32_t logicalProcessors,
                           SystemInfo* record);

// Hundredths of a MHz from the counter ticks of 500 microseconds (32-bit arithmetic).
uint32_t FrequencyFromTicks(uint32_t ticks);
// "999.99MHz" below 1 GHz, else "2.50GHz".
std::string FrequencyText(uint32_t hundredthsMHz);

// ---- operating system naming ---------------------------------------------------------------

// What the Windows version queries answer, for the naming of a Windows system.
struct WindowsVersionInput {
  uint32_t platformId = 2;  // 0 Win32s, 1 Windows 9x, 2 NT
  uint32_t major = 0, minor = 0, build = 0;
  std::string servicePack;
  bool extendedInfo = true;  // the extended version structure was available
  uint32_t productType = 1;  // 1 workstation, 2 domain controller, 3 server
  uint32_t suiteMask = 0;
  uint32_t servicePackMajor = 0, servicePackMinor = 0;
  bool mediaCenter = false, tabletPc = false;
  uint32_t architecture = 0;  // 0 x86, 6 IA64, 9 x64, 10 32-bit on 64-bit
  bool productInfo = false;   // the product-type query exists and succeeded
  uint32_t productInfoType = 0;
};
struct WindowsOsName {
  std::string text;
  uint8_t nt5 = 0, xp = 0, vista = 0;
};
WindowsOsName DescribeWindowsVersion(const WindowsVersionInput& in);
// Product names of version 6.0 by product type; null for types without one.
const char* VistaProductName(uint32_t productType);

// "<distribution> (<kernel> <release>)" for the Linux system the game runs on.
std::string DescribeLinuxOs(const std::string& prettyName, const std::string& kernelName,
                            const std::string& release);

// ---- the report -------------------------------------------------------------------------

// Everything the report asks the machine; ProbeSystem() fills it for real.
struct SystemProbe {
  bool affinityKnown = false;
  uint64_t affinityMask = 0;
  CpuidLeaves cpuid;
  // Time-stamp ticks counted over 500 microseconds (0 when not measured).
  std::function<uint32_t()> measureTicks;
  std::string osPrettyName, kernelName, kernelRelease;
  std::string language;
  uint64_t memory = 0;
  struct Folder {
    std::string path;  // CP932
    bool known = false;
    uint64_t total = 0, freeBytes = 0;
  };
  std::vector<Folder> folders;  // executable, documents, temporary folder
};
SystemProbe ProbeSystem();

// The processor's clock is counted for 500 microseconds on one processor the counting thread is
// pinned to. Begun at the start on a thread of its own, while the window layer starts, the
// count keeps the main thread on its processors, and ProbeSystem's measureTicks takes its
// result (waiting for it if need be). Without one, or without a thread to run it on, the
// report counts on the thread that asks. One at a time; the destructor waits for the count.
class ProcessorClockMeasure {
 public:
  ProcessorClockMeasure();
  // Tests: counts with `measure` instead.
  explicit ProcessorClockMeasure(uint32_t (*measure)());
  ~ProcessorClockMeasure();
  ProcessorClockMeasure(const ProcessorClockMeasure&) = delete;
  ProcessorClockMeasure& operator=(const ProcessorClockMeasure&) = delete;

 private:
  std::thread m_thread;
};

// Writes the "[Information]" section from ProbeSystem(), fills the record, sets
// g_SysInfo and returns it.
SystemInfo* CollectSystemInfo();
// The same from given answers.
SystemInfo* CollectSystemInfoFrom(const SystemProbe& probe);
