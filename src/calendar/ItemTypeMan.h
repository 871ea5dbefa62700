#pragma once

// The data file's item types with their icons, and its view filters, stored
// together as the item-types record (a plain 12-byte head, then a body the
// record manager enciphers):
//
//   0xFF505954, L, 12, 0xFF505954, L, N, the small and the large icon list
//   (image-list streams), N item types, F, F filters, 0x00060000, 200 zero
//   bytes, three empty texts, the manager's text, 0x0F505954, zero padding
//   until L - 12 is a multiple of 16.

#include "calendar/FilterObj.h"
#include "calendar/ItemTypeObj.h"
#include "platform/ImageList.h"
#include "platform/Painter.h"
#include "platform/Text.h"
#include "platform/WinTypes.h"

#include <cstdint>
#include <memory>
#include <vector>

class CDbManager;

inline constexpr uint32_t kItemTypesTag = 0xFF505954;
inline constexpr uint32_t kItemTypesEndTag = 0x0F505954;
inline constexpr uint32_t kItemTypesHeadLength = 12;
inline constexpr uint32_t kItemTypesFormat = 0x00060000;
inline constexpr size_t kItemTypesReserved = 200;
inline constexpr int kMaxItemTypes = 100;
inline constexpr int kMaxFilters = 100;
inline constexpr int kLargeIconSize = 32;
inline constexpr int kSmallIconSize = 16;
inline constexpr uint32_t kIconListFlags = platform::ILC_COLOR32 | platform::ILC_MASK;

using TypeArray = std::vector<std::unique_ptr<CTypeObj>>;
using FilterArray = std::vector<std::unique_ptr<CFilterObj>>;

class CItemTypeMan {
public:
    CItemTypeMan();
    virtual ~CItemTypeMan();
    CItemTypeMan(const CItemTypeMan&) = delete;
    CItemTypeMan& operator=(const CItemTypeMan&) = delete;

    HRESULT Load(CDbManager* db);
    HRESULT Save(CDbManager* db);

    // The record without the record manager. Reading replaces everything the
    // manager holds; a failure (E_ARCHIVE_ERROR, E_OUTOFMEMORY) leaves it empty.
    // Building gives 0 or E_ARCHIVE_ERROR.
    HRESULT ReadRecord(const uint8_t* data, size_t size);
    HRESULT BuildRecord(std::vector<uint8_t>& record);

    static int GetMaxTypes() { return kMaxItemTypes; }
    static int GetMaxFilters() { return kMaxFilters; }

    int GetCount() const { return static_cast<int>(types_.size()); }
    CTypeObj* GetAt(int index) const;
    // Exact by the user's collation (case counts).
    CTypeObj* FindByName(WStringView name) const;
    // The first whose name begins with the text, case ignored.
    CTypeObj* FindByNamePrefix(WStringView prefix) const;
    CTypeObj* FindByCrc(uint32_t crc) const;
    const ReminderOptions* GetReminderOptionsAt(int index) const;

    // A copy placed by name with its icons at the same index of every list; 1 added, 0 not.
    int AddType(const CTypeObj& type, const platform::IconImage* smallIcon, const platform::IconImage* largeIcon,
                bool checkLimit);
    void RemoveType(WStringView name);
    int ReplaceType(const CTypeObj& type, const platform::IconImage* smallIcon, const platform::IconImage* largeIcon);
    // Takes over types[order[i]] (left null) with the icons at order[i]; no order means array order.
    int SetTypes(TypeArray& types, const platform::ImageList& largeIcons, const platform::ImageList& smallIcons,
                 const std::vector<int>* order);
    int CopyTypesTo(TypeArray& types, platform::ImageList& largeIcons, platform::ImageList& smallIcons) const;
    void RenumberTypes();
    void ClearTypes();
    void Clear();

