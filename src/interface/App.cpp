#include "interface/App.h"

#include "calendar/PasswordPrompt.h"
#include "framework/FileLocations.h"
#include "framework/ProductConstants.h"
#include "framework/ResultCodes.h"
#include "framework/SettingsKeys.h"
#include "framework/SupportRegistry.h"
#include "framework/SupportUtilities.h"
#include "framework/SyncReport.h"
#include "framework/TextConversions.h"
#include "google/LibicalSupport.h"
#include "google/ServiceGCal.h"
#include "interface/DialogHelpers.h"
#include "interface/InterfaceUi.h"
#include "interface/Messages.h"
#include "platform/Clock.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/ThreadId.h"
#include "platform/ui/MessageBox.h"
#include "support/JobRunner.h"
#include "support/PrepareLogs.h"
#include "support/SendEmail.h"
#include "support/ShellHelpers.h"
#include "support/SupportReporter.h"

namespace {

CApp* g_app = nullptr;

constexpr const char16_t* kHelpFileName = u"qmtr.chm";
constexpr HRESULT kSheetFailed = 0xE;  // the plain code of a modal run that failed
constexpr uint32_t kOpenFolderPauseMs = 3000;
constexpr DWORD kMailWaitMs = 10000;

void SupportTrace(CLogMan& log, int number)
{
    if (log.IsOpen())
        CLogMan::LogMessage(&log, platform::FormatW(u"%d", number), LOG_LEVEL_INFO, __FILE__, __LINE__);
}

// The support tools report into the application log and through this library's boxes.
class CAppSupportReporter final : public ISupportReporter {
public:
    CLogMan* GetLog() override { return GetAppLogMan(); }
    HWND GetOwnerPopup() override { return ::GetOwnerPopup(); }
    int ShowErrorCode(HRESULT code, HWND owner) override { return ::ShowErrorCode(code, owner); }
    int ShowWarning(const std::u16string& text, HWND owner) override
    {
        return ShowMessageOfferLogs(text, owner, FALSE);
    }
    int ShowInformation(const std::u16string& text, HWND owner) override { return ShowInfoMessage(text, owner); }
};
CAppSupportReporter g_supportReporter;

}  // namespace

CApp* GetApp() { return g_app; }

CLogMan* GetAppLogMan() { return g_app ? &g_app->GetLog() : nullptr; }

CLogMan* LookupThreadLog() { return GetThreadLog(); }

bool IsAppLogOpen()
{
    CLogMan* log = GetAppLogMan();
    return log && log->IsOpen();
}

CApp::CApp() : logScope_(CGlobalThreadMap::SetCurrentThreadLog(&log_))
{
    g_app = this;
    SetSupportReporter(&g_supportReporter);
}

CApp::~CApp()
{
    // A mail still being handed on ends before the log it writes to.
    mailThread_.reset();
    logScope_.Release();
    if (g_app == this) {
        g_app = nullptr;
        SetSupportReporter(nullptr);
    }
}

BOOL CApp::InitInstance()
{
    SetAppRegistryKey(GetProductString(PS_MAKER_NAME));
    UpdateStampValue();
    InitRightToLeft(options_);
    LoadLibical();
    ReadLibicalOption();
    SetDataFilePasswordPrompt(&RunDataFilePasswordDialog);
    messages_ = std::make_unique<platform::ui::ThreadMessageRegistration>(
        [this](UINT message, uintptr_t wParam, intptr_t lParam) {
            if (message == WM_APP)
                OnThreadAppMessage(wParam, lParam);
        });
    return TRUE;
}

int CApp::ExitInstance()
{
    messages_.reset();
    SetDataFilePasswordPrompt(nullptr);
    UnloadLibical();
    return 0;
}

void CApp::ShowHelp(int context, UINT)
{
    if (context == kHelpContextSupportWlr || context == kHelpContextSupportTsv) {
        const DWORD version = GetModuleVersion(nullptr);
        const std::string versionText = PercentEncode(CStringToAnsi(platform::FormatW(
            u"%d.%d.%d.%d", version >> 24, (version >> 16) & 0xFF, (version >> 8) & 0xFF, version & 0xFF)));
        const char16_t* path = context == kHelpContextSupportWlr ? u"/t/support-wlr?product=%s&version=%s"
                                                                 : u"/t/support-tsv?product=%s&version=%s";
        const WString url = platform::ToUtf16Lenient(GetGoogleEndpoints().productSiteUrl) +
                            platform::FormatW(path, GetProductString(PS_PRODUCT_CODE), versionText);
        if (!ShellOpen(url, FALSE, nullptr)) {
            const WString text = u"Unable to open the default browser.";
            CLogMan::LogError(GetAppLogMan(), ERROR_FILE_NOT_FOUND, text, u"", LOG_LEVEL_ERROR, __FILE__, __LINE__);
            DoMessageBox(platform::ui::GetMainWindow(), text, MB_ICONEXCLAMATION, 0);
            return;
        }
        CLogMan::LogMessage(GetAppLogMan(), u"Online help", LOG_LEVEL_INFO, __FILE__, __LINE__);
        return;
    }
    const std::string module = platform::GetOwnModulePath();
    if (module.find('/') == std::string::npos)
        return;
    WString file = platform::ToUtf16Lenient(module.substr(0, module.rfind('/') + 1)) + kHelpFileName;
    // Without the help file the user gets the online help instead of an error.
    if (!FileExists(file)) {
        ShowHelp(kHelpContextSupportWlr, 0);
        return;
    }
    OpenWithAssociation(file, FALSE);
}

