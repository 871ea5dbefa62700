#pragma once

// Conversions between the system's wide texts (UTF-16), UTF-8 and the ANSI code
// page (Windows-1252), and small text helpers. Every conversion gives an empty
// text for a null or empty input or a failed conversion; none logs or throws.

#include "platform/Text.h"
#include "platform/WinTypes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

CString AnsiToCString(std::string_view text);
CString AnsiToCString(const char* text);
CString MultiByteToCString(std::string_view text, UINT codePage);
std::u16string AnsiToWideString(const std::string& text);
CStringA MultiByteToUtf8(std::string_view text, UINT codePage);

CString Utf8ToCString(std::string_view text);
CString Utf8ToCString(const char* text);
// The whole text is converted; when cut is not -1 and below the length, the
// result ends after cut wide characters (one fewer rather than half a pair).
CString Utf8ToCStringN(std::string_view text, int cut);
CStringA Utf8ToAnsi(std::string_view text);

CStringA WideToAnsi(WStringView text);
CStringA WideToAnsi(const char16_t* text);
CStringA CStringToAnsi(const CString& text);
std::string WideToAnsiString(const std::u16string& text);
CStringA WideToUtf8(WStringView text);
CStringA WideToUtf8(const char16_t* text);

// The first length characters in the ANSI code page read back as UTF-16 units
// when they look like UTF-16; otherwise the text's UTF-8 bytes read as ANSI.
std::u16string ReinterpretAnsiBytes(const std::u16string& text, int length);

// 0 well-formed; 1 well-formed up to an incomplete sequence at the end (tail gets
// its byte count); 2 ill-formed. length -1 means up to the terminating zero.
int IsValidUtf8(const char* text, int length, int* tail = nullptr);
bool IsLegalUtf8Sequence(const uint8_t* bytes, int length);

// Two upper-case hexadecimal digits per byte, high nibble first.
void HexEncode(const void* bytes, size_t count, std::string& out);

// Case mapping in place, one character for one (the length never changes).
void MakeLowerCase(CString& text);
void MakeUpperCase(CString& text);

// Cuts the text to at most units UTF-16 code units, never inside a surrogate
// pair (platform::CutToUnits); true when it was longer.
bool CutToLength(CString& text, size_t units);

// Removes U+0000-U+0008, U+000B, U+000C, U+000E-U+001F, and LF and CR when
// removeLineBreaks is set; tab stays. Returns how many were removed.
int StripControlCharacters(CString& text, BOOL removeLineBreaks);

// Every byte outside A-Z, a-z and 0-9 as "%XX". The whole text is encoded.
std::string PercentEncode(std::string_view text);
std::string PercentEncode(const char* text);
