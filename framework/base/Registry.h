// Settings of the current user: one registry key per product,
// "Software\<company>\<product>", with the sections "main", "voice" and "custom" as
// sub-keys (values of an empty section sit in the product key itself).
// Every function opens and closes its key; nothing is cached.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/registry/RegStore.h"

extern const char* const g_RegSectionMain;    // "main"
extern const char* const g_RegSectionVoice;   // "voice"
extern const char* const g_RegSectionCustom;  // "custom"

// Size of the key-path buffer in characters, terminator included.
constexpr size_t kRegistryPathSize = 512;

// Builds "Software\<company>\<product>" and, for a non-empty section, "\<section>".
// Returns false (dest emptied) when the path does not fit in `size` characters.
bool MakeRegistryPath(char* dest, size_t size, const char* section);

// Reads the raw bytes of a value, whatever its type. A nonzero bufferSize is the size of
// `buffer`; a stored value larger than that fails. bufferSize 0 stands for a 32-bit
// variable: such reads take at most 4 bytes. outSize (optional) receives the byte count,
// 0 on failure. Returns 1 on success, 0 on failure; a missing key creates nothing.
int GetRegistryEx(HKEY root, const char* section, const char* name, void* buffer,
                  uint32_t bufferSize, uint32_t* outSize);
int GetRegistry(const char* section, const char* name, void* buffer, uint32_t bufferSize,
                uint32_t* outSize = nullptr);
// The 32-bit value, 0 when missing (a stored 0 and a missing value look the same).
uint32_t GetRegistryDword(const char* section, const char* name);
// Stored size of the value in bytes, 0 when missing; outType (optional) receives its
// type, 0 when missing.
uint32_t GetRegistrySize(const char* section, const char* name, uint32_t* outType);

// Writes a value, creating the key path when missing. Size 0 is derived from the type:
// REG_SZ the text with its terminator, REG_DWORD 4, REG_MULTI_SZ up to and including the
// first two consecutive zero bytes, anything else an empty value.
int SetRegistryEx(HKEY root, const char* section, const char* name, uint32_t type,
                  const void* data, uint32_t size);
int SetRegistry(const char* section, const char* name, uint32_t type, const void* data,
                uint32_t size);
int SetRegistryDword(const char* section, const char* name, uint32_t value);

// Deletes one value. The key path is created when missing; a missing value gives 0.
int DeleteRegistryEx(HKEY root, const char* section, const char* name);
int DeleteRegistry(const char* section, const char* name);

// One open registry key (0 when none); closed by Close or on destruction.
class CRegistryKey {
 public:
  CRegistryKey() = default;
  ~CRegistryKey() { Close(); }
  CRegistryKey(const CRegistryKey&) = delete;
  CRegistryKey& operator=(const CRegistryKey&) = delete;

  // Closes the held key, then creates or opens `subKey` below `parent`.
  int32_t Create(HKEY parent, const char* subKey, uint32_t access = KEY_ALL_ACCESS);
  // ERROR_INVALID_HANDLE when no key is held.
  int32_t Close();
  int32_t QueryValue(const char* name, uint32_t* type, void* data, uint32_t* size);
  int32_t SetValue(const char* name, uint32_t type, const void* data, uint32_t size);
  int32_t DeleteValue(const char* name);
  int32_t DeleteKey(const char* subKey);
  HKEY Handle() const { return m_hKey; }

 private:
  HKEY m_hKey = nullptr;
};
