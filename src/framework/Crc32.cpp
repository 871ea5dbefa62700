#include "framework/Crc32.h"

#include "framework/TextConversions.h"
#include "platform/Format.h"

#include <array>

#include <zlib.h>

namespace {

constexpr std::array<uint32_t, 256> MakeTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kTable = MakeTable();

inline uint32_t Step(uint32_t sum, uint8_t b) { return (sum >> 8) ^ kTable[(sum ^ b) & 0xFF]; }

}  // namespace

uint32_t Crc32TableEntry(uint8_t n) { return kTable[n]; }

uint32_t ComputeCrc32(const void* data, size_t size)
{
    uint32_t sum = 0;
    UpdateCrc32(data, size, sum);
    return sum;
}

size_t UpdateCrc32(const void* data, size_t size, uint32_t& sum)
{
    if (!data)
        return 0;
    // zlib's sum is the same one, taken with its bits inverted before and
    // after; it runs several bytes a step where the table runs one.
    sum = ~static_cast<uint32_t>(crc32_z(~sum & 0xFFFFFFFFul, static_cast<const Bytef*>(data), size));
    return size;
}

uint32_t Crc32OfString(WStringView text, BOOL standard)
{
    uint32_t sum = standard ? 0xFFFFFFFFu : 0;
    for (char16_t unit : text) {
        if (unit == 0)
            break;
        sum = Step(sum, static_cast<uint8_t>(unit & 0xFF));
        sum = Step(sum, static_cast<uint8_t>(unit >> 8));
    }
    return standard ? ~sum : sum;
}

uint32_t Crc32OfString(const char16_t* text, BOOL standard)
{
    return Crc32OfString(text ? WStringView(text) : WStringView(), standard);
}

uint32_t Crc32OfAnsiString(const char* text, BOOL standard)
{
    uint32_t sum = standard ? 0xFFFFFFFFu : 0;
    if (text) {
        for (const char* p = text; *p; ++p)
            sum = Step(sum, static_cast<uint8_t>(*p));
    }
    return standard ? ~sum : sum;
}

WString FormatNameCrc32(WStringView name)
{
    if (name.empty())
        return {};
    WString lower(name);
    MakeLowerCase(lower);
    std::string ansi = WideToAnsi(lower);
    return platform::FormatW(u"%08X", Crc32OfAnsiString(ansi.c_str(), FALSE));
}
