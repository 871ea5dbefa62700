#include "platform/Text.h"

namespace platform {

namespace {

// Decodes UTF-8, handing each code point to put; false at the first ill-formed
// sequence. Runs of ASCII, what most texts are throughout, go byte by byte.
template <class Put>
bool DecodeUtf8(std::string_view in, Put put)
{
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    const auto* end = p + in.size();
    while (p < end) {
        while (p < end && *p < 0x80)
            put(*p++);
        if (p == end)
            break;
        uint32_t c = *p++;
        int extra = 0;
        uint32_t min = 0;
        if ((c & 0xE0) == 0xC0) {
            extra = 1, min = 0x80, c &= 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, min = 0x800, c &= 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, min = 0x10000, c &= 0x07;
        } else {
            return false;
        }
        if (end - p < extra)
            return false;
        for (int i = 0; i < extra; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (p[i] & 0x3F);
        }
        p += extra;
        // overlong forms, surrogates and values past U+10FFFF are ill-formed
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        put(c);
    }
    return true;
}

}  // namespace

bool Utf8ToUtf16(std::string_view in, std::u16string& out)
{
    // No sequence gives more units than it has bytes: the units are written
    // into room for the longest result, which is cut to size at the end, as
    // appending them one by one cost more than the decoding itself.
    out.resize(in.size());
    char16_t* o = out.data();
    const bool ok = DecodeUtf8(in, [&o](uint32_t c) {
        if (c >= 0x10000) {
            c -= 0x10000;
            *o++ = static_cast<char16_t>(0xD800 + (c >> 10));
            *o++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            *o++ = static_cast<char16_t>(c);
        }
    });
    if (!ok) {
        out.clear();
        return false;
    }
    out.resize(static_cast<size_t>(o - out.data()));
    return true;
}

bool IsUtf8(std::string_view in)
{
    return DecodeUtf8(in, [](uint32_t) {});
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
    std::u16string out;
    if (Utf8ToUtf16(in, out))
        return out;
    // decode piece by piece: a well-formed run at a time, U+FFFD for each bad byte
    out.clear();
    std::u16string part;
    size_t i = 0;
    while (i < in.size()) {
        auto b = static_cast<unsigned char>(in[i]);
        size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
        if (len && i + len <= in.size() && Utf8ToUtf16(in.substr(i, len), part)) {
            out += part;
            i += len;
        } else {
            out.push_back(u'\uFFFD');
            ++i;
        }
    }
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
