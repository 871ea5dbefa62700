#include "interface/ui/OAuth20Dlg.h"

#include "framework/LogMan.h"
#include "framework/ResultCodes.h"
#include "framework/SettingsKeys.h"
#include "framework/SupportUtilities.h"
#include "google/ServiceGCal.h"
#include "interface/Messages.h"
#include "interface/ui/DialogHelpersUi.h"
#include "interface/ui/Resources.h"
#include "platform/Clock.h"
#include "platform/Format.h"
#include "platform/Launcher.h"
#include "platform/ui/KitWindows.h"
#include "platform/ui/MessageBox.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include <cstdlib>

namespace {

constexpr uint32_t kBoxDelayMs = 500;
// QS_ALLINPUT with touch and pointer input.
constexpr DWORD kWakeMask = 0x1CFF;
constexpr int kAuthorizationIconSize = 32;

bool IsPlaceholder(const std::string& word, size_t at)
{
    if (at + 1 >= word.size() || word[at] != '%')
        return false;
    const char c = word[at + 1];
    return c == 's' || c == 'u' || c == 'U' || c == 'f' || c == 'F';
}

std::u16string Trimmed(const std::u16string& text)
{
    const auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    size_t begin = 0, end = text.size();
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

}  // namespace

bool OpenLinkInDefaultBrowser(const std::u16string& link, std::vector<std::string>& argv)
{
    argv.clear();
    std::string command;
    if (const char* browsers = std::getenv("BROWSER")) {
        const std::string list = browsers;
        command = list.substr(0, list.find(':'));
    }
    if (command.empty()) {
        std::string desktopId;
        if (platform::QueryDefaultHandler("x-scheme-handler/https", desktopId) && !desktopId.empty()) {
            LOG_INFO(platform::ToUtf16Lenient(desktopId));
            command = platform::FindDesktopEntryExec(desktopId);
        } else {
            LOG_INFO(u"https");
        }
    }
    // The link carries the state of this authorization: only its length is logged.
    const std::u16string linkLength = platform::FormatW(u"%d", static_cast<int>(link.size()));
    if (command.empty()) {
        LOG_WARNING_TEXT(E_INVALID_VALUE, linkLength);
        return false;
    }
    LOG_LINE(platform::ToUtf16Lenient(command), LOG_LEVEL_WARNING);
    // The words of the command stay as they are; only the placeholder becomes the link.
    std::vector<std::string> words = platform::SplitCommandLine(command);
    const std::string url = platform::ToUtf8Lenient(link);
    int placeholders = 0;
    for (std::string& word : words) {
        for (size_t at = 0; at < word.size(); ++at) {
            if (!IsPlaceholder(word, at))
                continue;
            if (++placeholders > 1) {
                LOG_WARNING_TEXT(E_INVALID_VALUE, linkLength);
                return false;
            }
            word.replace(at, 2, url);
            at += url.size() - 1;
        }
    }
    if (words.empty())
        return false;
    if (placeholders == 0)
        words.push_back(url);
    LOG_INFO(platform::FormatW(u"%d", static_cast<int>(words.size())));
    argv = std::move(words);
    return true;
}

COAuth20Dlg::COAuth20Dlg(CServiceGCal* service, HWND parent) : Dialog(parent, kOAuthCaption), service_(service)
{
    setObjectName(QStringLiteral("OAuth20Dlg"));
    using namespace platform::ui;
    auto* icon = Add(IDC_OAUTH_ICON, new IconStatic(LoadIconResource(IDI_PROGRAM, kAuthorizationIconSize)));
    auto* intro = Add(IDC_OAUTH_TEXT, MakeStatic(kOAuthIntro, true));
    auto* top = new QHBoxLayout();
    top->setSpacing(12);
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addWidget(intro, 1);

    auto* label = Add(IDC_OAUTH_CODE_LABEL, MakeStatic(u"Authorization Code:"));
    auto* edit = Add(IDC_OAUTH_CODE, MakeEdit());
    connect(edit, &QLineEdit::textEdited, this, &COAuth20Dlg::OnChangeCode);
    auto* codeRow = new QHBoxLayout();
    codeRow->addWidget(label);
    codeRow->addWidget(edit, 1);

    auto* getLink = AddButton(IDC_OAUTH_GET_LINK, MakeButton(u"Get Authorization Link"));
    auto* ok = AddButton(IDOK, MakeButton(u"OK", true));
    auto* cancel = AddButton(IDCANCEL, MakeButton(u"Cancel"));
    auto* buttons = new QHBoxLayout();
    buttons->addWidget(getLink);
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 12);
    layout->setSpacing(12);
    layout->addLayout(top);
    layout->addLayout(codeRow);
    layout->addLayout(buttons);
    setFixedWidth(460);
}

COAuth20Dlg::~COAuth20Dlg() { StopRedirectServer(); }

int COAuth20Dlg::DoModal()
{
    const int result = RunModal();
    return result == IDOK ? IDOK : IDCANCEL;
}

bool COAuth20Dlg::OnInitDialog()
{
    ApplyRtlLayout(this);
    QPixmap large, small;
    LoadDialogIcons(IDI_PROGRAM, large, small);
    SetDialogIcons(this, large, small);
    ended_.Reset();
    EnableItem(IDOK, false);
    StartRedirectServer();
    return true;
}

void COAuth20Dlg::showEvent(QShowEvent* event)
{
    Dialog::showEvent(event);
    if (!firstShow_)
        return;
    firstShow_ = false;
    if (!isActiveWindow())
        platform::ui::BringToForeground(Handle());
    // The link is opened once the dialog is on screen (the WM_APP of the dialog).
    QPointer<COAuth20Dlg> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            // Nothing is opened for a dialog that has ended meanwhile.
            if (self && self->isVisible())
                self->OpenAuthorizationLink();
        },
        Qt::QueuedConnection);
}

