#include "interface/Messages.h"

#include "framework/FileLocations.h"
#include "framework/LogMan.h"
#include "framework/ProductConstants.h"
#include "framework/ResultCodes.h"
#include "framework/UserMessages.h"
#include "interface/App.h"
#include "platform/Format.h"
#include "platform/ui/MessageBox.h"

namespace {

std::u16string Caption() { return GetProductString(PS_PRODUCT_NAME); }

HWND OwnerOrPopup(HWND owner) { return owner ? owner : GetOwnerPopup(); }

int ShowWithOffer(const std::u16string& text, HWND owner, BOOL offer, UINT style)
{
    return platform::ui::ShowMessageBox(OwnerOrPopup(owner), offer ? text + kOfferLogsSuffix : text, Caption(),
                                        offer ? (style | MB_YESNO) : style);
}

void StartSupportPackage(HWND owner)
{
    if (CApp* app = GetApp())
        app->SendLogsToSupport(OwnerOrPopup(owner), 2, 1, 1, 0, 1, 0, nullptr, nullptr, nullptr);
}

void LogReportLine(const std::u16string& text)
{
    CLogMan* log = GetAppLogMan();
    if (log && log->IsOpen())
        CLogMan::LogMessage(log, text, LOG_LEVEL_INFO, __FILE__, __LINE__);
}

std::u16string CrLfToLf(std::u16string text)
{
    for (size_t at = text.find(u"\r\n"); at != std::u16string::npos; at = text.find(u"\r\n", at))
        text.erase(at, 1);
    return text;
}

}  // namespace

HWND GetOwnerPopup()
{
    HWND main = platform::ui::GetMainWindow();
    return main ? platform::ui::GetLastActivePopup(main) : nullptr;
}

int ShowMessageBox(HWND owner, const std::u16string& text, const std::u16string& caption, UINT style)
{
    return platform::ui::ShowMessageBox(owner, text, caption, style);
}

int ShowInfoMessage(const std::u16string& text, HWND owner)
{
    return platform::ui::ShowMessageBox(OwnerOrPopup(owner), text, Caption(), MB_ICONINFORMATION);
}

int ShowQuestionMessage(const std::u16string& text, HWND owner)
{
    return platform::ui::ShowMessageBox(OwnerOrPopup(owner), text, Caption(), MB_YESNO | MB_ICONQUESTION);
}

int ShowMessageOfferLogs(const std::u16string& text, HWND owner, BOOL offer)
{
    return ShowWithOffer(text, owner, offer, MB_ICONEXCLAMATION);
}

int ShowStopMessageOfferLogs(const std::u16string& text, HWND owner, BOOL offer)
{
    return ShowWithOffer(text, owner, offer, MB_TOPMOST | MB_ICONSTOP);
}

int ShowErrorText(const std::u16string& text, HWND owner, BOOL offer)
{
    const int answer = ShowMessageOfferLogs(text, owner, offer);
    if (answer == IDYES)
        StartSupportPackage(owner);
    return answer;
}

int ShowStopErrorText(const std::u16string& text, HWND owner, BOOL offer)
{
    const int answer = ShowStopMessageOfferLogs(text, owner, offer);
    if (answer == IDYES)
        StartSupportPackage(owner);
    return answer;
}

int ShowErrorCode(HRESULT code, HWND owner)
{
    CString text;
    GetErrorMessageText(code, text, TRUE);
    return text.empty() ? 0 : ShowErrorText(text, owner, FALSE);
}

int ShowStopErrorCode(HRESULT code, HWND owner)
{
    CString text;
    GetErrorMessageText(code, text, TRUE);
    return text.empty() ? 0 : ShowStopErrorText(text, owner, FALSE);
}

int ShowStopMessageId(unsigned id, HWND owner)
{
    return platform::ui::ShowMessageBox(OwnerOrPopup(owner), LoadResourceString(id), Caption(),
                                        MB_TOPMOST | MB_ICONSTOP);
}

int ShowInfoMessageId(unsigned id, HWND owner) { return ShowInfoMessage(LoadResourceString(id), owner); }

int ShowQuestionMessageId(unsigned id, HWND owner) { return ShowQuestionMessage(LoadResourceString(id), owner); }

int ShowExclamationMessageId(unsigned id, HWND owner)
{
    return platform::ui::ShowMessageBox(OwnerOrPopup(owner), LoadResourceString(id), Caption(), MB_ICONEXCLAMATION);
}

CString GetErrorMessageText(HRESULT code, CString& text, BOOL withFallback)
{
    const bool unknown = IsUnknownOwnResultCode(code);
    GetUserMessageForCode(code, text, withFallback);
    if (unknown)
        platform::ui::Beep(MB_ICONHAND);
    return text;
}

void ReportSyncError(HRESULT code, HWND owner, BOOL kind, BOOL quiet)
{
    const uint32_t u = static_cast<uint32_t>(code);
    if (code == 0 || code == 1 || (u >= 0x80040500u && u <= 0x80040509u))
        return;
    CString text;
    GetErrorMessageText(code, text, !quiet);
    BuildSyncErrorReport(code, FALSE);
    if (quiet)
        return;
    if (code == E_LOG_NOT_OPENED)
        text = platform::FormatW(u"Unable to open log file:\n\n%s", GetLogFilePath(0));
    std::u16string message = kind ? std::u16string(u"There is a problem with synchronization.\n\n")
                                  : std::u16string(LoadResourceString(kStringRequestFailed)) + u"\n\n";
    message += text;
    platform::ui::ShowMessageBox(owner, message, Caption(), MB_TOPMOST | MB_ICONEXCLAMATION | MB_OK);
}

void BuildSyncErrorReport(HRESULT code, BOOL)
{
    if (!IsAppLogOpen())
        return;
    CString text;
    GetErrorMessageText(code, text, FALSE);
    LogReportLine(CrLfToLf(text));
    LogReportLine(u" ");
    LogReportLine(platform::FormatW(u"Synchronization failed [%#010x]", code));
    if (code == E_DATA_FILE_OTHER_VERSION) {
        LogReportLine(u" ");
        LogReportLine(
            platform::FormatW(u"   -- Unable to work with calendar data file created by another version of "
                              u"Veltrane.\r\n      Update %s or contact support at %s",
                              GetProductString(PS_PRODUCT_NAME), GetProductString(PS_SUPPORT_ADDRESS)));
    } else if (!IsUserActionResult(code)) {
        LogReportLine(std::u16string(LoadResourceString(kStringSendCopy)) + GetProductString(PS_SUPPORT_ADDRESS));
    }
}
