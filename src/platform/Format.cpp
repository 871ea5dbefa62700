/*
 * Parses printf-style specs itself and passes each numeric value to snprintf through a rebuilt
 * spec with an explicit ll length, so the C library always gets the argument type its spec names.
 * FormatUtf8 walks the format once and takes FormatArg values in order. It handles text
 * conversions and padding itself, so width and precision count characters rather than bytes.
 * FormatArgsW runs the same engine on a UTF-8 copy of the format with wide counting, then converts
 * the result back to UTF-16.
 */
#include "platform/Format.h"

#include "platform/Text.h"

#include <cmath>
#include <cstdio>

namespace platform {

int64_t FormatArg::AsSigned() const
{
    switch (kind_) {
    case Kind::Signed: return i_;
    case Kind::Unsigned:
    case Kind::Pointer: return static_cast<int64_t>(u_);
    // Doubles that are NaN, infinite or near or past the int64 range give 0 rather than an
    // out-of-range conversion.
    case Kind::Double: return std::isfinite(d_) && std::fabs(d_) < 9.2e18 ? static_cast<int64_t>(d_) : 0;
    default: return 0;
    }
}

// The conversion goes through the signed value and back. An unsigned maximum survives as all ones,
// and -1.0 becomes 0xFFFFFFFFFFFFFFFF.
uint64_t FormatArg::AsUnsigned() const { return static_cast<uint64_t>(AsSigned()); }

double FormatArg::AsDouble() const
{
    switch (kind_) {
    case Kind::Double: return d_;
    case Kind::Signed: return static_cast<double>(i_);
    case Kind::Unsigned:
    case Kind::Pointer: return static_cast<double>(u_);
    default: return 0.0;
    }
}

namespace {

struct Spec {
    bool left = false, plus = false, space = false, alt = false, zero = false;
    int width = -1;
    int precision = -1;
    int bits = 32;  // integer width the length prefix gives
    char conv = 0;
};

// Length of one UTF-8 sequence starting with byte b (1 for stray bytes).
size_t SeqLen(unsigned char b)
{
    if (b >= 0xF0)
        return 4;
    if (b >= 0xE0)
        return 3;
    if (b >= 0xC0)
        return 2;
    return 1;
}

// Characters of a UTF-8 text as the result counts them.
size_t CountUnits(std::string_view s, bool wide)
{
    size_t n = 0;
    for (size_t i = 0; i < s.size();) {
        size_t len = SeqLen(static_cast<unsigned char>(s[i]));
        // A four-byte sequence is a code point above the BMP, which takes a surrogate pair in
        // UTF-16. So "a" followed by one emoji counts 2 narrow but 3 wide.
        n += (wide && len == 4) ? 2 : 1;
        i += len;
    }
    return n;
}

// The longest prefix of s that holds at most max characters.
std::string_view CutUnits(std::string_view s, size_t max, bool wide)
{
    size_t n = 0, i = 0;
    while (i < s.size()) {
        size_t len = SeqLen(static_cast<unsigned char>(s[i]));
        size_t units = (wide && len == 4) ? 2 : 1;
        // Stops before a character that would pass max or that runs past the end of s, so a
        // character is never split.
        if (n + units > max || i + len > s.size())
            break;
        n += units;
        i += len;
    }
    return s.substr(0, i);
}

void Pad(std::string& out, std::string_view body, const Spec& spec, bool wide, char fill = ' ')
{
    size_t units = CountUnits(body, wide);
    size_t width = spec.width > 0 ? static_cast<size_t>(spec.width) : 0;
    size_t padding = width > units ? width - units : 0;
    // The fill character goes only on the left; right padding is always spaces.
    if (!spec.left)
        out.append(padding, fill);
    out.append(body);
    if (spec.left)
        out.append(padding, ' ');
}

void AppendCodePoint(std::string& out, uint32_t c)
{
    if (c == 0)
        return;
    // Surrogate values and values above U+10FFFF cannot be encoded, so they become U+FFFD.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = 0xFFFD;
    char16_t units[2];
    size_t n = 1;
    // For example, 0x1F600 minus 0x10000 is 0xF600. Its high ten bits give 0xD83D and its low ten
    // bits give 0xDC00 + 0x200 = 0xDE00.
    if (c >= 0x10000) {
        units[0] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
        units[1] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        n = 2;
    } else {
        units[0] = static_cast<char16_t>(c);
    }
    out += ToUtf8(std::u16string_view(units, n));
}

std::string NumericSpec(const Spec& spec, const char* length, char conv, bool allowAlt)
{
    std::string f = "%";
    if (spec.left)
        f += '-';
    if (spec.plus)
        f += '+';
    if (spec.space)
        f += ' ';
    // allowAlt is false for d and u, where the C library gives '#' no meaning.
    if (spec.alt && allowAlt)
        f += '#';
    if (spec.zero)
        f += '0';
    if (spec.width >= 0)
        f += std::to_string(spec.width);
    if (spec.precision >= 0)
        f += '.' + std::to_string(spec.precision);
    // Callers pass "ll" for integers, so width 5 with the zero flag and conversion x becomes
    // "%05llx".
    f += length;
    f += conv;
    return f;
}

template <class T>
void AppendPrintf(std::string& out, const std::string& spec, T value)
{
    char buf[512];
    int n = std::snprintf(buf, sizeof buf, spec.c_str(), value);
    if (n < 0)
        return;
    // When the output fits in buf, one call is enough. Otherwise n, the full length, sizes a
    // second call exactly, and resize drops the terminator that snprintf wrote.
    if (static_cast<size_t>(n) < sizeof buf) {
        out.append(buf, static_cast<size_t>(n));
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), spec.c_str(), value);
    big.resize(static_cast<size_t>(n));
    out += big;
}

// Widths beyond this are refused as hostile; no format of the system comes near.
constexpr int kMaxWidth = 4096;

std::string FormatUtf8(std::string_view fmt, std::span<const FormatArg> args, bool wide)
{
    std::string out;
    out.reserve(fmt.size() + 16 * args.size());
    size_t next = 0;
    // Arguments are consumed strictly in order, including those taken by '*'. When the list runs
    // out it yields null rather than reading past the span.
    auto take = [&]() -> const FormatArg* { return next < args.size() ? &args[next++] : nullptr; };

    for (size_t i = 0; i < fmt.size();) {
        char ch = fmt[i];
        if (ch != '%') {
            size_t j = fmt.find('%', i);
            if (j == std::string_view::npos)
                j = fmt.size();
            out.append(fmt.substr(i, j - i));
            i = j;
            continue;
        }
        // start keeps the '%' position, so an unfinished or unknown spec can be copied out
        // verbatim.
        size_t start = i++;
        Spec spec;
        for (; i < fmt.size(); ++i) {
            char f = fmt[i];
            if (f == '-')
                spec.left = true;
            else if (f == '+')
                spec.plus = true;
            else if (f == ' ')
                spec.space = true;
            else if (f == '#')
                spec.alt = true;
            else if (f == '0')
                spec.zero = true;
            else
                break;
        }
        if (i < fmt.size() && fmt[i] == '*') {
            const FormatArg* a = take();
            int64_t w = a ? a->AsSigned() : 0;
            // A negative '*' width means left-justified at its magnitude, as in printf. A negative
            // '*' precision, handled below, means no precision.
            if (w < 0) {
                spec.left = true;
                w = -w;
            }
            spec.width = static_cast<int>(std::min<int64_t>(w, kMaxWidth));
            ++i;
        } else {
            int64_t w = -1;
            while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9')
                w = std::min<int64_t>((w < 0 ? 0 : w) * 10 + (fmt[i++] - '0'), kMaxWidth);
            spec.width = static_cast<int>(w);
        }
        if (i < fmt.size() && fmt[i] == '.') {
            ++i;
            if (i < fmt.size() && fmt[i] == '*') {
                const FormatArg* a = take();
                int64_t p = a ? a->AsSigned() : 0;
                spec.precision = p < 0 ? -1 : static_cast<int>(std::min<int64_t>(p, kMaxWidth));
                ++i;
            } else {
                // A '.' followed by no digits gives precision 0.
                int64_t p = 0;
                while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9')
                    p = std::min<int64_t>(p * 10 + (fmt[i++] - '0'), kMaxWidth);
                spec.precision = static_cast<int>(p);
            }
        }
        // length prefixes
        if (fmt.substr(i, 3) == "I64")
            spec.bits = 64, i += 3;
        else if (fmt.substr(i, 3) == "I32")
            spec.bits = 32, i += 3;
        else if (fmt.substr(i, 2) == "hh")
            spec.bits = 8, i += 2;
        else if (fmt.substr(i, 2) == "ll")
            spec.bits = 64, i += 2;
        else if (i < fmt.size() && fmt[i] == 'I')
            spec.bits = sizeof(void*) * 8, ++i;
        else if (i < fmt.size() && fmt[i] == 'h')
            spec.bits = 16, ++i;
        else if (i < fmt.size() && (fmt[i] == 'l' || fmt[i] == 'w'))
            spec.bits = 32, ++i;
        else if (i < fmt.size() && (fmt[i] == 'z' || fmt[i] == 'j' || fmt[i] == 't'))
            spec.bits = 64, ++i;
        else if (i < fmt.size() && fmt[i] == 'L')
            ++i;

        if (i >= fmt.size()) {
            out.append(fmt.substr(start));  // an unfinished spec stays as written
            break;
        }
        spec.conv = fmt[i++];
        switch (spec.conv) {
        case '%': out += '%'; break;
        case 'd':
        case 'i': {
            const FormatArg* a = take();
            if (!a)
                break;
            int64_t v = a->AsSigned();
            // The value is cut to the prefix width before printing. With no prefix (32 bits), an
            // argument of 0x1FFFFFFFF prints as -1.
            if (spec.bits == 8)
                v = static_cast<int8_t>(v);
            else if (spec.bits == 16)
                v = static_cast<int16_t>(v);
            else if (spec.bits == 32)
                v = static_cast<int32_t>(v);
            AppendPrintf(out, NumericSpec(spec, "ll", 'd', false), static_cast<long long>(v));
            break;
        }
        case 'u':
        case 'o':
        case 'x':
        case 'X': {
            const FormatArg* a = take();
            if (!a)
                break;
            uint64_t v = a->AsUnsigned();
            if (spec.bits == 8)
                v = static_cast<uint8_t>(v);
            else if (spec.bits == 16)
                v = static_cast<uint16_t>(v);
            else if (spec.bits == 32)
                v = static_cast<uint32_t>(v);
            Spec s = spec;
            // Sign flags mean nothing for unsigned output, so they are cleared before the spec is
            // rebuilt.
            s.plus = s.space = false;
            AppendPrintf(out, NumericSpec(s, "ll", spec.conv, spec.conv != 'u'), static_cast<unsigned long long>(v));
            break;
        }
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A': {
            const FormatArg* a = take();
            if (!a)
                break;
            AppendPrintf(out, NumericSpec(spec, "", spec.conv, true), a->AsDouble());
            break;
        }
        case 'p': {
            const FormatArg* a = take();
            if (!a)
                break;
            char buf[32];
            // The address is upper-case hex zero-padded to two digits per pointer byte, 16 on a
            // 64-bit build. Width pads it; precision is ignored.
            std::snprintf(buf, sizeof buf, "%0*llX", static_cast<int>(sizeof(void*) * 2),
                          static_cast<unsigned long long>(a->AsUnsigned()));
            Pad(out, buf, spec, wide);
            break;
        }
        case 'c':
        case 'C': {
            const FormatArg* a = take();
            if (!a)
                break;
            std::string body;
            // Text given to %c leaves the body empty, but the width padding is still written.
            if (!a->IsText())
                AppendCodePoint(body, static_cast<uint32_t>(a->AsUnsigned() & (spec.bits == 8 ? 0xFFu : 0xFFFFFFFFu)));
            Pad(out, body, spec, wide);
            break;
        }
        case 's':
        case 'S': {
            const FormatArg* a = take();
            // A number given to %s writes nothing at all, not even the width padding.
            if (!a || !a->IsText())
                break;
            std::string converted;
            std::string_view text;
            if (a->IsNullText()) {
                text = "(null)";
            } else if (a->kind() == FormatArg::Kind::Narrow) {
                text = a->narrow();
            } else {
                converted = ToUtf8Lenient(a->wide());
                text = converted;
            }
            // Precision cuts the text by characters of the result, after wide text has been turned
            // into UTF-8.
            if (spec.precision >= 0)
                text = CutUnits(text, static_cast<size_t>(spec.precision), wide);
            Pad(out, text, spec, wide);
            break;
        }
        // The argument is consumed so that later conversions keep their positions.
        case 'n': take(); break;
        default:
            // an unknown conversion is written as it stands
            out.append(fmt.substr(start, i - start));
            break;
        }
    }
    return out;
}

}  // namespace

std::string FormatArgs(std::string_view format, std::span<const FormatArg> args)
{
    return FormatUtf8(format, args, false);
}

std::u16string FormatArgsW(std::u16string_view format, std::span<const FormatArg> args)
{
    return ToUtf16Lenient(FormatUtf8(ToUtf8Lenient(format), args, true));
}

}  // namespace platform