HRESULT CApp::ShowSettingsSheet(HWND owner, DWORD hostVersion, CDbManager* db, CItemTypeMan* itemTypes)
{
    WriteLogBanner(u"settings", GetInterfaceDllPath(), hostVersion, GetComponentVersions());
    const WString caption = WString(GetProductString(PS_PRODUCT_NAME)) + u" Settings";
    const int result = RunSettingsSheet(owner, db, itemTypes, caption);
    if (result == -1 || result == IDABORT) {
        LOG_ERROR(kSheetFailed);
        ShowStopErrorCode(kSheetFailed, owner);
        return kSheetFailed;
    }
    if (result == IDCANCEL) {
        if (IsAppLogOpen())
            CLogMan::LogMessage(&log_, u"CANCEL", LOG_LEVEL_INFO, __FILE__, __LINE__);
        return E_BAD_ARGUMENTS;
    }
    return S_OK;
}

void CApp::SendLogsToSupport(HWND owner, int kind, int mode, int settings, int dump, int openFolder, int,
                             const char16_t* dumpPath, const char16_t* text1, const char16_t* text2)
{
    {
        std::lock_guard guard(lock_);
        supportRequests_.push_back(SupportRequest{owner, kind, mode, settings, dump, openFolder,
                                                  dumpPath ? dumpPath : u"", text1 ? text1 : u"", text2 ? text2 : u""});
    }
    CPrepareLogsData data;
    data.Init(mode, settings, dump, dumpPath);
    SupportTrace(log_, 0);
    const HRESULT hr = RunJobWithProgressDlg(owner, u"Preparing logs...", &CPrepareLogsData::Run, &data, 'E', 1, 1);
    SupportTrace(log_, 1);
    if (FAILED(hr))
        LOG_ERROR(hr);
    const std::vector<WString> attachments{data.GetPackagePath()};
    {
        std::lock_guard guard(lock_);
        supportRequests_.back().packagePath = data.GetPackagePath();
    }
    if (openFolder && !data.GetPackagePath().empty()) {
        WString folder, name;
        SplitFolderAndName(data.GetPackagePath(), folder, name);
        ShellOpenLogged(folder);
        platform::GetClock().SleepMs(kOpenFolderPauseMs);
    }
    CThreadSendEmail& mail = GetMailThread();
    mail.Init(nullptr, platform::GetCurrentThreadId(), kind, &attachments, text1, text2);
    SupportTrace(log_, 10);
    if (mail.RunOnce()) {
        platform::ui::ScopedWaitCursor cursor;
        mail.Wait(kMailWaitMs);
    }
    SupportTrace(log_, 11);
}

CThreadSendEmail& CApp::GetMailThread()
{
    std::lock_guard guard(lock_);
    if (!mailThread_)
        mailThread_ = std::make_unique<CThreadSendEmail>();
    return *mailThread_;
}

std::vector<CApp::SupportRequest> CApp::GetSupportRequests() const
{
    std::lock_guard guard(lock_);
    return supportRequests_;
}

int CApp::DoMessageBox(HWND owner, const std::u16string& text, UINT style, UINT helpContext)
{
    platform::ui::EnableModelessWindows(false);
    const UINT previousContext = helpContext_;
    if (helpContext)
        helpContext_ = helpContext;
    const int answer = platform::ui::ShowMessageBox(owner, text, GetProductString(PS_PRODUCT_NAME), style);
    helpContext_ = previousContext;
    platform::ui::EnableModelessWindows(true);
    return answer;
}

void CApp::OnThreadAppMessage(uintptr_t wParam, intptr_t lParam)
{
    if (IsAppLogOpen())
        CLogMan::LogMessage(
            &log_,
            FormatHexForLog(static_cast<uint32_t>(wParam)) + u" " + FormatHexForLog(static_cast<uint32_t>(lParam)),
            LOG_LEVEL_ERROR, __FILE__, __LINE__);
    if (wParam != kAppMessageMailFinished)
        return;
    const std::u16string text = GetMailThread().GetPendingText();
    platform::ui::ShowMessageBox(GetOwnerPopup(), text, GetProductString(PS_PRODUCT_NAME),
                                 MB_ICONINFORMATION | MB_SETFOREGROUND | MB_TOPMOST);
}

void CApp::SetPendingMailText(const std::u16string& text) { GetMailThread().SetPendingText(text); }
