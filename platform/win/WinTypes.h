// The Windows message model's basic types, with the original widths and meanings.
// HWND is a handle to one of our window objects.
#pragma once
#include <cstdint>

struct WindowObject;
using HWND = WindowObject*;
using UINT = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using BOOL = int;
using DWORD = uint32_t;
using WORD = uint16_t;
using BYTE = uint8_t;
using HRESULT = int32_t;
