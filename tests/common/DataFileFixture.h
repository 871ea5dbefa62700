#pragma once

// Helpers of the data-file tests: record bytes, raw file access, where the
// structures of a file lie, and an integrity walk of the heap and the index
// that reads the file itself, apart from the code under test.

#include "calendar/StorageMan.h"
#include "common/TestEnv.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace qmtr::test {

inline uint32_t U32(const std::vector<uint8_t>& b, size_t at)
{
    uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

inline void Put(std::vector<uint8_t>& b, size_t at, uint32_t value) { std::memcpy(b.data() + at, &value, 4); }

inline void Swap(std::vector<uint8_t>& b, size_t x, size_t y, size_t n)
{
    std::swap_ranges(b.begin() + x, b.begin() + x + n, b.begin() + y);
}

// Where the structures of a file lie (the first index page of the events and
// of the tasks), read from its bytes.
struct Layout {
    explicit Layout(const std::vector<uint8_t>& b) : bytes(b)
    {
        root = U32(b, 64);
        directory[0] = U32(b, root + 4);
        directory[1] = U32(b, root + 8);
        page[0] = U32(b, directory[0] + 4);
        page[1] = U32(b, directory[1] + 4);
    }
    uint32_t Entry(uint32_t id) const { return page[id >> 20] + 4 + 6 * (id & 0xFFF); }
    uint32_t Position(uint32_t id) const { return U32(bytes, Entry(id)); }
    uint32_t Slot(uint32_t id) const { return Position(id & 0x100000) + 4 * ((id & 0xFFFFF) - 16); }

    const std::vector<uint8_t>& bytes;
    uint32_t root = 0;
    uint32_t directory[2] = {};
    uint32_t page[2] = {};
};

inline std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<uint8_t> bytes(in ? static_cast<size_t>(in.tellg()) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

inline void WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline WString W(const std::filesystem::path& path) { return platform::ToUtf16(path.string()); }

// A record with a 12-byte plain head and a body of `blocks` 16-byte blocks whose
// bytes start at `seed`.
inline std::vector<uint8_t> MakeRecord(uint32_t tag, uint32_t blocks, uint8_t seed)
{
    uint32_t length = 12 + 16 * blocks;
    std::vector<uint8_t> r(length);
    std::memcpy(r.data(), &tag, 4);
    std::memcpy(r.data() + 4, &length, 4);
    uint32_t head = 12;
    std::memcpy(r.data() + 8, &head, 4);
    for (uint32_t i = 12; i < length; ++i)
        r[i] = static_cast<uint8_t>(seed + i);
    return r;
}

// Creates a data file without a password and opens it in the manager, checked.
inline void CreateAndOpen(CDbManager& manager, const std::filesystem::path& path, const WString& password = u"")
{
    ASSERT_EQ(manager.CreateDataFile(W(path), u"Test", password, nullptr, FALSE), S_OK);
    ASSERT_EQ(manager.Open(W(path), FALSE), S_OK);
    HRESULT hr = manager.ValidateHeader();
    ASSERT_EQ(hr, S_OK);
    if (!password.empty()) {
        ASSERT_EQ(manager.CheckPassword(password.data(), password.size() * 2), S_OK);
    }
}

// Walks every block (size, alignment, back links), the free list, and the index
// (every entry in use points at a live block of its own). Empty when sound.
inline std::string IntegrityWalk(const std::vector<uint8_t>& b)
{
    if (b.size() < 2048)
        return "short header";
    const uint32_t end = U32(b, 68);
    if (end > b.size())
        return "end of data beyond the file";
    std::set<uint32_t> used, free;
    uint32_t previous = 0;
    uint32_t at = 2048;
    while (at < end) {
        uint32_t size = U32(b, at);
        if (size < 32 || size % 16 != 0 || size > end - at)
            return "bad block size at " + std::to_string(at);
        if (U32(b, at + 4) != previous)
            return "bad previous size at " + std::to_string(at);
        (b[at + 8] & 1 ? used : free).insert(at);
        previous = size;
        at += size;
    }
    if (at != end || (end > 2048 && previous != U32(b, 76)))
        return "bad last block";
    size_t onList = 0;
    uint32_t before = 0;
    for (uint32_t f = U32(b, 72); f != 0; f = U32(b, f + 9)) {
        if (!free.count(f) || U32(b, f + 13) != before || ++onList > free.size())
            return "bad free list at " + std::to_string(f);
        before = f;
    }
    if (onList != free.size())
        return "free block missing from the list";

    std::set<uint32_t> referenced;
    auto live = [&](uint32_t payload) {
        return payload >= 2057 && used.count(payload - 9) && referenced.insert(payload).second;
    };
    uint32_t root = U32(b, 64);
    if (!live(root) || U32(b, root) != 0xDF8780C7u)
        return "bad root";
    for (uint32_t d = 0; d < 16; ++d) {
        uint32_t dir = U32(b, root + 4 + 4 * d);
        if (dir == 0)
            continue;
        if (!live(dir) || U32(b, dir) != 0xA8B8C5E4u)
            return "bad directory " + std::to_string(d);
        for (uint32_t p = 0; p < 256; ++p) {
            uint32_t page = U32(b, dir + 4 + 4 * p);
            if (page == 0)
                continue;
            if (!live(page) || U32(b, page) != 0xF563864Fu)
                return "bad index page";
            for (uint32_t e = 0; e < 4096; ++e) {
                uint32_t entry = page + 4 + 6 * e;
                uint32_t position = U32(b, entry);
                uint8_t state = b[entry + 4];
                if (state == 0 && position != 0)
                    return "free entry with a block";
                if (state != 0 && position != 0 && !live(position))
                    return "entry of object " + std::to_string((d << 20) | (p << 12) | e) +
                           " points at no live block of its own";
            }
        }
    }
    return "";
}

}  // namespace qmtr::test
