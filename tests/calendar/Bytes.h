#pragma once

// Builds expected byte sequences by hand, field by field, little-endian.

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace items_test {

class Bytes {
public:
    Bytes& U8(uint8_t v)
    {
        b.push_back(v);
        return *this;
    }
    Bytes& U16(uint16_t v) { return U8(static_cast<uint8_t>(v)).U8(static_cast<uint8_t>(v >> 8)); }
    Bytes& U32(uint32_t v) { return U16(static_cast<uint16_t>(v)).U16(static_cast<uint16_t>(v >> 16)); }
    Bytes& U64(uint64_t v) { return U32(static_cast<uint32_t>(v)).U32(static_cast<uint32_t>(v >> 32)); }
    // IEEE 754 binary64, as dates, spans and doubles are stored.
    Bytes& F64(double v)
    {
        uint64_t bits = 0;
        std::memcpy(&bits, &v, 8);
        return U64(bits);
    }
    Bytes& Raw(std::initializer_list<uint8_t> v)
    {
        b.insert(b.end(), v);
        return *this;
    }
    Bytes& Zeros(size_t n)
    {
        b.insert(b.end(), n, 0);
        return *this;
    }
    Bytes& Append(const std::vector<uint8_t>& v)
    {
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
    // UTF-16 units, no count.
    Bytes& Units(const std::u16string& s)
    {
        for (char16_t c : s)
            U16(c);
        return *this;
    }
    size_t size() const { return b.size(); }
    std::vector<uint8_t> b;
};

}  // namespace items_test
