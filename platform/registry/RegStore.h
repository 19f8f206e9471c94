// The per-user registry: keys holding typed values, kept in one store file of the user's
// settings folder. The calls are shaped like the Win32 registry calls the game makes and
// return the same result codes; only the current user's root exists.
//
// The store is "<settings folder>/QuorvaneWorks/velmor_g_trial/registry.ini" (a GLib key
// file, mode 0600). Every call opens the store, and every change replaces the file
// atomically while holding an exclusive lock on "registry.lock" beside it, so writers in
// several processes never lose each other's values. Key and value names compare without
// regard to ASCII letter case (double-byte characters are left alone); the spelling of
// the first creation is kept.
#pragma once
#include <cstdint>
#include <string>

// Our own root handle type: an opaque handle, 0 for none.
using HKEY = struct RegKeyHandle__*;

// The one root (the Win32 value of HKEY_CURRENT_USER).
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u));

// Value types with their Win32 numbers.
constexpr uint32_t REG_NONE = 0;
constexpr uint32_t REG_SZ = 1;
constexpr uint32_t REG_EXPAND_SZ = 2;
constexpr uint32_t REG_BINARY = 3;
constexpr uint32_t REG_DWORD = 4;
constexpr uint32_t REG_MULTI_SZ = 7;

// Access masks with their Win32 numbers. The store does not enforce them.
constexpr uint32_t KEY_QUERY_VALUE = 0x0001;
constexpr uint32_t KEY_SET_VALUE = 0x0002;
constexpr uint32_t KEY_READ = 0x20019;
constexpr uint32_t KEY_WRITE = 0x20006;
constexpr uint32_t KEY_ALL_ACCESS = 0xF003F;

constexpr uint32_t REG_OPTION_NON_VOLATILE = 0;

// Result codes with their Win32 numbers.
constexpr int32_t ERROR_SUCCESS = 0;
constexpr int32_t ERROR_FILE_NOT_FOUND = 2;
constexpr int32_t ERROR_ACCESS_DENIED = 5;
constexpr int32_t ERROR_INVALID_HANDLE = 6;
constexpr int32_t ERROR_INVALID_PARAMETER = 87;
constexpr int32_t ERROR_MORE_DATA = 234;
constexpr int32_t ERROR_CANTWRITE = 1013;

namespace reg {

// Largest value the store accepts (and reads back); larger values are refused.
constexpr uint32_t kMaxValueSize = 1u << 20;
// Largest store file that is read; a larger file counts as damaged, and a change that
// would write one fails with ERROR_CANTWRITE.
constexpr uint64_t kMaxStoreSize = 16u << 20;

// Opens an existing key below `parent` (the root or an open key). A null or empty
// sub-key opens another handle to `parent` itself. ERROR_FILE_NOT_FOUND when the key
// does not exist; nothing is created.
int32_t OpenKey(HKEY parent, const char* subKey, uint32_t access, HKEY* result);
// Opens the key, creating it and every missing key above it. `disposition` (optional)
// receives 1 when the key was created, 2 when it existed.
int32_t CreateKey(HKEY parent, const char* subKey, uint32_t access, HKEY* result,
                  uint32_t* disposition = nullptr);
// Closes a handle from OpenKey/CreateKey; closing the root does nothing.
int32_t CloseKey(HKEY key);

// Reads a value. `type` (optional) receives its type. With null `data` only the size is
// returned through `size`. When *size is smaller than the stored value the call returns
// ERROR_MORE_DATA, stores the needed size and writes nothing into `data`.
int32_t QueryValue(HKEY key, const char* name, uint32_t* type, void* data, uint32_t* size);
// Reads a value of the key below `parent` as OpenKey and QueryValue would, from one look at
// the store: a value read on every frame costs one check of the file instead of three.
int32_t GetValue(HKEY parent, const char* subKey, const char* name, uint32_t* type, void* data,
                 uint32_t* size);
// Writes a value of `size` bytes (null data only with size 0).
int32_t SetValue(HKEY key, const char* name, uint32_t type, const void* data, uint32_t size);
// Deletes a value; ERROR_FILE_NOT_FOUND when it does not exist.
int32_t DeleteValue(HKEY key, const char* name);
// Deletes a key below `parent` that has no sub-keys (its values go with it).
int32_t DeleteKey(HKEY parent, const char* subKey);

// How many times a look at the store found it unreadable (no permission, an I/O error), as
// opposed to missing or read: a value that was not found while this count moved may well
// be in the store, and is not known to be missing.
uint64_t UnreadableLoads();

// The store file and the lock file (UTF-8 paths).
std::string StorePath();
std::string LockPath();

// Where the store reports problems (a damaged file, a failed write). By default the
// text goes to stderr; the framework routes it into its log. Null restores the default.
using DiagnosticFn = void (*)(const char* text);
void SetDiagnosticSink(DiagnosticFn fn);

}  // namespace reg
