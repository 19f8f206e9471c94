/*
 * Reads, writes and deletes named values below a path built from the product's key names and an
 * optional section. The free functions build that path, carry out one operation and turn the
 * store's error codes into 1 or 0, or into a plain value or size; the forms without a root
 * argument work under HKEY_CURRENT_USER. CRegistryKey instead holds one key across calls and
 * passes the store's codes through. Functions that start from a path or parent key first route
 * store diagnostics to the log.
 */
#include "framework/base/Registry.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "framework/base/Log.h"
#include "framework/base/Product.h"

const char* const g_RegSectionMain = "main";
const char* const g_RegSectionVoice = "voice";
const char* const g_RegSectionCustom = "custom";

namespace {

// Passed as an argument and not as the format, so percent signs in the text are printed as they
// are.
void LogStoreProblem(const char* text) { LogPrintf("%s", text); }

// Problems of the store file (damaged, unwritable) belong in the log.
void RouteDiagnostics() {
  // Installs the sink once per process, even when several threads arrive together.
  static std::once_flag once;
  std::call_once(once, [] { reg::SetDiagnosticSink(&LogStoreProblem); });
}

// Size of a value written with size 0: what the type implies.
uint32_t DerivedSize(uint32_t type, const void* data) {
  const char* p = static_cast<const char*>(data);
  switch (type) {
    case REG_SZ:
      // The terminator counts: "main" gives 5. The scan is bounded, so unterminated text gives
      // kMaxValueSize + 1.
      return static_cast<uint32_t>(strnlen(p, reg::kMaxValueSize) + 1);
    case REG_DWORD:
      return 4;
    case REG_MULTI_SZ: {
      // Past the store's value limit the text is taken as unterminated (and refused).
      size_t i = 0;
      while (i < reg::kMaxValueSize && !(p[i] == '\0' && p[i + 1] == '\0')) ++i;
      // `i` stops on the first of the two closing zeros, and + 2 counts both: "a\0b\0\0" stops at
      // 3 and gives 5.
      return static_cast<uint32_t>(i + 2);
    }
    // Other types imply no size, so 0 stays 0 and SetRegistryEx passes on an empty value.
    default:
      return 0;
  }
}

}  // namespace

bool MakeRegistryPath(char* dest, size_t size, const char* section) {
  if (!dest || size == 0) return false;
  int n = (section && *section)
              ? std::snprintf(dest, size, "Software\\%s\\%s\\%s", g_RegCompanyKey,
                              g_RegProductKey, section)
              : std::snprintf(dest, size, "Software\\%s\\%s", g_RegCompanyKey, g_RegProductKey);
  // snprintf returns the length it needed, so a result of `size` or more means the path was cut.
  // Clearing `dest` keeps a shortened path from naming a different key.
  if (n < 0 || static_cast<size_t>(n) >= size) {
    dest[0] = '\0';
    return false;
  }
  return true;
}

int GetRegistryEx(HKEY root, const char* section, const char* name, void* buffer,
                  uint32_t bufferSize, uint32_t* outSize) {
  RouteDiagnostics();
  // Cleared before any check, so every failure reports size 0.
  if (outSize) *outSize = 0;
  if (!buffer) return 0;
  char path[kRegistryPathSize];
  if (!MakeRegistryPath(path, sizeof path, section)) return 0;
  // The store can be edited by hand: never trust its size beyond the caller's buffer.
  // Size-0 reads are all into 32-bit variables. A value larger than the buffer fails, as
  // it does for the query itself, and writes nothing.
  uint32_t size = bufferSize ? bufferSize : 4;
  // `size` goes in as the room in the buffer and comes back as the size of the value. The stored
  // type is not requested, so callers must know what they read.
  const int32_t rc = reg::GetValue(root, path, name, nullptr, buffer, &size);
  if (rc != ERROR_SUCCESS) return 0;
  if (outSize) *outSize = size;
  return 1;
}

int GetRegistry(const char* section, const char* name, void* buffer, uint32_t bufferSize,
                uint32_t* outSize) {
  return GetRegistryEx(HKEY_CURRENT_USER, section, name, buffer, bufferSize, outSize);
}

// A missing value and a stored 0 both return 0; use GetRegistry where the difference matters.
uint32_t GetRegistryDword(const char* section, const char* name) {
  uint32_t value = 0;
  if (!GetRegistry(section, name, &value, 0, nullptr)) return 0;
  return value;
}

