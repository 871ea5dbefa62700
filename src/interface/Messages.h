#pragma once

// Every message the interface library shows: boxes captioned with the product
// name, the user message of a result code, the synchronization error report
// and the offer to prepare log files that leads into the support tools.
// Functions that take an owner use the given window, or, when it is null, the
// last active popup of the thread's main window.

#include "platform/Text.h"
#include "platform/WinTypes.h"
#include "platform/ui/Kit.h"

// The end of an error text that offers to prepare log files.
inline constexpr const char16_t* kOfferLogsSuffix = u"\n\nDo you want to prepare log files?";

// String-table texts of the family.
inline constexpr unsigned kStringUnexpectedError = 12;
inline constexpr unsigned kStringRequestFailed = 14;
inline constexpr unsigned kStringSendCopy = 24;

// The last active popup of the current thread's main window; null without one.
HWND GetOwnerPopup();

// A box with caption and style as given.
int ShowMessageBox(HWND owner, const std::u16string& text, const std::u16string& caption, UINT style);
int ShowInfoMessage(const std::u16string& text, HWND owner = nullptr);
int ShowQuestionMessage(const std::u16string& text, HWND owner = nullptr);
// The warning box; with the offer it asks Yes/No.
int ShowMessageOfferLogs(const std::u16string& text, HWND owner, BOOL offer);
// The stop box, topmost; with the offer it asks Yes/No.
int ShowStopMessageOfferLogs(const std::u16string& text, HWND owner, BOOL offer);
// As the two above; Yes starts the support package.
int ShowErrorText(const std::u16string& text, HWND owner, BOOL offer);
int ShowStopErrorText(const std::u16string& text, HWND owner, BOOL offer);
// The user message of a code (with the fallback), when it is not empty, without the offer.
int ShowErrorCode(HRESULT code, HWND owner = nullptr);
int ShowStopErrorCode(HRESULT code, HWND owner = nullptr);
// The same with a string-table text.
int ShowStopMessageId(unsigned id, HWND owner = nullptr);
int ShowInfoMessageId(unsigned id, HWND owner = nullptr);
int ShowQuestionMessageId(unsigned id, HWND owner = nullptr);
int ShowExclamationMessageId(unsigned id, HWND owner = nullptr);

// The user message of a code; an own code the table does not know is logged
// and beeps. Empties text, fills it and returns it.
CString GetErrorMessageText(HRESULT code, CString& text, BOOL withFallback);

// The box Veltrane asks for after a failed run; kind set: a synchronization,
// else a request of the settings. With quiet set only the log gets the report.
void ReportSyncError(HRESULT code, HWND owner, BOOL kind, BOOL quiet);
// The failure report of a code, into the application log while it is open.
void BuildSyncErrorReport(HRESULT code, BOOL flag);
