#pragma once

// The changes of offset in a zone file of the system's database (TZif,
// version 2 or later, as the C library reads it), for looking an offset up
// without the C library's conversion, which also works out the zone's names
// each time.

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

class ZoneChanges {
public:
    // False, leaving nothing to look up, when the file cannot be read, is not
    // of version 2 or later, or counts leap seconds.
    bool Read(const std::string& path);
    // The offset east of UTC, in seconds, at a UTC instant (seconds since
    // 1970) from the first change up to, not including, the last; false
    // outside that stretch, where the file's rules for later times or its
    // first offset answer.
    bool OffsetAt(int64_t utc, int64_t& offset) const;
    // The same with the stretch [from, to) between two changes that the instant
    // lies in, which has this offset throughout.
    bool StretchAt(int64_t utc, int64_t& offset, int64_t& from, int64_t& to) const;
    const std::vector<int64_t>& Times() const { return times_; }
    bool Empty() const { return times_.size() < 2; }
    // A zone that never changes (UTC, a fixed offset): its one offset, which
    // its file's first type and its rules for later times both give.
    bool FixedOffset(int64_t& offset) const
    {
        offset = fixedOffset_;
        return fixed_;
    }
    void Clear();

private:
    std::vector<int64_t> times_;
    std::vector<int32_t> offsets_;  // in force from each change on
    bool fixed_ = false;
    int32_t fixedOffset_ = 0;
};

}  // namespace platform
