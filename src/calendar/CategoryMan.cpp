#include "calendar/CategoryMan.h"

#include "calendar/RecordFrame.h"
#include "calendar/StorageMan.h"
#include "framework/LogMan.h"
#include "framework/ResultCodes.h"
#include "platform/Collate.h"

#include <algorithm>
#include <new>

namespace {

// marker, value, a one-byte empty name, the reserved bytes and the end marker
constexpr size_t kMinEntryBytes = 4 + 4 + 1 + kCategoryEntryReserved + 4;
constexpr size_t kMaxTagNameLength = 63;

bool IsTrimmed(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f'; }

WStringView Trim(WStringView text)
{
    while (!text.empty() && IsTrimmed(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsTrimmed(text.back()))
        text.remove_suffix(1);
    return text;
}

void SortUniqueNoCase(std::vector<CString>& names)
{
    std::stable_sort(names.begin(), names.end(),
                     [](const CString& a, const CString& b) { return platform::CompareNoCase(a, b) < 0; });
    names.erase(std::unique(names.begin(), names.end(),
                            [](const CString& a, const CString& b) { return platform::CompareNoCase(a, b) == 0; }),
                names.end());
}

}  // namespace

CCategoryMan::CCategoryMan(const CCategoryMan& other) { *this = other; }

CCategoryMan& CCategoryMan::operator=(const CCategoryMan& other)
{
    if (&other == this)
        return *this;
    list_.clear();
    maxCount_ = kMaxCategories;
    for (const auto& category : other.list_)
        list_.push_back(std::make_unique<CCategoryObj>(*category));
    return *this;
}

int CCategoryMan::Add(const CCategoryObj& category)
{
    if (GetCount() >= maxCount_) {
        LOG_MESSAGE(category.GetName(), LOG_LEVEL_ERROR);
        return 0;
    }
    try {
        auto place = std::find_if(list_.begin(), list_.end(), [&](const auto& existing) {
            return platform::CompareLocale(existing->GetName(), category.GetName()) > 0;
        });
        list_.insert(place, std::make_unique<CCategoryObj>(category));
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int CCategoryMan::Find(WStringView name) const
{
    for (size_t i = 0; i < list_.size(); ++i) {
        const int r = platform::CompareLocaleNoCase(list_[i]->GetName(), name);
        if (r == 0)
            return static_cast<int>(i);
        if (r > 0)
            break;
    }
    return -1;
}

const CCategoryObj* CCategoryMan::GetAt(int index) const
{
    if (index < 0 || index >= GetCount())
        return nullptr;
    return list_[static_cast<size_t>(index)].get();
}

int CCategoryMan::CopyTo(CategoryArray& target) const
{
    try {
        for (const auto& category : list_)
            target.push_back(std::make_unique<CCategoryObj>(*category));
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int CCategoryMan::TakeFrom(CategoryArray& source, const std::vector<int>* order)
{
    list_.clear();
    try {
        const size_t count = order != nullptr ? order->size() : source.size();
        for (size_t i = 0; i < count && GetCount() < maxCount_; ++i) {
            const int index = order != nullptr ? (*order)[i] : static_cast<int>(i);
            if (index < 0 || static_cast<size_t>(index) >= source.size() || !source[static_cast<size_t>(index)])
                continue;
            list_.push_back(std::move(source[static_cast<size_t>(index)]));
        }
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

void CCategoryMan::Parse(CArchive& ar)
{
    uint32_t length = 0;
    uint32_t head = 0;
    uint32_t length2 = 0;
    uint32_t format = 0;
    int32_t count = 0;
    ExpectMarker(ar, kCategoriesMarker);
    ar >> length >> head;
    ExpectMarker(ar, kCategoriesMarker);
    ar >> length2;
    if (length2 != length) {
        LOG_MESSAGE(u"", LOG_LEVEL_ERROR);
        AfxThrowArchiveException(CArchiveException::genericException);
    }
    ar >> format >> count;
    if (count < 0 || static_cast<size_t>(count) > ar.GetRemaining() / kMinEntryBytes)
        AfxThrowArchiveException(CArchiveException::endOfFile);
    for (int32_t i = 0; i < count; ++i) {
        CCategoryObj category;
        category.Read(ar);
        Add(category);
    }
    ar.Skip(kCategoriesReserved);
    ExpectMarker(ar, kCategoriesEndMarker);
}

HRESULT CCategoryMan::ReadBlob(const uint8_t* data, size_t size)
{
    list_.clear();
    try {
        CArchive ar(data, size);
        Parse(ar);
        return S_OK;
    } catch (const CArchiveException&) {
        return LOG_ERROR(E_ARCHIVE_ERROR);
    } catch (const std::bad_alloc&) {
        return LOG_ERROR(E_OUTOFMEMORY);
    }
}

HRESULT CCategoryMan::BuildBlob(std::vector<uint8_t>& blob) const
{
    try {
        CArchive ar;
        ar << kCategoriesMarker << uint32_t{0} << kCategoriesHeadLength << kCategoriesMarker << uint32_t{0}
           << kCategoriesFormat << static_cast<int32_t>(list_.size());
        for (const auto& category : list_)
            category->Write(ar);
        ar.WriteZeros(kCategoriesReserved);
        ar << kCategoriesEndMarker;
        const size_t rest = (ar.GetPosition() - kCategoriesHeadLength) % 16;
        if (rest != 0)
            ar.WriteZeros(16 - rest);
        blob = std::move(ar.Bytes());
        PutLe32(blob, 4, static_cast<uint32_t>(blob.size()));
        PutLe32(blob, 16, static_cast<uint32_t>(blob.size()));
        return S_OK;
    } catch (const CArchiveException&) {
        return LOG_ERROR(E_ARCHIVE_ERROR);
    } catch (const std::bad_alloc&) {
        return LOG_ERROR(E_ARCHIVE_ERROR);
    }
}

HRESULT CCategoryMan::Load(CDbManager* db)
{
    list_.clear();
    if (db == nullptr || db->GetVersion() != static_cast<int32_t>(kDataFileFormat))
        return LOG_ERROR(E_INVALID_VALUE);
    uint8_t* buffer = nullptr;
    uint32_t count = 0;
    const HRESULT hr = db->ReadCategoriesRecord(buffer, count);
    const std::unique_ptr<uint8_t[]> owned(buffer);
    if (FAILED(hr) && hr != E_NO_DATA)
        return hr;
    if (SUCCEEDED(hr) && buffer != nullptr && count != 0)
        return ReadBlob(buffer, count);
    return LoadDefaults(db);
}

HRESULT CCategoryMan::Save(CDbManager* db)
{
    if (db == nullptr)
        return LOG_ERROR(E_BAD_ARGUMENTS);
    std::vector<uint8_t> blob;
    const HRESULT hr = BuildBlob(blob);
    if (FAILED(hr))
        return hr;
    return db->WriteCategoriesRecord(blob.data(), static_cast<uint32_t>(blob.size()));
}

HRESULT CCategoryMan::LoadDefaults(CDbManager* db)
{
    try {
        SetDefaults();
    } catch (const std::bad_alloc&) {
        return LOG_ERROR(E_PLAIN_OUT_OF_MEMORY);
    }
    return Save(db);
}

void CCategoryMan::SetDefaults()
{
    list_.clear();
    WStringView rest = kDefaultCategories;
    while (true) {
        const size_t comma = rest.find(u',');
        const WStringView piece = Trim(rest.substr(0, comma));
        if (!piece.empty())
            list_.push_back(std::make_unique<CCategoryObj>(piece));
        if (comma == WStringView::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
}

void SplitTagText(WStringView text, std::vector<CString>& names)
{
    names.clear();
    CString work(Trim(text));
    std::replace(work.begin(), work.end(), u'\t', u' ');
    std::replace(work.begin(), work.end(), u';', u',');
    WStringView rest = work;
    while (true) {
        const size_t comma = rest.find(u',');
        WStringView piece = rest.substr(0, comma);
        piece = Trim(platform::CutToUnits(piece, kMaxTagNameLength));
        if (!piece.empty() && std::find(names.begin(), names.end(), piece) == names.end())
            names.emplace_back(piece);
        if (comma == WStringView::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    SortUniqueNoCase(names);
}

CString JoinTagNames(std::vector<CString>& names)
{
    SortUniqueNoCase(names);
    CString joined;
    for (const CString& name : names) {
        if (name.empty())
            continue;
        if (!joined.empty())
            joined += u", ";
        joined += name;
    }
    return joined;
}

CString NormalizeTagText(WStringView text)
{
    std::vector<CString> names;
    SplitTagText(text, names);
    return JoinTagNames(names);
}
