#pragma once

// One saved view of the data file: a name, a number and two lists of texts,
// kept inside the item-types record.

#include "platform/Archive.h"
#include "platform/Text.h"

#include <cstdint>
#include <vector>

inline constexpr uint32_t kFilterMarker = 0x014C4946;
inline constexpr uint32_t kFilterEndMarker = 0x024C4946;
inline constexpr size_t kFilterReserved = 40;

class CFilterObj {
public:
    CFilterObj() = default;
    CFilterObj(const CFilterObj& other) { CopyFrom(other); }
    CFilterObj& operator=(const CFilterObj& other)
    {
        CopyFrom(other);
        return *this;
    }
    ~CFilterObj() = default;

    // Value 0, empty name with its CRC, both lists emptied.
    void Reset();
    // Sets the name and returns its CRC (start 0, no final inversion).
    uint32_t SetName(WStringView name);
    void CopyFrom(const CFilterObj& other);
    // Value, name and both lists; the CRC is not compared.
    bool IsEqual(const CFilterObj& other) const;

    void Write(CArchive& ar) const;
    // Throws CArchiveException; what was read before the failure stays.
    void Read(CArchive& ar);

    uint32_t GetNameCrc() const { return nameCrc_; }
    int32_t GetValue() const { return value_; }
    void SetValue(int32_t value) { value_ = value; }
    const CString& GetName() const { return name_; }
    std::vector<CString>& FirstList() { return first_; }
    const std::vector<CString>& FirstList() const { return first_; }
    std::vector<CString>& SecondList() { return second_; }
    const std::vector<CString>& SecondList() const { return second_; }

private:
    uint32_t nameCrc_ = 0;
    int32_t value_ = 0;
    CString name_;
    std::vector<CString> first_;
    std::vector<CString> second_;
};
