#pragma once

// The two pickers of the General page: "My Calendars" and "My Task Lists".
// Each downloads its list from Google through the page's service object when
// it opens, lists the entries' names sorted, preselects the entry of the id it
// was given, and on OK hands back the chosen id and name; the calendar picker
// also the id of the primary calendar. A failed download is told to the user
// and leaves OK disabled.

#include "interface/GoogleLists.h"
#include "interface/ui/ListDialog.h"
#include "platform/Text.h"

#include <vector>

class CServiceGCal;
class QListWidget;

inline constexpr int IDD_GOOGLE_CALENDAR_LIST = 30766;
inline constexpr int IDD_GOOGLE_TASKS_LIST = 30826;
inline constexpr int IDC_CALENDAR_LIST = 13025;
inline constexpr int IDC_TASK_LIST_LIST = 13036;

// The transport failures of a status word's top byte that mean "offline": the
// host name could not be resolved, the connection could not be made.
inline constexpr uint32_t kStatusCouldNotResolve = 6;
inline constexpr uint32_t kStatusCouldNotConnect = 7;

// What both pickers share; the kind decides the rest.
class CGoogleListDlg : public CListDialog {
    Q_OBJECT
public:
    // preselect may be null.
    CGoogleListDlg(GoogleListKind kind, CServiceGCal* service, const WString* preselect, HWND parent);
    ~CGoogleListDlg() override;

    // IDOK when the user chose an entry; IDCANCEL otherwise (also when the
    // picker closed itself at once).
    int DoModal();

    // After IDOK: the chosen id and the entry's text (its name, or its id when
    // the name was empty). Any other end leaves the id as it was given.
    const WString& GetId() const { return id_; }
    const WString& GetName() const { return name_; }
    // How the last list request ended: its result code and status word (0 until one fails).
    HRESULT GetResult() const { return result_; }
    uint32_t GetStatus() const { return status_; }
    // The listed ids, in the order of the reply.
    const std::vector<WString>& GetIds() const { return ids_; }

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    // The list request: fills the list box; the result code, with the status
    // word in status (may be null).
    HRESULT LoadList(uint32_t* status);

    WString primaryId_;

private:
    std::u16string FailureText(HRESULT hr, uint32_t status) const;

    GoogleListKind kind_;
    CServiceGCal* service_;
    HWND parent_;
    QListWidget* list_ = nullptr;
    HRESULT result_ = S_OK;
    uint32_t status_ = 0;
    WString id_;
    WString name_;
    std::vector<WString> ids_;
    bool closeAtOnce_ = false;
};

class CGoogleCalendarListDlg : public CGoogleListDlg {
    Q_OBJECT
public:
    CGoogleCalendarListDlg(CServiceGCal* service, const WString* preselect, HWND parent);
    HRESULT LoadCalendarList(uint32_t* status) { return LoadList(status); }
    // After IDOK: the id of the calendar marked "primary" among the listed ones, or empty.
    const WString& GetPrimaryId() const { return primaryId_; }
};

class CGoogleTasksListDlg : public CGoogleListDlg {
    Q_OBJECT
public:
    CGoogleTasksListDlg(CServiceGCal* service, const WString* preselect, HWND parent);
    HRESULT LoadTaskLists(uint32_t* status) { return LoadList(status); }
};
