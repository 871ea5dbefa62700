#pragma once

// printf-style formatting with the forms the system writes: flags, width and
// precision (also '*'), the length prefixes h, hh, l, ll, the Windows-only
// I, I32 and I64, and the conversions d i u o x X c C s S f F e E g G a A p %.
//
// Arguments are typed, so no argument can cause undefined behaviour:
//  - %s and %S take narrow (UTF-8) or wide (UTF-16) text alike; a null pointer
//    prints "(null)".
//  - integers are cut to the width the Windows C runtime gives the length
//    prefix (none and l: 32 bits, h: 16, hh: 8, ll and I64: 64, I: pointer width).
//  - %c writes the character of its code point, nothing for 0.
//  - a missing argument writes nothing; text given to a number conversion
//    writes the value 0, a number given to %s writes nothing.
//  - %n writes nothing and stores nothing.
// Width and precision of text count characters of the result: UTF-16 units for
// wide results, code points for narrow ones, and never split a character.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace platform {

class FormatArg {
public:
    enum class Kind { Signed, Unsigned, Double, Narrow, Wide, Pointer };

    template <class T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T>, int> = 0>
    FormatArg(T v) : kind_(Kind::Signed), i_(static_cast<int64_t>(v))
    {}
    template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_signed_v<T>, int> = 0>
    FormatArg(T v) : kind_(Kind::Unsigned), u_(static_cast<uint64_t>(v))
    {}
    template <class T, std::enable_if_t<std::is_enum_v<T>, int> = 0>
    FormatArg(T v) : FormatArg(static_cast<std::underlying_type_t<T>>(v))
    {}
    FormatArg(double v) : kind_(Kind::Double), d_(v) {}
    FormatArg(float v) : kind_(Kind::Double), d_(v) {}
    FormatArg(const char* s) : kind_(Kind::Narrow), narrow_(s ? s : ""), null_(!s) {}
    FormatArg(char* s) : FormatArg(static_cast<const char*>(s)) {}
    FormatArg(const std::string& s) : kind_(Kind::Narrow), narrow_(s) {}
    FormatArg(std::string_view s) : kind_(Kind::Narrow), narrow_(s) {}
    FormatArg(const char16_t* s) : kind_(Kind::Wide), wide_(s ? s : u""), null_(!s) {}
    FormatArg(char16_t* s) : FormatArg(static_cast<const char16_t*>(s)) {}
    FormatArg(const std::u16string& s) : kind_(Kind::Wide), wide_(s) {}
    FormatArg(std::u16string_view s) : kind_(Kind::Wide), wide_(s) {}
    FormatArg(const void* p) : kind_(Kind::Pointer), u_(reinterpret_cast<uintptr_t>(p)) {}
    FormatArg(std::nullptr_t) : kind_(Kind::Pointer), u_(0) {}

    Kind kind() const { return kind_; }
    int64_t AsSigned() const;
    uint64_t AsUnsigned() const;
    double AsDouble() const;
    bool IsText() const { return kind_ == Kind::Narrow || kind_ == Kind::Wide; }
    bool IsNullText() const { return null_; }
    std::string_view narrow() const { return narrow_; }
    std::u16string_view wide() const { return wide_; }

private:
    Kind kind_;
    union {
        int64_t i_;
        uint64_t u_;
        double d_;
    };
    std::string_view narrow_;
    std::u16string_view wide_;
    bool null_ = false;
};

std::string FormatArgs(std::string_view format, std::span<const FormatArg> args);
std::u16string FormatArgsW(std::u16string_view format, std::span<const FormatArg> args);

template <class... Args>
std::string Format(std::string_view format, const Args&... args)
{
    if constexpr (sizeof...(Args) == 0) {
        return FormatArgs(format, {});
    } else {
        const FormatArg list[] = {FormatArg(args)...};
        return FormatArgs(format, list);
    }
}

template <class... Args>
std::u16string FormatW(std::u16string_view format, const Args&... args)
{
    if constexpr (sizeof...(Args) == 0) {
        return FormatArgsW(format, {});
    } else {
        const FormatArg list[] = {FormatArg(args)...};
        return FormatArgsW(format, list);
    }
}

}  // namespace platform
