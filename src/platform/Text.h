#pragma once

// Text of the system: UTF-16 wide text (as the platform's wide characters) and
// UTF-8 narrow text. These are the strict converters; the framework's text
// helpers build the system's own conversion rules on them.

#include <string>
#include <string_view>

namespace platform {

using WString = std::u16string;
using WStringView = std::u16string_view;

// Strict conversions: false (and out emptied) for ill-formed input, such as a
// lone surrogate or an invalid UTF-8 sequence.
bool Utf8ToUtf16(std::string_view in, std::u16string& out);
bool Utf16ToUtf8(std::u16string_view in, std::string& out);
// Well-formed UTF-8, as Utf8ToUtf16 takes it.
bool IsUtf8(std::string_view in);

// Convenience forms: an empty text when the input is ill-formed.
std::u16string ToUtf16(std::string_view in);
std::string ToUtf8(std::u16string_view in);

// Lenient conversion for texts that must not vanish (log lines, formatted
// output): every ill-formed sequence becomes U+FFFD.
std::u16string ToUtf16Lenient(std::string_view in);
std::string ToUtf8Lenient(std::u16string_view in);

// Widens the ASCII that in starts with into out and gives how many units that
// is. out needs room for in.size() units, as it is written in whole blocks.
size_t WidenAscii(std::string_view in, char16_t* out);

// The start of text at most so many units long that never splits a character:
// a surrogate pair (UTF-16) or a sequence (UTF-8) the limit would split is left
// out whole. Every place that cuts a text to a length cuts through these. The
// UTF-8 form looks only at what it keeps, so it also drops a sequence that a
// text given by its length alone ends inside.
std::u16string_view CutToUnits(std::u16string_view text, size_t units);
std::string_view CutToBytes(std::string_view text, size_t bytes);

// Every occurrence of from, left to right, becomes to (text put in is not searched again).
void ReplaceAll(std::u16string& text, std::u16string_view from, std::u16string_view to);

// ASCII-only case folding, for protocol names and ids; locale-aware case
// mapping goes through ICU (see the framework's text helpers).
char16_t AsciiLower(char16_t c);
std::u16string AsciiLower(std::u16string_view in);
std::string AsciiLower(std::string_view in);

}  // namespace platform

// Wide text literal helpers stay close to the system's use of wide strings.
using platform::WString;
using platform::WStringView;
// The system's names for its wide and narrow strings.
using CString = std::u16string;
using CStringA = std::string;
