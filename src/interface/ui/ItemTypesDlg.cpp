#include "interface/ui/ItemTypesDlg.h"

#include "calendar/ItemTypeMan.h"
#include "calendar/StorageMan.h"
#include "calendar/ui/CheckListBoxEx.h"
#include "framework/LogMan.h"
#include "framework/ProductConstants.h"
#include "interface/Messages.h"
#include "interface/ui/DialogHelpersUi.h"
#include "platform/ui/KitWindows.h"
#include "platform/ui/MessageBox.h"

#include <utility>
#include <vector>

CItemTypesDlg::CItemTypesDlg(CDbManager* db, CItemTypeMan* itemTypes, HWND parent)
    : CListDialog(parent, u"Item Types"), db_(db), itemTypes_(itemTypes)
{
    setObjectName(QStringLiteral("ItemTypesDlg"));
    list_ = AddList(IDC_ITEM_TYPES_LIST, new CCheckListBoxEx(), u"Synchronize item types:", 300, 280);
}

CItemTypesDlg::~CItemTypesDlg() = default;

bool CItemTypesDlg::OnInitDialog()
{
    ApplyRtlLayout(this);
    const int count = itemTypes_ ? itemTypes_->GetCount() : 0;
    for (int i = 0; i < count; ++i) {
        const CTypeObj* type = itemTypes_->GetAt(i);
        if (!type)
            continue;
        const int entry = list_->AddString(type->GetName());
        list_->SetItemData(entry, i);
        if (type->GetFlags() & kTypeFlagSynchronized)
            list_->SetCheck(entry, 1);
        // Items of Google's own type always travel.
        if (IsSameTextNoCase(type->GetName(), GetProductString(PS_GOOGLE_RECORD))) {
            list_->SetCheck(entry, 1);
            list_->Enable(entry, false);
        }
    }
    return true;
}

HRESULT CItemTypesDlg::SaveItemTypes()
{
    if (!itemTypes_)
        return 1;
    // The bits as they were, to put back when the save fails.
    std::vector<std::pair<CTypeObj*, uint32_t>> before;
    for (int entry = 0; entry < list_->count(); ++entry) {
        CTypeObj* type = itemTypes_->GetAt(static_cast<int>(list_->GetItemData(entry)));
        if (!type)
            continue;
        const bool checked = list_->GetCheck(entry) != 0;
        if (((type->GetFlags() & kTypeFlagSynchronized) != 0) == checked)
            continue;
        before.emplace_back(type, type->GetFlags());
        if (checked)
            type->SetFlags(kTypeFlagSynchronized);
        else
            type->ClearFlags(kTypeFlagSynchronized);
    }
    if (before.empty())
        return 1;
    HRESULT hr = S_OK;
    if (!db_) {
        hr = LOG_ERROR(E_INVALID_VALUE);
    } else {
        CDbManager::ScopedLock lock(*db_);
        hr = FAILED(lock.Result()) ? lock.Result() : itemTypes_->Save(db_);
    }
    if (FAILED(hr))
        for (auto& [type, flags] : before)
            type->AssignFlags(flags);
    return hr;
}

void CItemTypesDlg::OnOK()
{
    const HRESULT hr = SaveItemTypes();
    if (hr != S_OK && hr != 1)
        ShowStopErrorCode(hr, Handle());
    EndDialog(IDOK);
}

// The meta-object code stays with its class, so that a program links only what it uses.
#include "moc_ItemTypesDlg.cpp"
