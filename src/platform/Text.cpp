#include "platform/Text.h"

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform {

namespace {

constexpr uint32_t kIllFormed = 0xFFFFFFFF;

// The code point of the sequence at p, whose lead byte is not ASCII, and its
// length in bytes; kIllFormed when no well-formed sequence starts at p.
inline uint32_t DecodeSequence(const unsigned char* p, const unsigned char* end, size_t& length)
{
    uint32_t c = *p;
    uint32_t min = 0;
    if ((c & 0xE0) == 0xC0) {
        length = 2, min = 0x80, c &= 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        length = 3, min = 0x800, c &= 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        length = 4, min = 0x10000, c &= 0x07;
    } else {
        return kIllFormed;
    }
    if (static_cast<size_t>(end - p) < length)
        return kIllFormed;
    for (size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return kIllFormed;
        c = (c << 6) | (p[i] & 0x3F);
    }
    // overlong forms, surrogates and values past U+10FFFF are ill-formed
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return kIllFormed;
    return c;
}

#if defined(__SSE2__)
// Widen16 and Widen8 widen a block at p into o and give how many of its bytes
// come before the first non-ASCII one.
inline size_t Widen16(const unsigned char* p, char16_t* o)
{
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(bytes, _mm_setzero_si128()));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(bytes, _mm_setzero_si128()));
    return static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(_mm_movemask_epi8(bytes)) | 0x10000));
}

inline size_t Widen8(const unsigned char* p, char16_t* o)
{
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(bytes, _mm_setzero_si128()));
    return static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(_mm_movemask_epi8(bytes)) | 0x100));
}
#endif

// The length of the run of ASCII at p.
inline size_t AsciiRun(const unsigned char* p, const unsigned char* end)
{
    const auto size = static_cast<size_t>(end - p);
    size_t i = 0;
#if defined(__SSE2__)
    for (; size - i >= 16; i += 16) {
        const auto high =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))));
        if (high)
            return i + static_cast<size_t>(__builtin_ctz(high));
    }
#endif
    while (i < size && p[i] < 0x80)
        ++i;
    return i;
}

// Widens the run of ASCII at p into o and gives its length. Whole blocks are
// widened before their first non-ASCII byte is known, so o needs room for
// end - p units.
inline size_t WidenAsciiRun(const unsigned char* p, const unsigned char* end, char16_t* o)
{
    const auto size = static_cast<size_t>(end - p);
    size_t i = 0;
#if defined(__SSE2__)
    for (; size - i >= 16; i += 16) {
        const size_t ascii = Widen16(p + i, o + i);
        if (ascii < 16)
            return i + ascii;
    }
    if (size - i >= 8) {
        const size_t ascii = Widen8(p + i, o + i);
        if (ascii < 8)
            return i + ascii;
        i += 8;
    }
    // The last bytes as a block that overlaps ASCII already widened, with the
    // same units, rather than one at a time.
    if (i < size && size >= 8)
        return size - 8 + Widen8(p + size - 8, o + size - 8);
#endif
    while (i < size && p[i] < 0x80) {
        o[i] = p[i];
        ++i;
    }
    return i;
}

// Decodes in into o, which has room for in.size() units (no sequence gives
// more units than it has bytes), and gives the end of what was written.
// Lenient: each byte that starts no well-formed sequence becomes U+FFFD.
// Strict: nullptr at the first such byte.
template <bool kLenient>
char16_t* DecodeInto(std::string_view in, char16_t* o)
{
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    const auto* end = p + in.size();
    for (;;) {
        const size_t ascii = WidenAsciiRun(p, end, o);
        p += ascii, o += ascii;
        if (p == end)
            return o;
        size_t length = 0;
        uint32_t c = DecodeSequence(p, end, length);
        if (c == kIllFormed) {
            if (!kLenient)
                return nullptr;
            *o++ = u'\uFFFD';
            ++p;
        } else if (c >= 0x10000) {
            c -= 0x10000;
            *o++ = static_cast<char16_t>(0xD800 + (c >> 10));
            *o++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
            p += length;
        } else {
            *o++ = static_cast<char16_t>(c);
            p += length;
        }
    }
}

}  // namespace

