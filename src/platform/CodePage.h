#pragma once

// Code-page conversion in place of MultiByteToWideChar / WideCharToMultiByte.
// The "ANSI" code page is Windows-1252: texts stored in files and CRC names use
// it, and a character it cannot hold becomes '?', as Windows does by default.

#include <string>
#include <string_view>

namespace platform {

inline constexpr unsigned kCodePageAnsi = 0;      // CP_ACP
inline constexpr unsigned kCodePageUtf8 = 65001;  // CP_UTF8

// Bytes in the code page to UTF-16. UTF-8 input that is ill-formed gives U+FFFD
// per bad byte; false (out emptied) only for a code page we cannot convert.
bool CodePageToUtf16(std::string_view in, unsigned codePage, std::u16string& out);

// UTF-16 to bytes in the code page; '?' for what the code page cannot hold
// (U+FFFD for lone surrogates in UTF-8). False (out emptied) for an unknown code page.
bool Utf16ToCodePage(std::u16string_view in, unsigned codePage, std::string& out);

}  // namespace platform
