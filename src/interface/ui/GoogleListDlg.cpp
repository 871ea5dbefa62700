#include "interface/ui/GoogleListDlg.h"

#include "framework/LogMan.h"
#include "framework/ResultCodes.h"
#include "interface/Messages.h"
#include "interface/ui/DialogHelpersUi.h"
#include "platform/Collate.h"
#include "platform/Format.h"
#include "platform/ui/KitWindows.h"
#include "platform/ui/MessageBox.h"

#include <QListWidget>
#include <QPushButton>

namespace {

constexpr int kIndexRole = Qt::UserRole;

struct KindTexts {
    const char16_t* caption;
    const char16_t* prompt;
    int listId;
    const char16_t* noSelection;
    const char16_t* unableToGetData;
};

const KindTexts& TextsOf(GoogleListKind kind)
{
    static const KindTexts calendars{u"My Calendars", u"Select a calendar:", IDC_CALENDAR_LIST,
                                     u"Please select a calendar.", u"Unable to get data from Google Calendar."};
    static const KindTexts taskLists{u"My Task Lists", u"Select a task list", IDC_TASK_LIST_LIST,
                                     u"Please select a task list.", u"Unable to get data from Google Tasks."};
    return kind == GoogleListKind::Calendars ? calendars : taskLists;
}

// A list box sorted as the system sorts one: by the user's collation, letter case ignored.
int AddSorted(QListWidget* list, const WString& text, int index)
{
    int at = list->count();
    for (int i = 0; i < list->count(); ++i) {
        if (platform::CompareLocaleNoCase(text, platform::ui::FromQString(list->item(i)->text())) < 0) {
            at = i;
            break;
        }
    }
    auto* item = new QListWidgetItem(platform::ui::ToQString(text));
    item->setData(kIndexRole, index);
    list->insertItem(at, item);
    return at;
}

}  // namespace

CGoogleListDlg::CGoogleListDlg(GoogleListKind kind, CServiceGCal* service, const WString* preselect, HWND parent)
    : CListDialog(parent, TextsOf(kind).caption), kind_(kind), service_(service), parent_(parent)
{
    setObjectName(kind == GoogleListKind::Calendars ? QStringLiteral("GoogleCalendarListDlg")
                                                    : QStringLiteral("GoogleTasksListDlg"));
    if (preselect)
        id_ = *preselect;
    const KindTexts& texts = TextsOf(kind);
    list_ = AddList(texts.listId, new QListWidget(), texts.prompt, 390, 220);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    connect(list_, &QListWidget::itemDoubleClicked, this, [this] { OnOK(); });
}

CGoogleListDlg::~CGoogleListDlg() = default;

int CGoogleListDlg::DoModal()
{
    const int result = RunModal();
    return closeAtOnce_ ? IDCANCEL : result;
}

HRESULT CGoogleListDlg::LoadList(uint32_t* status)
{
    if (status)
        *status = 0;
    list_->clear();
    GoogleListReply reply;
    if (!service_)
        return LOG_ERROR(E_INVALID_STATE);
    const HRESULT hr = LoadGoogleList(*service_, kind_, reply);
    if (hr != S_OK) {
        result_ = hr;
        status_ = reply.status;
        if (status)
            *status = reply.status;
        return hr;
    }
    const WString preselect = id_;
    for (const GoogleListEntry& entry : reply.entries) {
        if (kind_ == GoogleListKind::Calendars) {
            if (!IsWritableCalendarRole(entry.accessRole)) {
                LOG_LINE(entry.accessRole + u" " + entry.id + u" " + entry.name, LOG_LEVEL_WARNING);
                continue;
            }
            if (entry.primary) {
                LOG_INFO(entry.id);
                primaryId_ = entry.id;
            }
        }
        const int index = static_cast<int>(ids_.size());
        ids_.push_back(entry.id);
        const int at = AddSorted(list_, entry.name.empty() ? entry.id : entry.name, index);
        if (!preselect.empty() && entry.id == preselect)
            list_->setCurrentRow(at);
    }
    return S_OK;
}

std::u16string CGoogleListDlg::FailureText(HRESULT hr, uint32_t status) const
{
    const uint32_t transport = status >> 24;
    if (transport == kStatusCouldNotResolve || transport == kStatusCouldNotConnect)
        return u"Please connect to the internet to use Brightfen for Google.";
    // The grant leaves this kind out (its box was unticked on Google's consent page).
    if (hr == E_HTTP_INSUFFICIENT_PERMISSIONS)
        return kind_ == GoogleListKind::TaskLists
                   ? u"Please click \"Grant Access\" again and grant access to Google Tasks."
                   : u"Please click \"Grant Access\" again and grant access to Google Calendar.";
    return WString(TextsOf(kind_).unableToGetData) + platform::FormatW(u" Error %#010x.", status);
}

bool CGoogleListDlg::OnInitDialog()
{
    if (kind_ == GoogleListKind::TaskLists && result_ != S_OK) {
        closeAtOnce_ = true;
        return false;
    }
    ApplyRtlLayout(this);
    HRESULT hr = S_OK;
    uint32_t status = 0;
    {
        platform::ui::ScopedWaitCursor wait;
        hr = LoadList(&status);
    }
    if (hr != S_OK) {
        list_->clear();
        ids_.clear();
        ShowMessageOfferLogs(FailureText(hr, status), parent_, FALSE);
        if (hr == E_HTTP_INSUFFICIENT_PERMISSIONS) {
            closeAtOnce_ = true;
            return false;
        }
    }
    EnableItem(IDOK, hr == S_OK);
    return true;
}

void CGoogleListDlg::OnOK()
{
    // A double click reaches here too; it must not choose while OK is off.
    if (!IsItemEnabled(IDOK))
        return;
    const QList<QListWidgetItem*> selected = list_->selectedItems();
    QListWidgetItem* chosen = selected.isEmpty() ? nullptr : selected.front();
    if (!chosen) {
        ShowMessageOfferLogs(TextsOf(kind_).noSelection, Handle(), FALSE);
        return;
    }
    const int index = chosen->data(kIndexRole).toInt();
    name_ = platform::ui::FromQString(chosen->text());
    id_ = ids_[static_cast<size_t>(index)];
    EndDialog(IDOK);
}

CGoogleCalendarListDlg::CGoogleCalendarListDlg(CServiceGCal* service, const WString* preselect, HWND parent)
    : CGoogleListDlg(GoogleListKind::Calendars, service, preselect, parent)
{}

CGoogleTasksListDlg::CGoogleTasksListDlg(CServiceGCal* service, const WString* preselect, HWND parent)
    : CGoogleListDlg(GoogleListKind::TaskLists, service, preselect, parent)
{}

// The meta-object code stays with its class, so that a program links only what it uses.
#include "moc_GoogleListDlg.cpp"