bool Utf8ToUtf16(std::string_view in, std::u16string& out)
{
    out.resize(in.size());
    char16_t* o = DecodeInto<false>(in, out.data());
    if (!o) {
        out.clear();
        return false;
    }
    out.resize(static_cast<size_t>(o - out.data()));
    return true;
}

bool IsUtf8(std::string_view in)
{
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    const auto* end = p + in.size();
    for (;;) {
        p += AsciiRun(p, end);
        if (p == end)
            return true;
        size_t length = 0;
        if (DecodeSequence(p, end, length) == kIllFormed)
            return false;
        p += length;
    }
}

size_t WidenAscii(std::string_view in, char16_t* out)
{
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    return WidenAsciiRun(p, p + in.size(), out);
}

bool Utf16ToUtf8(std::u16string_view in, std::string& out)
{
    out.clear();
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        uint32_t c = in[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= in.size() || in[i + 1] < 0xDC00 || in[i + 1] > 0xDFFF) {
                out.clear();
                return false;
            }
            c = 0x10000 + ((c - 0xD800) << 10) + (in[++i] - 0xDC00);
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            out.clear();
            return false;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return true;
}

std::u16string ToUtf16(std::string_view in)
{
    std::u16string out;
    Utf8ToUtf16(in, out);
    return out;
}

std::string ToUtf8(std::u16string_view in)
{
    std::string out;
    Utf16ToUtf8(in, out);
    return out;
}

std::u16string ToUtf16Lenient(std::string_view in)
{
    // room for the longest result, cut to size after: cheaper than appending
    std::u16string out(in.size(), u'\0');
    out.resize(static_cast<size_t>(DecodeInto<true>(in, out.data()) - out.data()));
    return out;
}

std::string ToUtf8Lenient(std::u16string_view in)
{
    std::string out;
    if (Utf16ToUtf8(in, out))
        return out;
    std::u16string fixed(in);
    for (size_t i = 0; i < fixed.size(); ++i) {
        char16_t c = fixed[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < fixed.size() && fixed[i + 1] >= 0xDC00 && fixed[i + 1] <= 0xDFFF)
            ++i;
        else if (c >= 0xD800 && c <= 0xDFFF)
            fixed[i] = u'\uFFFD';
    }
    Utf16ToUtf8(fixed, out);
    return out;
}

std::u16string_view CutToUnits(std::u16string_view text, size_t units)
{
    if (text.size() <= units)
        return text;
    if (units > 0 && text[units - 1] >= 0xD800 && text[units - 1] <= 0xDBFF)
        --units;
    return text.substr(0, units);
}

std::string_view CutToBytes(std::string_view text, size_t bytes)
{
    text = text.substr(0, bytes);
    // Only what is kept is looked at: the last sequence's lead byte lies at
    // most three continuation bytes back.
    size_t lead = text.size();
    for (int back = 0; back < 4 && lead > 0; ++back) {
        const auto c = static_cast<unsigned char>(text[--lead]);
        if ((c & 0xC0) != 0x80) {
            const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            return lead + length > text.size() ? text.substr(0, lead) : text;
        }
    }
    return text;
}

void ReplaceAll(std::u16string& text, std::u16string_view from, std::u16string_view to)
{
    if (from.empty())
        return;
    for (size_t at = text.find(from); at != std::u16string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

char16_t AsciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

std::u16string AsciiLower(std::u16string_view in)
{
    std::u16string out(in);
    for (auto& c : out)
        c = AsciiLower(c);
    return out;
}

std::string AsciiLower(std::string_view in)
{
    std::string out(in);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return out;
}

}  // namespace platform
