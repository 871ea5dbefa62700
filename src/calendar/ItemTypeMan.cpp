#include "calendar/ItemTypeMan.h"

#include "calendar/RecordFrame.h"
#include "calendar/StorageMan.h"
#include "framework/LogMan.h"
#include "framework/ResultCodes.h"
#include "framework/SupportGraphicsHelpers.h"
#include "framework/XpThemeSupport.h"
#include "platform/Collate.h"

#include <algorithm>
#include <atomic>
#include <new>

using platform::IconImage;
using platform::ImageList;

namespace {

// tag, flags, a one-byte name, count, values, font, options, text, reserved, end tag
constexpr size_t kMinTypeBytes = 4 + 4 + 1 + 4 + 4 + 4 + sizeof(LOGFONTW) + 4 + 1 + kItemTypeReserved + 4;
// marker, value, a one-byte name, two counts, reserved, end marker
constexpr size_t kMinFilterBytes = 4 + 4 + 1 + 4 + 4 + kFilterReserved + 4;
// The byte the common controls accept as creation flags: ILC_MASK with 4-bit colour.
constexpr uint8_t kFallbackListFlags = 0x05;

std::atomic<int> s_dpiX{96};
std::atomic<int> s_dpiY{96};

// File-level failures while the record is built or read.
struct FileException {};

bool ReadList(CArchive& ar, ImageList& list)
{
    size_t consumed = 0;
    if (!list.Read(ar.Current(), ar.GetRemaining(), consumed)) {
        if (CXpThemeSupport::GetCommonControlsVersion() >= 0x60000)
            ar.PatchByte(platform::kImageListFlagsOffset, kFallbackListFlags);
        if (!list.Read(ar.Current(), ar.GetRemaining(), consumed))
            return false;
    }
    ar.Skip(consumed);
    return true;
}

bool CopyInto32Bit(const ImageList& from, int size, ImageList& to)
{
    ImageList made;
    if (!made.Create(size, size, kIconListFlags, from.GetImageCount(), 1))
        return false;
    for (int i = 0; i < from.GetImageCount(); ++i)
        if (made.Add(from.GetIcon(i)) < 0)
            return false;
    to = std::move(made);
    return true;
}

}  // namespace

CItemTypeMan::CItemTypeMan() = default;

CItemTypeMan::~CItemTypeMan() = default;

void CItemTypeMan::SetScreenDpi(int x, int y)
{
    s_dpiX = x;
    s_dpiY = y;
}

bool CItemTypeMan::IsNativeDpi()
{
    const int dpi = s_dpiX;
    return dpi == 96 || dpi == 192;
}

CTypeObj* CItemTypeMan::GetAt(int index) const
{
    if (index < 0 || index >= GetCount())
        return nullptr;
    return types_[static_cast<size_t>(index)].get();
}

CTypeObj* CItemTypeMan::FindByName(WStringView name) const
{
    for (const auto& type : types_)
        if (platform::CompareLocale(type->GetName(), name) == 0)
            return type.get();
    return nullptr;
}

CTypeObj* CItemTypeMan::FindByNamePrefix(WStringView prefix) const
{
    for (const auto& type : types_) {
        const WStringView name = type->GetName();
        if (name.size() >= prefix.size() && platform::CompareLocaleNoCase(name.substr(0, prefix.size()), prefix) == 0)
            return type.get();
    }
    return nullptr;
}

CTypeObj* CItemTypeMan::FindByCrc(uint32_t crc) const
{
    for (const auto& type : types_)
        if (type->GetNameCrc() == crc)
            return type.get();
    return nullptr;
}

const ReminderOptions* CItemTypeMan::GetReminderOptionsAt(int index) const
{
    const CTypeObj* type = GetAt(index);
    return type != nullptr ? &type->GetReminderOptions() : nullptr;
}

void CItemTypeMan::RenumberTypes()
{
    for (size_t i = 0; i < types_.size(); ++i)
        types_[i]->SetId(static_cast<int32_t>(i));
}

