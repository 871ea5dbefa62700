#pragma once

// One category of the data file: a name that items carry in their tags text.

#include "platform/Archive.h"
#include "platform/Text.h"

#include <cstdint>

inline constexpr uint32_t kCategoryEntryMarker = 0x01434154;
inline constexpr uint32_t kCategoryEntryEndMarker = 0x02434154;
inline constexpr size_t kCategoryEntryReserved = 64;

class CCategoryObj {
public:
    CCategoryObj() = default;
    explicit CCategoryObj(WStringView name);

    // Sets the name and returns its CRC (start 0, no final inversion).
    uint32_t SetName(WStringView name);
    const CString& GetName() const { return name_; }
    uint32_t GetNameCrc() const { return nameCrc_; }
    int32_t GetValue() const { return value_; }
    void SetValue(int32_t value) { value_ = value; }

    void Write(CArchive& ar) const;
    // Throws CArchiveException: badClass for a wrong marker, endOfFile when short.
    void Read(CArchive& ar);

private:
    uint32_t nameCrc_ = 0;
    int32_t value_ = 0;
    CString name_;
};