    // Reads the small then the large list at the cursor; 1, or 0 when one cannot be read.
    int ExtractIcons(CArchive& ar);
    // Writes the small then the large list; 1, or 0 on failure.
    int WriteImageLists(CArchive& ar);
    void InitIconSize();
    // 0, or 1 when the scaled list could not be built.
    int RebuildScaledImageList();

    // The list to draw from at the screen's resolution.
    const platform::ImageList& GetSmallImageList() const;
    const platform::ImageList& GetDefaultImageList() const;
    platform::ImageList& SmallIcons() { return smallIcons_; }
    platform::ImageList& LargeIcons() { return largeIcons_; }
    platform::ImageList& ScaledIcons() { return scaledIcons_; }
    platform::ImageList& DefaultLargeIcons() { return defaultLarge_; }
    platform::ImageList& DefaultSmallIcons() { return defaultSmall_; }
    platform::ImageList& DefaultScaledIcons() { return defaultScaled_; }
    platform::ImageList& OverlayIcons() { return overlay_; }
    // Drawing (ItemTypeManDraw.cpp): the icon of the type at index, or image 0
    // of the default list for an index outside the types, drawn transparently
    // at (x, y); then image 0 of the overlay list when overlay is set. style
    // is kept for the callers and selects nothing further.
    void DrawSmallIcon(platform::Painter& dc, int index, int x, int y, UINT style, BOOL overlay) const;
    void DrawLargeIcon(platform::Painter& dc, int index, int x, int y, UINT style, BOOL overlay) const;
    // With the lists for the screen's resolution.
    void DrawIcon(platform::Painter& dc, int index, int x, int y, UINT style, BOOL overlay) const;
    // 16 or 32 pixels draw as above; any other size stretches the small icon.
    void DrawIconSized(platform::Painter& dc, COLORREF color, int index, int x, int y, int width, int height,
                       UINT style, BOOL overlay) const;
    // The small icon put on the colour and stretched to the size, its
    // transparent pixels kept; the overlay likewise at 16 x 16.
    void DrawIconStretched(platform::Painter& dc, COLORREF color, int index, int x, int y, int width, int height,
                           BOOL overlay) const;

    int GetScaledIconWidth() const { return scaledWidth_; }
    int GetScaledIconHeight() const { return scaledHeight_; }

    int GetMarkedIndexA() const { return markedA_; }
    int GetMarkedIndexB() const { return markedB_; }
    const CString& GetText() const { return text_; }
    void SetText(WStringView text) { text_.assign(text); }

    int AddFilter(const CFilterObj& filter, bool checkLimit);
    void RemoveFilter(WStringView name);
    int ReplaceFilter(const CFilterObj& filter);
    int FindFilterIndex(WStringView name) const;
    CFilterObj* GetFilterAt(int index) const;
    int GetFilterCount() const { return static_cast<int>(filters_.size()); }
    int CopyFiltersTo(FilterArray& filters) const;
    int SetFilters(FilterArray& filters, const std::vector<int>* order);
    void ClearFilters() { filters_.clear(); }

    // Logical pixels per inch of the screen the icons are drawn on; 96 until the UI says otherwise.
    static void SetScreenDpi(int x, int y);
    static bool IsNativeDpi();

private:
    void ReadArchive(CArchive& ar);
    void MarkFirstIfUnmarked();
    void EnsureIconLists();
    const platform::ImageList& ScaleSource() const;

    int32_t markedA_ = -1;
    int32_t markedB_ = -1;
    platform::ImageList largeIcons_;
    platform::ImageList smallIcons_;
    platform::ImageList scaledIcons_;
    platform::ImageList defaultLarge_;
    platform::ImageList defaultSmall_;
    platform::ImageList defaultScaled_;
    platform::ImageList overlay_;
    CTypeObj spareType_;
    int32_t scaledWidth_ = 0;
    int32_t scaledHeight_ = 0;
    TypeArray types_;
    FilterArray filters_;
    CString text_;
};