// A mark that no type holds goes to the first type.
void CItemTypeMan::MarkFirstIfUnmarked()
{
    if (types_.empty())
        return;
    if (markedA_ < 0) {
        types_[0]->SetFlags(kTypeFlagMarkedA);
        markedA_ = 0;
    }
    if (markedB_ < 0) {
        types_[0]->SetFlags(kTypeFlagMarkedB);
        markedB_ = 0;
    }
}

void CItemTypeMan::ClearTypes()
{
    markedA_ = -1;
    markedB_ = -1;
    smallIcons_.Destroy();
    largeIcons_.Destroy();
    scaledIcons_.Destroy();
    types_.clear();
}

void CItemTypeMan::Clear()
{
    ClearTypes();
    ClearFilters();
}

void CItemTypeMan::InitIconSize()
{
    if (scaledWidth_ != 0 || scaledHeight_ != 0)
        return;
    scaledWidth_ = MulDiv(kSmallIconSize, s_dpiX, 96);
    scaledHeight_ = MulDiv(kSmallIconSize, s_dpiY, 96);
}

const ImageList& CItemTypeMan::ScaleSource() const
{
    return scaledWidth_ >= kLargeIconSize ? largeIcons_ : smallIcons_;
}

int CItemTypeMan::RebuildScaledImageList()
{
    scaledIcons_.Destroy();
    if (IsNativeDpi())
        return 0;
    InitIconSize();
    ImageList scaled = ScaleSource();
    if (!scaled.IsCreated())
        return 1;
    if (!ResizeImageListIcons(scaled, scaled.Width(), scaled.Height(), scaledWidth_, scaledHeight_,
                              platform::ILC_COLOR32))
        return 1;
    scaledIcons_ = std::move(scaled);
    return 0;
}

const ImageList& CItemTypeMan::GetSmallImageList() const
{
    if (s_dpiX == 96)
        return smallIcons_;
    if (s_dpiX == 192)
        return largeIcons_;
    return scaledIcons_;
}

const ImageList& CItemTypeMan::GetDefaultImageList() const
{
    if (s_dpiX == 96)
        return defaultSmall_;
    if (s_dpiX == 192)
        return defaultLarge_;
    return defaultScaled_;
}

void CItemTypeMan::EnsureIconLists()
{
    // A manager that never read a record has no lists yet; items still need somewhere to put icons.
    if (!smallIcons_.IsCreated())
        smallIcons_.Create(kSmallIconSize, kSmallIconSize, kIconListFlags, 0, 1);
    if (!largeIcons_.IsCreated())
        largeIcons_.Create(kLargeIconSize, kLargeIconSize, kIconListFlags, 0, 1);
    if (!IsNativeDpi() && !scaledIcons_.IsCreated()) {
        InitIconSize();
        scaledIcons_.Create(scaledWidth_, scaledHeight_, platform::ILC_COLOR32, 0, 1);
    }
}

