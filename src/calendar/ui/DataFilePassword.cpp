/*
 * Asks for the current password of a data file and checks it against the database manager before
 * accepting. The constructor builds the controls, and OnInitDialog fills the stored name into the
 * caption and prompt and shows the path. OnOK validates the entry; on success it keeps the text
 * and closes with IDOK. RunDataFilePasswordDialog wraps the modal run.
 */
#include "calendar/ui/DataFilePassword.h"

#include "calendar/PasswordPrompt.h"
#include "calendar/StorageMan.h"
#include "framework/ProductConstants.h"
#include "framework/ResultCodes.h"
#include "framework/TextConversions.h"
#include "framework/UserMessages.h"
#include "platform/Clock.h"
#include "platform/Format.h"
#include "platform/ui/KitWindows.h"
#include "platform/ui/MessageBox.h"

#include <QGridLayout>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {
// Databases at or above this version take the password as UTF-16 bytes; older ones take it
// converted to ANSI.
constexpr int32_t kWidePasswordVersion = 0x60000;
constexpr uint32_t kWrongPasswordDelayMs = 1000;
}  // namespace

CDataFilePassword::CDataFilePassword(const std::u16string& path, const std::u16string& storedName, CDbManager* db,
                                     HWND parent)
    : Dialog(parent, u"Password"), storedName_(storedName), path_(path), db_(db)
{
    setObjectName(QStringLiteral("DataFilePassword"));
    // OnInitDialog replaces the %s with the stored name.
    auto* prompt = Add(IDC_PASSWORD_PROMPT, platform::ui::MakeStatic(u"Please type the current password for\n'%s'"));
    auto* pathEdit = Add(IDC_PASSWORD_PATH, platform::ui::MakeEdit(platform::ui::kEditReadOnly));
    auto* passwordEdit = Add(IDC_PASSWORD_EDIT, platform::ui::MakeEdit(platform::ui::kEditPassword));
    auto* passwordLabel = platform::ui::MakeStatic(u"&Password:");
    passwordLabel->setBuddy(passwordEdit);
    auto* grid = new QGridLayout();
    grid->addWidget(platform::ui::MakeStatic(u"File:"), 0, 0);
    grid->addWidget(pathEdit, 0, 1);
    grid->addWidget(passwordLabel, 1, 0);
    grid->addWidget(passwordEdit, 1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(prompt);
    layout->addLayout(grid);
    layout->addLayout(MakeButtonRow({AddButton(IDOK, platform::ui::MakeButton(u"OK", true)),
                                     AddButton(IDCANCEL, platform::ui::MakeButton(u"Cancel"))}));
    setMinimumWidth(380);
}

CDataFilePassword::~CDataFilePassword() = default;

bool CDataFilePassword::OnInitDialog()
{
    SetCaption(platform::FormatW(GetCaption(), storedName_));
    SetItemText(IDC_PASSWORD_PROMPT, platform::FormatW(GetItemText(IDC_PASSWORD_PROMPT), storedName_));
    SetItemText(IDC_PASSWORD_PATH, path_);
    // Without a parent of this process the prompt would hide behind the host.
    if (!platform::ui::IsKitWindow(Owner()) || Owner() == platform::ui::GetMainWindow())
        SetTopmost(true);
    Item(IDC_PASSWORD_EDIT)->setFocus();
    return true;
}

void CDataFilePassword::OnOK()
{
    const std::u16string text = GetItemText(IDC_PASSWORD_EDIT);
    // Without a database manager the code stays at E_INVALID_VALUE, which leads to the error
    // message below.
    HRESULT hr = E_INVALID_VALUE;
    if (db_) {
        if (db_->GetVersion() >= kWidePasswordVersion) {
            // The length is in bytes, so five characters pass 10.
            hr = db_->CheckPassword(text.data(), text.size() * sizeof(char16_t), FALSE);
        } else {
            const std::string ansi = CStringToAnsi(text);
            hr = db_->CheckPassword(ansi.data(), ansi.size(), FALSE);
        }
    }
    if (SUCCEEDED(hr)) {
        password_ = text;
        EndDialog(IDOK);
        return;
    }
    // Each failure waits a second under a wait cursor before the message, and the dialog stays
    // open for another try.
    platform::ui::ScopedWaitCursor wait;
    platform::GetClock().SleepMs(kWrongPasswordDelayMs);
    Item(IDC_PASSWORD_EDIT)->setFocus();
    // A wrong password gets its own text and a warning icon; any other code shows the user message
    // for that code with an error icon.
    const bool wrong = hr == E_INVALID_PASSWORD;
    platform::ui::ShowMessageBox(Handle(), wrong ? LoadResourceString(IDS_WRONG_PASSWORD) : GetUserMessageForCode(hr),
                                 GetProductString(PS_PRODUCT_NAME), wrong ? MB_ICONEXCLAMATION : MB_ICONHAND);
}

int RunDataFilePasswordDialog(void* parent, const std::u16string& path, const std::u16string& storedName,
                              CDbManager* db)
{
    // If EnsureApplication fails, no dialog is shown and the result is IDCANCEL.
    if (!platform::ui::EnsureApplication())
        return IDCANCEL;
    CDataFilePassword dialog(path, storedName, db, parent);
    // Any close other than IDOK reports IDCANCEL.
    return dialog.RunModal() == IDOK ? IDOK : IDCANCEL;
}

// The meta-object code stays with its class, so that a program links only what it uses.
#include "moc_DataFilePassword.cpp"
