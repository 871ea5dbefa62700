#pragma once

// How the support tools reach the user and the log of the library that runs
// them. The support tools sit below the settings UI: the interface library
// registers its reporter with its application object, and without one the
// tools log nothing and show nothing.

#include "framework/LogMan.h"
#include "platform/Text.h"
#include "platform/WinTypes.h"
#include "platform/ui/Kit.h"

class ISupportReporter {
public:
    // The application log, or null.
    virtual CLogMan* GetLog() = 0;
    // The last active popup of the current thread's main window; null without one.
    virtual HWND GetOwnerPopup() = 0;
    // The warning box with the user message of a code (nothing for a code without one).
    virtual int ShowErrorCode(HRESULT code, HWND owner) = 0;
    // The warning box, without the offer to prepare log files.
    virtual int ShowWarning(const std::u16string& text, HWND owner) = 0;
    virtual int ShowInformation(const std::u16string& text, HWND owner) = 0;

protected:
    ~ISupportReporter() = default;
};

// From any thread; null clears. The reporter must outlive its registration.
void SetSupportReporter(ISupportReporter* reporter);
ISupportReporter* GetSupportReporter();

// The registered reporter's log, or null.
CLogMan* GetSupportLog();
// True while that log has its file open.
bool IsSupportLogOpen();
