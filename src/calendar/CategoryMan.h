#pragma once

// The data file's list of categories, kept sorted by name, with its blob in
// the data file (a plain 12-byte head, then a body the record manager enciphers):
//
//   0xFF505C54, L, 12, 0xFF505C54, L, format 0x00060000, N, N entries,
//   202 zero bytes, 0x0F505C54, zero padding until L - 12 is a multiple of 16.

#include "calendar/CategoryObj.h"
#include "platform/Text.h"
#include "platform/WinTypes.h"

#include <cstdint>
#include <memory>
#include <vector>

class CDbManager;

inline constexpr uint32_t kCategoriesMarker = 0xFF505C54;
inline constexpr uint32_t kCategoriesEndMarker = 0x0F505C54;
inline constexpr uint32_t kCategoriesFormat = 0x00060000;
inline constexpr uint32_t kCategoriesHeadLength = 12;
inline constexpr size_t kCategoriesReserved = 202;
inline constexpr int kMaxCategories = 150;
inline constexpr uint32_t kDataFileFormat = 0x000B0000;
// String resource 59168.
inline constexpr char16_t kDefaultCategories[] =
    u"Business,Gifts,Holiday,Ideas,Miscellaneous,Personal,Phone Calls,Waiting";

using CategoryArray = std::vector<std::unique_ptr<CCategoryObj>>;

class CCategoryMan {
public:
    CCategoryMan() = default;
    CCategoryMan(const CCategoryMan& other);
    CCategoryMan& operator=(const CCategoryMan& other);
    virtual ~CCategoryMan() = default;

    void RemoveAll() { list_.clear(); }
    // A copy inserted after the names that do not compare greater; 1 added, 0 when full.
    int Add(const CCategoryObj& category);
    // Index of the first name equal ignoring case, or -1.
    int Find(WStringView name) const;
    const CCategoryObj* GetAt(int index) const;
    int GetCount() const { return static_cast<int>(list_.size()); }
    int GetMaxCount() const { return maxCount_; }

    // Appends a copy of every category; 0 when memory runs out (the copies made stay).
    int CopyTo(CategoryArray& target) const;
    // Empties the list and takes over up to the maximum from source (in the given
    // order when there is one), leaving null behind; 0 when memory runs out.
    int TakeFrom(CategoryArray& source, const std::vector<int>* order = nullptr);

    HRESULT Load(CDbManager* db);
    HRESULT Save(CDbManager* db);
    HRESULT LoadDefaults(CDbManager* db);

    // The blob's parts without the record manager: the list is emptied and filled
    // from the blob (0, E_ARCHIVE_ERROR or E_OUTOFMEMORY; what was read stays);
    // the blob of the list is built with its lengths and padding (0 or E_ARCHIVE_ERROR).
    HRESULT ReadBlob(const uint8_t* data, size_t size);
    HRESULT BuildBlob(std::vector<uint8_t>& blob) const;
    // Empties the list and appends the default categories in their own order.
    void SetDefaults();

private:
    void Parse(CArchive& ar);

    int32_t maxCount_ = kMaxCategories;
    CategoryArray list_;
};

// A tags text as a sorted list of unique names (each cut to 63 characters).
void SplitTagText(WStringView text, std::vector<CString>& names);
// The names sorted and without repeats (case ignored), the non-empty ones joined with ", ".
CString JoinTagNames(std::vector<CString>& names);
CString NormalizeTagText(WStringView text);