uint32_t GetRegistrySize(const char* section, const char* name, uint32_t* outType) {
  RouteDiagnostics();
  if (outType) *outType = 0;
  char path[kRegistryPathSize];
  if (!MakeRegistryPath(path, sizeof path, section)) return 0;
  HKEY key = nullptr;
  if (reg::OpenKey(HKEY_CURRENT_USER, path, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  uint32_t type = 0, size = 0;
  // The null data pointer asks for type and size only. A return of 0 can mean an empty value as
  // well as a failure.
  int32_t rc = reg::QueryValue(key, name, &type, nullptr, &size);
  reg::CloseKey(key);
  if (rc != ERROR_SUCCESS) return 0;
  if (outType) *outType = type;
  return size;
}

int SetRegistryEx(HKEY root, const char* section, const char* name, uint32_t type,
                  const void* data, uint32_t size) {
  RouteDiagnostics();
  // Must come before DerivedSize, which reads the text through `data`. For other types null with
  // size 0 is accepted as an empty value.
  if (size == 0 && data == nullptr &&
      (type == REG_SZ || type == REG_DWORD || type == REG_MULTI_SZ)) {
    return 0;  // nothing to measure the size from
  }
  if (size == 0) size = DerivedSize(type, data);
  if (size != 0 && data == nullptr) return 0;
  char path[kRegistryPathSize];
  if (!MakeRegistryPath(path, sizeof path, section)) return 0;
  HKEY key = nullptr;
  if (reg::CreateKey(root, path, KEY_WRITE, &key) != ERROR_SUCCESS) return 0;
  int32_t rc = reg::SetValue(key, name, type, data, size);
  // Closed before the result is examined, so success and failure both release the key.
  reg::CloseKey(key);
  return rc == ERROR_SUCCESS ? 1 : 0;
}

int SetRegistry(const char* section, const char* name, uint32_t type, const void* data,
                uint32_t size) {
  return SetRegistryEx(HKEY_CURRENT_USER, section, name, type, data, size);
}

int SetRegistryDword(const char* section, const char* name, uint32_t value) {
  return SetRegistry(section, name, REG_DWORD, &value, 4);
}

// Returns 1 only when DeleteValue itself reports success.
int DeleteRegistryEx(HKEY root, const char* section, const char* name) {
  RouteDiagnostics();
  char path[kRegistryPathSize];
  if (!MakeRegistryPath(path, sizeof path, section)) return 0;
  HKEY key = nullptr;
  if (reg::CreateKey(root, path, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return 0;
  int32_t rc = reg::DeleteValue(key, name);
  reg::CloseKey(key);
  return rc == ERROR_SUCCESS ? 1 : 0;
}

int DeleteRegistry(const char* section, const char* name) {
  return DeleteRegistryEx(HKEY_CURRENT_USER, section, name);
}

int32_t CRegistryKey::Create(HKEY parent, const char* subKey, uint32_t access) {
  RouteDiagnostics();
  // An open key is closed first, since the new handle would overwrite it and leak it. The result
  // of that Close is ignored.
  if (m_hKey) Close();
  return reg::CreateKey(parent, subKey, access, &m_hKey);
}

int32_t CRegistryKey::Close() {
  if (!m_hKey) return ERROR_INVALID_HANDLE;
  HKEY key = m_hKey;
  // Cleared before CloseKey runs, so even if closing fails a second Close returns
  // ERROR_INVALID_HANDLE and does not release the handle twice.
  m_hKey = nullptr;
  return reg::CloseKey(key);
}

// The handle is passed on as it stands, so a successful Create has to come first; the same holds
// for the three methods below.
int32_t CRegistryKey::QueryValue(const char* name, uint32_t* type, void* data, uint32_t* size) {
  return reg::QueryValue(m_hKey, name, type, data, size);
}

int32_t CRegistryKey::SetValue(const char* name, uint32_t type, const void* data,
                               uint32_t size) {
  return reg::SetValue(m_hKey, name, type, data, size);
}

int32_t CRegistryKey::DeleteValue(const char* name) { return reg::DeleteValue(m_hKey, name); }

// `subKey` is relative to the held key, which stays open.
int32_t CRegistryKey::DeleteKey(const char* subKey) { return reg::DeleteKey(m_hKey, subKey); }
