#include "platform/CodePage.h"

#include "platform/Text.h"

#include <unicode/ucnv.h>

#include <memory>

namespace platform {

namespace {

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// ICU counts in int32_t; larger texts are refused rather than cut.
constexpr size_t kMaxInput = 0x3FFFFFFF;

Converter OpenConverter(unsigned codePage)
{
    if (codePage == kCodePageAnsi)
        codePage = 1252;
    std::string names[] = {"windows-" + std::to_string(codePage), "cp" + std::to_string(codePage),
                           "ibm-" + std::to_string(codePage)};
    for (const auto& name : names) {
        UErrorCode status = U_ZERO_ERROR;
        Converter c(ucnv_open(name.c_str(), &status));
        if (U_SUCCESS(status) && c) {
            status = U_ZERO_ERROR;
            ucnv_setSubstChars(c.get(), "?", 1, &status);
            return c;
        }
    }
    return nullptr;
}

// Windows-1252, the ANSI code page here, keeps ASCII as it is: such a text
// needs no converter, whose opening costs more than the conversion.
bool IsAnsiAsciiPage(unsigned codePage) { return codePage == kCodePageAnsi || codePage == 1252; }

template <class Text>
bool IsAscii(const Text& text)
{
    for (auto c : text)
        if (static_cast<uint32_t>(c) >= 0x80)
            return false;
    return true;
}

}  // namespace

namespace {

// What both directions share: UTF-8 by our own conversion, the converter of the
// code page, and the bounds; convert(converter) does the rest.
template <class In, class Out, class Utf8, class Convert>
bool ConvertText(In in, unsigned codePage, Out& out, Utf8 utf8, Convert convert)
{
    out.clear();
    if (codePage == kCodePageUtf8) {
        out = utf8(in);
        return true;
    }
    Converter c = OpenConverter(codePage);
    if (!c)
        return false;
    if (in.empty())
        return true;
    if (in.size() > kMaxInput || !convert(c.get())) {
        out.clear();
        return false;
    }
    return true;
}

}  // namespace

bool CodePageToUtf16(std::string_view in, unsigned codePage, std::u16string& out)
{
    if (IsAnsiAsciiPage(codePage) && IsAscii(in) && in.size() <= kMaxInput) {
        out.assign(in.begin(), in.end());
        return true;
    }
    return ConvertText(in, codePage, out, ToUtf16Lenient, [&](UConverter* c) {
        // a single-byte code page never gives more units than bytes; multi-byte ones give fewer
        out.resize(in.size() * 2 + 2);
        UErrorCode status = U_ZERO_ERROR;
        int32_t n = ucnv_toUChars(c, out.data(), static_cast<int32_t>(out.size()), in.data(),
                                  static_cast<int32_t>(in.size()), &status);
        if (U_FAILURE(status) || n < 0)
            return false;
        out.resize(static_cast<size_t>(n));
        return true;
    });
}

bool Utf16ToCodePage(std::u16string_view in, unsigned codePage, std::string& out)
{
    if (IsAnsiAsciiPage(codePage) && IsAscii(in) && in.size() <= kMaxInput) {
        out.assign(in.begin(), in.end());
        return true;
    }
    return ConvertText(in, codePage, out, ToUtf8Lenient, [&](UConverter* c) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t needed = ucnv_fromUChars(c, nullptr, 0, in.data(), static_cast<int32_t>(in.size()), &status);
        if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
            return false;
        out.resize(static_cast<size_t>(needed) + 1);
        status = U_ZERO_ERROR;
        int32_t n = ucnv_fromUChars(c, out.data(), static_cast<int32_t>(out.size()), in.data(),
                                    static_cast<int32_t>(in.size()), &status);
        if (U_FAILURE(status) || n < 0)
            return false;
        out.resize(static_cast<size_t>(n));
        return true;
    });
}

}  // namespace platform
