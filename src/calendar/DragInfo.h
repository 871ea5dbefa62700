#pragma once

// The records with which the host's views describe a drag-and-drop operation
// and the current selection of items. Both libraries carry them; nothing here
// creates one.

#include "calendar/VisualItem.h"
#include "platform/OleDateTime.h"
#include "platform/Text.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

// One dragged object.
class CDragObjInfo {
public:
    CDragObjInfo() = default;
    // Clears only the two groups of values and the texts.
    struct ClearedTag {};
    explicit CDragObjInfo(ClearedTag);
    virtual ~CDragObjInfo() = default;

    void SetValues(int32_t valueA, int32_t valueB, WStringView text);
    int32_t GetValueA() const { return valueA_; }
    int32_t GetValueB() const { return valueB_; }
    const CString& GetText() const { return text_; }

private:
    std::array<int32_t, 2> head_{};
    std::array<int32_t, 9> groupA_{};
    std::array<int32_t, 2> middle_{};
    std::array<int32_t, 9> groupB_{};
    std::array<CString, 4> texts_;
    int32_t value_ = 0;
    int16_t small1_ = 3;
    int16_t small2_ = 0;
    int32_t valueA_ = -1;
    int32_t valueB_ = 0;
    CString text_;
};

class CDragInfo {
public:
    CDragInfo() = default;
    virtual ~CDragInfo();
    CDragInfo(const CDragInfo&) = delete;
    CDragInfo& operator=(const CDragInfo&) = delete;

    // The view's items, not owned.
    std::vector<CVisualItem*> visualItems;
    // The dragged objects, owned.
    std::vector<std::unique_ptr<CDragObjInfo>> draggedObjects;

private:
    int32_t value1_ = -1;
    std::array<int32_t, 3> values_{};
    int32_t value2_ = -1;
    int32_t value3_ = 0;
};

// One selected item: its record number and occurrence date.
struct tagSELECTEDVITEMINFO {
    int32_t value1 = 0;
    int32_t value2 = 0;
    uint32_t recordNumber = 0;
    COleDateTime occurrenceDate;
};

// The selection state of a view.
class CSelectionRecord {
public:
    CSelectionRecord() { Reset(); }

    // Empties every array (freeing their storage), zeroes every value and
    // date, and sets the last four values to -1.
    void Reset();
    // flags = (value AND mask) OR (old AND NOT mask AND NOT value); true when it changed.
    bool UpdateFlags(uint32_t value, uint32_t mask);
    uint32_t GetFlags() const { return flags_; }
    // Clears the selection bits of the first selected item with the key's
    // record number and occurrence date (both null, or both valid within half a
    // second); nothing when none matches.
    void ClearItemSelection(const tagSELECTEDVITEMINFO& key);

    std::vector<CVisualItem*>& SelectedItems() { return selectedItems_; }
    std::vector<tagSELECTEDVITEMINFO>& SelectedInfos() { return selectedInfos_; }
    std::vector<uint32_t>& Values() { return values_; }
    const std::array<int32_t, 4>& Tail() const { return tail_; }

private:
    struct Block {
        std::array<int32_t, 4> values{};
        COleDateTime date;
    };

    std::array<int32_t, 2> head_{};
    std::vector<int32_t> firstArray_;
    std::vector<CVisualItem*> selectedItems_;
    std::vector<int32_t> thirdArray_;
    std::vector<tagSELECTEDVITEMINFO> selectedInfos_;
    std::vector<uint32_t> values_;
    uint32_t flags_ = 0;
    std::array<Block, 6> blocks_{};
    std::array<int32_t, 4> tail_{};
};