void COAuth20Dlg::StartRedirectServer()
{
    if (server_.IsRunning())
        return;
    if (!service_ || !server_.Start(firstPort_, lastPort_))
        return;
    authLink_ = service_->BuildAuthorizationUrl() + u"&redirect_uri=" + platform::ToUtf16Lenient(server_.RedirectUri());
    server_.SetExpectedState(service_->GetAuthorizationState());
}

void COAuth20Dlg::StopRedirectServer()
{
    // The server stops first; its event lives on with the dialog, so a wait in
    // progress is ended by the flag and never meets a closed object.
    server_.Stop();
    ended_.Set();
}

void COAuth20Dlg::OpenAuthorizationLink()
{
    using platform::ui::MessageBoxRequest;
    SetItemText(IDC_OAUTH_CODE, u"");
    if (authLink_.empty()) {
        platform::GetClock().SleepMs(kBoxDelayMs);
        LOG_ERROR(E_INVALID_VALUE);
        ShowStopErrorCode(E_INVALID_VALUE, Handle());
        OnCancel();
        return;
    }
    if (ReadSetting(settings::GAL, SettingsReader::Interface) != 0) {
        LOG_LINE(u"GAL", LOG_LEVEL_WARNING);
        platform::GetClock().SleepMs(kBoxDelayMs);
        ShowMessageOfferLogs(kOAuthPressLinkButton, Handle(), FALSE);
        return;
    }
    EnableItem(IDC_OAUTH_GET_LINK, false);
    ShowItem(IDC_OAUTH_GET_LINK, false);
    std::vector<std::string> argv;
    bool started = OpenLinkInDefaultBrowser(authLink_, argv);
    if (!started) {
        LOG_LINE(u"no browser", LOG_LEVEL_WARNING);
    } else if (!platform::LaunchDetached(argv)) {
        LOG_ERROR_TEXT(E_INVALID_VALUE, platform::ToUtf16Lenient(argv.front()));
        started = false;
    }
    if (!started) {
        ShowItem(IDC_OAUTH_GET_LINK, true);
        EnableItem(IDC_OAUTH_GET_LINK, true);
        platform::GetClock().SleepMs(kBoxDelayMs);
        ShowMessageOfferLogs(kOAuthNoBrowser, Handle(), FALSE);
        return;
    }
    platform::WaitObject* objects[] = {&server_.CodeEvent(), &ended_};
    const DWORD wait = WaitWithMessages(2, objects, 0, platform::kWaitInfinite, kWakeMask);
    if (wait == 1)
        return;  // the dialog has ended meanwhile
    if (wait != 0) {
        LOG_ERROR_TEXT(E_INVALID_VALUE, platform::FormatW(u"%#010x", static_cast<unsigned>(wait)));
        return;
    }
    server_.CodeEvent().Reset();
    const std::u16string code = platform::ToUtf16Lenient(server_.GetCode());
    LOG_INFO(platform::FormatW(u"%d", static_cast<int>(code.size())));
    SetItemText(IDC_OAUTH_CODE, code);
    EnableItem(IDOK, true);
    repaint();
    if (code.empty()) {
        LOG_LINE(u"0", LOG_LEVEL_WARNING);
        ShowMessageOfferLogs(kOAuthAccessDenied, Handle(), FALSE);
        OnCancel();
        return;
    }
    OnOK();
}

void COAuth20Dlg::OnOK()
{
    platform::ui::ScopedWaitCursor wait;
    const std::u16string text = Trimmed(GetItemText(IDC_OAUTH_CODE));
    if (text.empty()) {
        platform::ui::Beep(MB_ICONEXCLAMATION);
        LOG_LINE(u"0", LOG_LEVEL_WARNING);
        return;
    }
    const std::string code = platform::ToUtf8Lenient(text);
    // The code is a secret: only its length is logged.
    if (!IsValidAuthorizationCode(code) || !ExchangeCode(code)) {
        LOG_LINE(platform::FormatW(u"%d", static_cast<int>(text.size())), LOG_LEVEL_WARNING);
        ShowMessageOfferLogs(kOAuthInvalidCode, Handle(), FALSE);
        return;
    }
    StopRedirectServer();
    EndDialog(IDOK);
}

bool COAuth20Dlg::ExchangeCode(const std::string& code)
{
    if (code.empty() || !service_)
        return false;
    if (FAILED(service_->ExchangeAuthorizationCode(code, server_.RedirectUri())))
        return false;
    LOG_INFO(u"Get Access OK");
    return true;
}

void COAuth20Dlg::OnCancel()
{
    LOG_LINE(u"Cancel", LOG_LEVEL_WARNING);
    StopRedirectServer();
    EndDialog(IDCANCEL);
}

void COAuth20Dlg::OnCommand(int id)
{
    if (id == IDC_OAUTH_GET_LINK)
        OnGetAuthorizationLink();
}

void COAuth20Dlg::OnGetAuthorizationLink()
{
    // The link is copied in every mode, also when it is empty.
    if (!platform::ui::SetClipboardText(authLink_))
        return;
    ShowInfoMessage(kOAuthLinkCopied, Handle());
}

void COAuth20Dlg::OnChangeCode(const QString& text)
{
    // textEdited reports the user's changes only, not the code the dialog puts in.
    if (text.isEmpty())
        Item(IDC_OAUTH_CODE)->setFocus();
    EnableItem(IDOK, !text.isEmpty());
}

// The meta-object code stays with its class, so that a program links only what it uses.
#include "moc_OAuth20Dlg.cpp"
