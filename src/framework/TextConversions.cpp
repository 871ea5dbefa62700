#include "framework/TextConversions.h"

#include "platform/CodePage.h"

#include <unicode/uchar.h>

namespace {

CString FromCodePage(std::string_view text, UINT codePage)
{
    CString out;
    if (!text.empty())
        platform::CodePageToUtf16(text, codePage, out);
    return out;
}

CStringA ToCodePage(WStringView text, UINT codePage)
{
    CStringA out;
    if (!text.empty())
        platform::Utf16ToCodePage(text, codePage, out);
    return out;
}

template <class Map>
void MapCase(CString& text, Map map)
{
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            UChar32 cp = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            UChar32 mapped = map(cp);
            if (mapped >= 0x10000) {
                mapped -= 0x10000;
                text[i] = static_cast<char16_t>(0xD800 + (mapped >> 10));
                text[i + 1] = static_cast<char16_t>(0xDC00 + (mapped & 0x3FF));
            }
            ++i;
        } else if (c < 0xD800 || c > 0xDFFF) {
            UChar32 mapped = map(c);
            // one unit stays one unit, so the length never changes
            if (mapped < 0x10000 && (mapped < 0xD800 || mapped > 0xDFFF))
                text[i] = static_cast<char16_t>(mapped);
        }
    }
}

// Sequence length a lead byte announces; 0xF8-0xFF announce five and six bytes.
int SequenceLength(uint8_t lead)
{
    if (lead < 0xC0)
        return 1;
    if (lead < 0xE0)
        return 2;
    if (lead < 0xF0)
        return 3;
    if (lead < 0xF8)
        return 4;
    if (lead < 0xFC)
        return 5;
    return 6;
}

// A rough stand-in for the system's UTF-16 guess over the given bytes: text
// whose units mostly have an empty high byte (or, reversed, low byte) is UTF-16.
bool LooksLikeUtf16(const std::u16string& units)
{
    if (units.empty())
        return false;
    size_t highZero = 0, lowZero = 0;
    for (char16_t u : units) {
        if ((u & 0xFF00) == 0 && u != 0)
            ++highZero;
        if ((u & 0x00FF) == 0 && u != 0)
            ++lowZero;
    }
    return highZero * 2 > units.size() || lowZero * 2 > units.size();
}

}  // namespace

CString AnsiToCString(std::string_view text) { return FromCodePage(text, CP_ACP); }
CString AnsiToCString(const char* text) { return text ? AnsiToCString(std::string_view(text)) : CString(); }
CString MultiByteToCString(std::string_view text, UINT codePage) { return FromCodePage(text, codePage); }
std::u16string AnsiToWideString(const std::string& text) { return FromCodePage(text, CP_ACP); }

CStringA MultiByteToUtf8(std::string_view text, UINT codePage)
{
    return ToCodePage(FromCodePage(text, codePage), CP_UTF8);
}

// What FromCodePage(text, CP_UTF8) gives, without its dispatch and moves: every
// text read from a JSON reply comes this way.
CString Utf8ToCString(std::string_view text) { return platform::ToUtf16Lenient(text); }
CString Utf8ToCString(const char* text) { return text ? Utf8ToCString(std::string_view(text)) : CString(); }

CString Utf8ToCStringN(std::string_view text, int cut)
{
    CString out = Utf8ToCString(text);
    if (cut != -1)
        CutToLength(out, cut < 0 ? 0 : static_cast<size_t>(cut));
    return out;
}

CStringA Utf8ToAnsi(std::string_view text) { return ToCodePage(Utf8ToCString(text), CP_ACP); }

CStringA WideToAnsi(WStringView text) { return ToCodePage(text, CP_ACP); }
CStringA WideToAnsi(const char16_t* text) { return text ? WideToAnsi(WStringView(text)) : CStringA(); }
CStringA CStringToAnsi(const CString& text) { return ToCodePage(text, CP_ACP); }
std::string WideToAnsiString(const std::u16string& text) { return ToCodePage(text, CP_ACP); }
CStringA WideToUtf8(WStringView text) { return ToCodePage(text, CP_UTF8); }
CStringA WideToUtf8(const char16_t* text) { return text ? WideToUtf8(WStringView(text)) : CStringA(); }

std::u16string ReinterpretAnsiBytes(const std::u16string& text, int length)
{
    if (length <= 0)
        return {};
    std::string bytes = ToCodePage(platform::CutToUnits(text, static_cast<size_t>(length)), CP_ACP);
    if (bytes.empty())
        return {};
    std::u16string units;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        char16_t u = static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8));
        if (u == 0)
            break;
        units.push_back(u);
    }
    if (LooksLikeUtf16(units))
        return units;
    return FromCodePage(ToCodePage(text, CP_UTF8), CP_ACP);
}

bool IsLegalUtf8Sequence(const uint8_t* bytes, int length)
{
    if (!bytes || length < 1 || length > 4 || SequenceLength(bytes[0]) != length)
        return false;
    const uint8_t lead = bytes[0];
    if ((lead >= 0x80 && lead < 0xC2) || lead > 0xF4)
        return false;
    for (int i = 2; i < length; ++i)
        if (bytes[i] < 0x80 || bytes[i] > 0xBF)
            return false;
    if (length >= 2) {
        const uint8_t second = bytes[1];
        uint8_t low = 0x80, high = 0xBF;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
        else if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
        if (second < low || second > high)
            return false;
    }
    return true;
}

int IsValidUtf8(const char* text, int length, int* tail)
{
    if (!text)
        return 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    const size_t size = length < 0 ? std::char_traits<char>::length(text) : static_cast<size_t>(length);
    size_t pos = 0;
    while (pos < size) {
        const size_t seq = static_cast<size_t>(SequenceLength(bytes[pos]));
        if (seq > size - pos) {
            if (tail)
                *tail = static_cast<int>(size - pos);
            return 1;
        }
        if (!IsLegalUtf8Sequence(bytes + pos, static_cast<int>(seq)))
            return 2;
        pos += seq;
    }
    return 0;
}

void HexEncode(const void* bytes, size_t count, std::string& out)
{
    static const char kDigits[] = "0123456789ABCDEF";
    out.clear();
    if (!bytes)
        return;
    out.reserve(count * 2);
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < count; ++i) {
        out.push_back(kDigits[p[i] >> 4]);
        out.push_back(kDigits[p[i] & 0x0F]);
    }
}

void MakeLowerCase(CString& text)
{
    MapCase(text, [](UChar32 c) { return u_tolower(c); });
}
void MakeUpperCase(CString& text)
{
    MapCase(text, [](UChar32 c) { return u_toupper(c); });
}

bool CutToLength(CString& text, size_t units)
{
    if (text.size() <= units)
        return false;
    text.erase(platform::CutToUnits(text, units).size());
    return true;
}

int StripControlCharacters(CString& text, BOOL removeLineBreaks)
{
    size_t kept = 0;
    for (char16_t c : text) {
        bool remove = c < 0x20 && c != u'\t';
        if ((c == u'\n' || c == u'\r') && !removeLineBreaks)
            remove = false;
        if (!remove)
            text[kept++] = c;
    }
    int removed = static_cast<int>(text.size() - kept);
    text.resize(kept);
    return removed;
}

std::string PercentEncode(std::string_view text)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (char ch : text) {
        if (ch == 0)
            break;
        auto b = static_cast<uint8_t>(ch);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kDigits[b >> 4]);
            out.push_back(kDigits[b & 0x0F]);
        }
    }
    return out;
}

std::string PercentEncode(const char* text) { return text ? PercentEncode(std::string_view(text)) : std::string(); }