int CItemTypeMan::AddType(const CTypeObj& type, const IconImage* smallIcon, const IconImage* largeIcon, bool checkLimit)
{
    if (checkLimit && GetCount() >= kMaxItemTypes)
        return 0;
    try {
        auto copy = std::make_unique<CTypeObj>(type);
        EnsureIconLists();
        const bool scaled = !IsNativeDpi();
        const int largeAt = largeIcon != nullptr ? largeIcons_.Add(*largeIcon) : -1;
        const int smallAt = smallIcon != nullptr ? smallIcons_.Add(*smallIcon) : -1;
        int scaledAt = 0;
        if (scaled && largeAt >= 0 && smallAt >= 0) {
            const IconImage* source = scaledWidth_ >= kLargeIconSize ? largeIcon : smallIcon;
            const int size = scaledWidth_ >= kLargeIconSize ? kLargeIconSize : kSmallIconSize;
            const IconImage made = ScaleIcon(source, size, size, scaledWidth_, scaledHeight_);
            scaledAt = scaledIcons_.Add(made);
        }
        if (largeAt < 0 || smallAt < 0 || scaledAt < 0) {
            if (largeAt >= 0)
                largeIcons_.Remove(largeAt);
            if (smallAt >= 0)
                smallIcons_.Remove(smallAt);
            return 0;
        }
        auto place = std::find_if(types_.begin(), types_.end(), [&](const auto& existing) {
            return platform::CompareLocale(existing->GetName(), copy->GetName()) > 0;
        });
        const int index = static_cast<int>(place - types_.begin());
        types_.insert(place, std::move(copy));
        if (index != GetCount() - 1) {
            largeIcons_.Move(largeAt, index);
            smallIcons_.Move(smallAt, index);
            if (scaled)
                scaledIcons_.Move(scaledAt, index);
        }
        RenumberTypes();
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

void CItemTypeMan::RemoveType(WStringView name)
{
    for (size_t i = 0; i < types_.size(); ++i) {
        if (platform::CompareLocale(types_[i]->GetName(), name) != 0)
            continue;
        const int index = static_cast<int>(i);
        smallIcons_.Remove(index);
        largeIcons_.Remove(index);
        scaledIcons_.Remove(index);
        types_.erase(types_.begin() + static_cast<std::ptrdiff_t>(i));
        RenumberTypes();
        return;
    }
}

int CItemTypeMan::ReplaceType(const CTypeObj& type, const IconImage* smallIcon, const IconImage* largeIcon)
{
    const CTypeObj kept(type);  // the type may be one of ours
    RemoveType(kept.GetName());
    return AddType(kept, smallIcon, largeIcon, false);
}

int CItemTypeMan::SetTypes(TypeArray& types, const ImageList& largeIcons, const ImageList& smallIcons,
                           const std::vector<int>* order)
{
    try {
        ClearTypes();
        largeIcons_.Create(kLargeIconSize, kLargeIconSize, kIconListFlags, 0, 1);
        smallIcons_.Create(kSmallIconSize, kSmallIconSize, kIconListFlags, 0, 1);
        const size_t count = order != nullptr ? order->size() : types.size();
        for (size_t i = 0; i < count; ++i) {
            const int from = order != nullptr ? (*order)[i] : static_cast<int>(i);
            if (from < 0 || static_cast<size_t>(from) >= types.size() || !types[static_cast<size_t>(from)])
                continue;
            auto type = std::move(types[static_cast<size_t>(from)]);
            type->SetId(static_cast<int32_t>(types_.size()));
            largeIcons_.Add(largeIcons.GetIcon(from));
            smallIcons_.Add(smallIcons.GetIcon(from));
            types_.push_back(std::move(type));
        }
        for (size_t i = 0; i < types_.size(); ++i) {
            if (types_[i]->GetFlags() & kTypeFlagMarkedA)
                markedA_ = static_cast<int32_t>(i);
            if (types_[i]->GetFlags() & kTypeFlagMarkedB)
                markedB_ = static_cast<int32_t>(i);
        }
        MarkFirstIfUnmarked();
        RebuildScaledImageList();
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int CItemTypeMan::CopyTypesTo(TypeArray& types, ImageList& largeIcons, ImageList& smallIcons) const
{
    try {
        largeIcons = largeIcons_;
        smallIcons = smallIcons_;
        for (size_t i = 0; i < types_.size(); ++i) {
            auto copy = std::make_unique<CTypeObj>(*types_[i]);
            copy->SetId(static_cast<int32_t>(i));
            types.push_back(std::move(copy));
        }
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int CItemTypeMan::ExtractIcons(CArchive& ar)
{
    if (!ReadList(ar, smallIcons_) || !ReadList(ar, largeIcons_))
        return 0;
    if (smallIcons_.GetImageCount() != largeIcons_.GetImageCount())
        return 1;
    if (smallIcons_.GetImageCount() > 0 && smallIcons_.BitsPerPixel() != 32) {
        ImageList small;
        ImageList large;
        if (CopyInto32Bit(smallIcons_, kSmallIconSize, small) && CopyInto32Bit(largeIcons_, kLargeIconSize, large)) {
            smallIcons_ = std::move(small);
            largeIcons_ = std::move(large);
        }
    }
    return 1;
}

int CItemTypeMan::WriteImageLists(CArchive& ar)
{
    EnsureIconLists();
    std::vector<uint8_t> bytes;
    if (!smallIcons_.Write(bytes) || !largeIcons_.Write(bytes))
        return 0;
    ar.Write(bytes.data(), bytes.size());
    return 1;
}

void CItemTypeMan::ReadArchive(CArchive& ar)
{
    uint32_t length = 0;
    uint32_t head = 0;
    uint32_t length2 = 0;
    int32_t count = 0;
    ExpectMarker(ar, kItemTypesTag);
    ar >> length >> head;
    ExpectMarker(ar, kItemTypesTag);
    ar >> length2;
    if (length2 != length) {
        LOG_MESSAGE(u"", LOG_LEVEL_ERROR);
        AfxThrowArchiveException(CArchiveException::genericException);
    }
    ar >> count;
    if (count < 0 || static_cast<size_t>(count) > ar.GetRemaining() / kMinTypeBytes)
        AfxThrowArchiveException(CArchiveException::endOfFile);

    if (!ExtractIcons(ar) || smallIcons_.GetImageCount() != count || largeIcons_.GetImageCount() != count) {
        LOG_MESSAGE(u"", LOG_LEVEL_ERROR);
        throw FileException();
    }
    if (!IsNativeDpi() && (RebuildScaledImageList() != 0 || scaledIcons_.GetImageCount() != count)) {
        LOG_MESSAGE(u"", LOG_LEVEL_ERROR);
        throw FileException();
    }

    markedA_ = -1;
    markedB_ = -1;
    for (int32_t i = 0; i < count; ++i) {
        auto type = std::make_unique<CTypeObj>();
        type->Read(ar);
        if (type->GetFlags() & kTypeFlagMarkedA) {
            if (markedA_ < 0)
                markedA_ = i;
            else
                type->ClearFlags(kTypeFlagMarkedA);
        }
        if (type->GetFlags() & kTypeFlagMarkedB) {
            if (markedB_ < 0)
                markedB_ = i;
            else
                type->ClearFlags(kTypeFlagMarkedB);
        }
        types_.push_back(std::move(type));
    }
    MarkFirstIfUnmarked();
    RenumberTypes();

    int32_t filterCount = 0;
    ar >> filterCount;
    if (filterCount < 0 || static_cast<size_t>(filterCount) > ar.GetRemaining() / kMinFilterBytes)
        AfxThrowArchiveException(CArchiveException::endOfFile);
    for (int32_t i = 0; i < filterCount; ++i) {
        auto filter = std::make_unique<CFilterObj>();
        filter->Read(ar);
        filters_.push_back(std::move(filter));
    }

    uint32_t format = 0;
    ar >> format;
    ar.Skip(kItemTypesReserved);
    CString dropped;
    for (int i = 0; i < 3; ++i)
        ReadArchiveString(ar, dropped);
    ReadArchiveString(ar, text_);
    ExpectMarker(ar, kItemTypesEndTag);
}

HRESULT CItemTypeMan::ReadRecord(const uint8_t* data, size_t size)
{
    Clear();
    InitIconSize();
    if (data == nullptr || size == 0)
        return S_OK;
    HRESULT hr = S_OK;
    try {
        CArchive ar(data, size);
        ReadArchive(ar);
        return S_OK;
    } catch (const CArchiveException&) {
        hr = E_ARCHIVE_ERROR;
    } catch (const FileException&) {
        hr = E_ARCHIVE_ERROR;
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    }
    // A partial list saved later would overwrite the file's types: keep nothing.
    Clear();
    return LOG_ERROR(hr);
}

HRESULT CItemTypeMan::Load(CDbManager* db)
{
    Clear();
    InitIconSize();
    if (db == nullptr || db->GetVersion() != CDbManager::kFormatVersion)
        return LOG_ERROR(E_INVALID_VALUE);
    uint8_t* buffer = nullptr;
    uint32_t count = 0;
    const HRESULT hr = db->ReadItemTypesRecord(buffer, count);
    const std::unique_ptr<uint8_t[]> owned(buffer);
    if (hr == E_NO_DATA)
        return S_OK;
    if (FAILED(hr))
        return hr;
    return ReadRecord(buffer, count);
}

HRESULT CItemTypeMan::Save(CDbManager* db)
{
    if (db == nullptr)
        return LOG_ERROR(E_BAD_ARGUMENTS);
    std::vector<uint8_t> record;
    const HRESULT hr = BuildRecord(record);
    if (FAILED(hr))
        return hr;
    return db->WriteItemTypesRecord(record.data(), static_cast<uint32_t>(record.size()));
}

HRESULT CItemTypeMan::BuildRecord(std::vector<uint8_t>& record)
{
    try {
        CArchive ar;
        ar << kItemTypesTag << uint32_t{0} << kItemTypesHeadLength << kItemTypesTag << uint32_t{0}
           << static_cast<int32_t>(types_.size());
        if (!WriteImageLists(ar)) {
            LOG_MESSAGE(u"", LOG_LEVEL_ERROR);
            return LOG_ERROR(E_ARCHIVE_ERROR);
        }
        for (const auto& type : types_)
            type->Write(ar);
        ar << static_cast<int32_t>(filters_.size());
        for (const auto& filter : filters_)
            filter->Write(ar);
        ar << kItemTypesFormat;
        ar.WriteZeros(kItemTypesReserved);
        for (int i = 0; i < 3; ++i)
            WriteArchiveString(ar, u"");
        WriteArchiveString(ar, text_);
        ar << kItemTypesEndTag;
        const size_t rest = (ar.GetPosition() - kItemTypesHeadLength) % 16;
        if (rest != 0)
            ar.WriteZeros(16 - rest);
        record = std::move(ar.Bytes());
        PutLe32(record, 4, static_cast<uint32_t>(record.size()));
        PutLe32(record, 12, kItemTypesTag);
        PutLe32(record, 16, static_cast<uint32_t>(record.size()));
        return S_OK;
    } catch (const CArchiveException&) {
        return LOG_ERROR(E_ARCHIVE_ERROR);
    } catch (const std::bad_alloc&) {
        return LOG_ERROR(E_ARCHIVE_ERROR);
    }
}

int CItemTypeMan::AddFilter(const CFilterObj& filter, bool checkLimit)
{
    if (checkLimit && GetFilterCount() >= kMaxFilters)
        return 0;
    try {
        auto copy = std::make_unique<CFilterObj>(filter);
        auto place = std::find_if(filters_.begin(), filters_.end(), [&](const auto& existing) {
            return platform::CompareLocale(existing->GetName(), copy->GetName()) > 0;
        });
        filters_.insert(place, std::move(copy));
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

void CItemTypeMan::RemoveFilter(WStringView name)
{
    for (auto it = filters_.begin(); it != filters_.end(); ++it)
        if (platform::CompareLocale((*it)->GetName(), name) == 0) {
            filters_.erase(it);
            return;
        }
}

int CItemTypeMan::ReplaceFilter(const CFilterObj& filter)
{
    const CFilterObj kept(filter);
    RemoveFilter(kept.GetName());
    return AddFilter(kept, false);
}

int CItemTypeMan::FindFilterIndex(WStringView name) const
{
    for (size_t i = 0; i < filters_.size(); ++i)
        if (platform::CompareLocaleNoCase(filters_[i]->GetName(), name) == 0)
            return static_cast<int>(i);
    return -1;
}

CFilterObj* CItemTypeMan::GetFilterAt(int index) const
{
    if (index < 0 || index >= GetFilterCount())
        return nullptr;
    return filters_[static_cast<size_t>(index)].get();
}

int CItemTypeMan::CopyFiltersTo(FilterArray& filters) const
{
    try {
        for (const auto& filter : filters_)
            filters.push_back(std::make_unique<CFilterObj>(*filter));
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int CItemTypeMan::SetFilters(FilterArray& filters, const std::vector<int>* order)
{
    try {
        filters_.clear();
        const size_t count = order != nullptr ? order->size() : filters.size();
        for (size_t i = 0; i < count; ++i) {
            const int from = order != nullptr ? (*order)[i] : static_cast<int>(i);
            if (from < 0 || static_cast<size_t>(from) >= filters.size() || !filters[static_cast<size_t>(from)])
                continue;
            filters_.push_back(std::move(filters[static_cast<size_t>(from)]));
        }
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}
