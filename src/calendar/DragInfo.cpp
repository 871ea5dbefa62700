#include "calendar/DragInfo.h"

#include <cmath>

CDragObjInfo::CDragObjInfo(ClearedTag) {}

void CDragObjInfo::SetValues(int32_t valueA, int32_t valueB, WStringView text)
{
    valueA_ = valueA;
    valueB_ = valueB;
    text_ = CString(text);
}

CDragInfo::~CDragInfo()
{
    draggedObjects.clear();
    visualItems.clear();
}

void CSelectionRecord::Reset()
{
    // Swapping with empty vectors frees their storage, not just their elements.
    std::vector<int32_t>().swap(firstArray_);
    std::vector<CVisualItem*>().swap(selectedItems_);
    std::vector<int32_t>().swap(thirdArray_);
    std::vector<tagSELECTEDVITEMINFO>().swap(selectedInfos_);
    values_.clear();
    head_ = {};
    flags_ = 0;
    blocks_ = {};
    tail_ = {-1, -1, -1, -1};
}

bool CSelectionRecord::UpdateFlags(uint32_t value, uint32_t mask)
{
    const uint32_t before = flags_;
    flags_ = (value & mask) | (before & ~mask & ~value);
    return flags_ != before;
}

void CSelectionRecord::ClearItemSelection(const tagSELECTEDVITEMINFO& key)
{
    const auto keyStatus = key.occurrenceDate.GetStatus();
    for (CVisualItem* item : selectedItems_) {
        if (!item || item->GetRecordNumber() != key.recordNumber)
            continue;
        const COleDateTime& date = item->GetOccurrenceDate();
        if (date.GetStatus() != keyStatus)
            continue;
        const bool same = keyStatus == COleDateTime::null ||
                          (keyStatus == COleDateTime::valid &&
                           std::fabs(OleDateToContinuous(date.m_dt) - OleDateToContinuous(key.occurrenceDate.m_dt)) <
                               kOleDateTolerance);
        if (same) {
            item->UpdateStateBits(0, kVisualStateSelection);
            return;
        }
    }
}
