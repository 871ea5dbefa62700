#pragma once

// Binding of the visual-styles library. There is no UxTheme on Linux: the table
// is bound to nothing and reports itself unusable, so the owner-drawn controls
// draw in the classic way. The common-controls version is recorded as 6.0,
// since the item types store their icon lists in that library's 6.0 form.

#include "platform/Text.h"
#include "platform/WinTypes.h"

#include <cstdint>

inline constexpr uint32_t kCommonControlsVersion = 0x00060000;
inline constexpr int kThemeFunctionCount = 48;

class CXpThemeSupport {
public:
    CXpThemeSupport();
    virtual ~CXpThemeSupport();
    CXpThemeSupport(const CXpThemeSupport&) = delete;
    CXpThemeSupport& operator=(const CXpThemeSupport&) = delete;

    static void LoadThemeLibrary();
    static void FreeThemeLibrary();
    static bool IsThemeActive();

    static bool IsUsable() { return s_usable != 0; }
    // Starts the binding first when nothing has yet.
    static uint32_t GetCommonControlsVersion();
    // The names of the bound functions, in table order.
    static const char* const kFunctionNames[kThemeFunctionCount];
    static void* s_functions[kThemeFunctionCount];

private:
    static int32_t s_users;
    static void* s_module;
    static uint32_t s_commonControlsVersion;
    static uint8_t s_usable;
};

// major << 16 | minor of a library's version: the common controls answer 6.0; any other library 0.
uint32_t GetDllVersion(WStringView fileName);

// The process's theme binding, started with the library.
CXpThemeSupport& GetThemeSupport();
