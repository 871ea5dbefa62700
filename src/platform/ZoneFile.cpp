#include "platform/ZoneFile.h"

#include <algorithm>
#include <fstream>

namespace platform {

namespace {

constexpr size_t kHeaderSize = 44;
// Changes before the year 1 are left out: some files open with a change at the
// dawn of time, which the C library cannot convert.
constexpr int64_t kEarliestChange = -62135596800;  // 0001-01-01
// A zone file is a few kilobytes; a larger one is no zone file.
constexpr std::streamsize kMaxFileSize = 1 << 20;

uint32_t Big32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

int64_t Big64(const unsigned char* p) { return static_cast<int64_t>(uint64_t{Big32(p)} << 32 | Big32(p + 4)); }

struct Counts {
    size_t isUt, isStd, leaps, times, types, chars;
    // The size of the data after a header, with times of `timeSize` bytes.
    size_t DataSize(size_t timeSize) const
    {
        return times * timeSize + times + types * 6 + chars + leaps * (timeSize + 4) + isStd + isUt;
    }
};

bool ReadHeader(const std::string& bytes, size_t at, Counts& counts)
{
    if (bytes.size() < at + kHeaderSize || bytes.compare(at, 4, "TZif") != 0)
        return false;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at + 20);
    counts = {Big32(p), Big32(p + 4), Big32(p + 8), Big32(p + 12), Big32(p + 16), Big32(p + 20)};
    return true;
}

}  // namespace

void ZoneChanges::Clear()
{
    times_.clear();
    offsets_.clear();
    fixed_ = false;
    fixedOffset_ = 0;
}

bool ZoneChanges::Read(const std::string& path)
{
    Clear();
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    in.seekg(0, std::ios::end);
    const std::streamsize size = in.tellg();
    if (size <= 0 || size > kMaxFileSize)
        return false;
    in.seekg(0);
    std::string bytes(static_cast<size_t>(size), '\0');
    if (!in.read(bytes.data(), size))
        return false;

    Counts first{};
    if (!ReadHeader(bytes, 0, first) || bytes[4] < '2' || first.DataSize(4) > bytes.size())
        return false;
    const size_t second = kHeaderSize + first.DataSize(4);
    Counts counts{};
    if (!ReadHeader(bytes, second, counts) || counts.leaps != 0 || counts.types == 0 ||
        counts.DataSize(8) > bytes.size() - second - kHeaderSize)
        return false;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data() + second + kHeaderSize);
    const unsigned char* indexes = data + counts.times * 8;
    const unsigned char* types = indexes + counts.times;
    std::vector<int64_t> times;
    std::vector<int32_t> offsets;
    for (size_t i = 0; i < counts.times; ++i) {
        const int64_t time = Big64(data + i * 8);
        if (indexes[i] >= counts.types || (i > 0 && time <= Big64(data + (i - 1) * 8)))
            return false;
        if (time < kEarliestChange)
            continue;
        times.push_back(time);
        offsets.push_back(static_cast<int32_t>(Big32(types + indexes[i] * 6)));
    }
    times_ = std::move(times);
    offsets_ = std::move(offsets);
    // Without changes the first type holds for every time (RFC 8536, 3.2).
    fixed_ = counts.times == 0;
    fixedOffset_ = static_cast<int32_t>(Big32(types));
    return true;
}

bool ZoneChanges::OffsetAt(int64_t utc, int64_t& offset) const
{
    int64_t from = 0, to = 0;
    return StretchAt(utc, offset, from, to);
}

bool ZoneChanges::StretchAt(int64_t utc, int64_t& offset, int64_t& from, int64_t& to) const
{
    if (Empty() || utc < times_.front() || utc >= times_.back())
        return false;
    // The first change after the instant, and the one before it.
    const auto after = std::upper_bound(times_.begin(), times_.end(), utc);
    const auto next = static_cast<size_t>(after - times_.begin());
    offset = offsets_[next - 1];
    from = times_[next - 1];
    to = times_[next];
    return true;
}

}  // namespace platform
