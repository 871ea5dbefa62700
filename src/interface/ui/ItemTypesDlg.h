#pragma once

// The "Item Types" dialog of the General page: the item types of the open data
// file with a check box each. The checks become the synchronize bit of each
// item type, which is stored in the data file itself through the host's
// item-type manager. The "Google record" type is always synchronized.

#include "interface/ui/ListDialog.h"

class CCheckListBoxEx;
class CDbManager;
class CItemTypeMan;

inline constexpr int IDD_ITEM_TYPES = 13008;
inline constexpr int IDC_ITEM_TYPES_LIST = 13018;

class CItemTypesDlg : public CListDialog {
    Q_OBJECT
public:
    CItemTypesDlg(CDbManager* db, CItemTypeMan* itemTypes, HWND parent);
    ~CItemTypesDlg() override;

    // Writes the checks into the item types and saves them into the data file:
    // 0 saved, 1 nothing changed, else the save's failure (the item types then
    // keep the bits they had, so that no later save of the host writes them).
    HRESULT SaveItemTypes();
    CCheckListBoxEx* GetList() const { return list_; }

protected:
    bool OnInitDialog() override;
    void OnOK() override;

private:
    CDbManager* db_;
    CItemTypeMan* itemTypes_;
    CCheckListBoxEx* list_ = nullptr;
};
