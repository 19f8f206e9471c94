// Who the program is: the executable's path and its version block (numbers, file
// description, copyright) and the about line built from them. Each fact is read once and
// kept for the run, under a lock of its own.
//
// On Linux the executable carries no resource section: its version block is the record
// CMake generates from the project version (VersionRecord.h), in a small binary form of
// our own that answers the same queries as a Windows version block.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The fixed part of a version block (52 bytes, Windows layout).
struct VS_FIXEDFILEINFO {
  uint32_t dwSignature;         // 0xFEEF04BD
  uint32_t dwStrucVersion;      // 0x00010000
  uint32_t dwFileVersionMS;     // major << 16 | minor
  uint32_t dwFileVersionLS;     // third << 16 | fourth
  uint32_t dwProductVersionMS;  // major << 16 | minor
  uint32_t dwProductVersionLS;  // third << 16 | fourth
  uint32_t dwFileFlagsMask;
  uint32_t dwFileFlags;
  uint32_t dwFileOS;
  uint32_t dwFileType;
  uint32_t dwFileSubtype;
  uint32_t dwFileDateMS;
  uint32_t dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);

constexpr uint32_t VS_FFI_SIGNATURE = 0xFEEF04BDu;
constexpr uint32_t VS_FFI_STRUCVERSION = 0x00010000u;

// The contents of a version block.
struct VersionResource {
  bool hasFixedInfo = true;
  VS_FIXEDFILEINFO fixed{};
  struct Translation {
    uint16_t language, codePage;
  };
  std::vector<Translation> translations;
  struct Text {
    uint16_t language, codePage;
    std::string name;   // "FileDescription", "LegalCopyright", ...
    std::string value;  // CP932
  };
  std::vector<Text> texts;
};

// The record this build was made with.
const VersionResource& BuiltInVersionResource();
// A resource with the given product (and file) version numbers, otherwise as built.
VersionResource MakeVersionResource(uint16_t major, uint16_t minor, uint16_t third,
                                    uint16_t fourth);

// The binary form of a version block, and queries on it: "\" gives the fixed
// information, "\VarFileInfo\Translation" the (language, code page) pairs, and
// "\StringFileInfo\llllcccc\Name" a zero-terminated text (length in characters, the
// terminator included). False when the block is malformed or has no such entry.
std::vector<uint8_t> BuildVersionBlock(const VersionResource& resource);
bool VerQueryValue(const std::vector<uint8_t>& block, const char* subBlock, const void** out,
                   uint32_t* length);

// Fills `block` with the version block of the file at `path` (CP932). The running
// executable has the built-in block; other files have none.
bool LoadVersionBlock(const char* path, std::vector<uint8_t>& block);
// LoadVersionBlock, then the fixed information inside `block` (null when missing or
// shorter than 4 bytes). Returns whether the block loaded.
bool QueryFixedFileInfo(const char* path, std::vector<uint8_t>& block,
                        const VS_FIXEDFILEINFO** out);
// Copies the 52 bytes of the fixed information into `record`; false when absent.
bool ReadFixedFileInfo(VS_FIXEDFILEINFO* record, const char* path);

// The executable's full path in CP932.
const char* GetExePath();
// The executable's fixed version information, or null when it has no version block.
const VS_FIXEDFILEINFO* GetFixedFileInfo();
// min(major, 255) << 8 | min(minor * 10 + third, 255); 0x0100 without a version block.
uint32_t GetVersionCode();
// The "FileDescription" text of the last translation that has one, or "".
const char* GetFileDescription();
// "<description> Ver.<major>.<minor, 2 digits><letter><separator>Copyright <holder>",
// built on the first call; the letter is 'a' + third - 1 (or a blank for 0) and the
// separator "\r\n" when lineBreak is set, else a blank. Later calls return the same text.
const char* GetAboutText(bool lineBreak);

// Tests: where version blocks come from (null restores the built-in source), and
// forgetting every cached fact.
using VersionBlockSource = std::function<bool(const std::string& path, std::vector<uint8_t>&)>;
void SetVersionBlockSource(VersionBlockSource source);
void ResetVersionCacheForTest();
