#pragma once

// The interface library's application object: its options, its log, its help
// entry, the thread message that finishes a support mail, and the sequence
// that hands the logs to support. One instance lives from the library's load
// to its unload (LibraryEntry.cpp); tests make their own.

#include "framework/GlobalThreadMap.h"
#include "framework/LogMan.h"
#include "framework/WindowsHelpers.h"
#include "platform/Text.h"
#include "platform/ui/Kit.h"

#include <memory>
#include <mutex>
#include <vector>

class CDbManager;
class CItemTypeMan;
class CThreadSendEmail;

// The thread message of the application.
inline constexpr UINT WM_APP = platform::ui::kThreadMessageApp;

// Help contexts of the online support pages.
inline constexpr int kHelpContextSupportWlr = -10;
inline constexpr int kHelpContextSupportTsv = -11;

class CApp {
public:
    CApp();
    virtual ~CApp();
    CApp(const CApp&) = delete;
    CApp& operator=(const CApp&) = delete;

    virtual BOOL InitInstance();
    virtual int ExitInstance();
    // The help entry: contexts -10 and -11 open an online support page, any
    // other context the help file beside the library.
    virtual void ShowHelp(int context, UINT command);
    void WinHelp(int context, UINT command) { ShowHelp(context, command); }

    // The settings sheet: 0 after OK, E_BAD_ARGUMENTS after Cancel, 0xE when it cannot run.
    HRESULT ShowSettingsSheet(HWND owner, DWORD hostVersion, CDbManager* db, CItemTypeMan* itemTypes);

    // Packs the logs under the progress window and hands the package to the
    // support mail; each request is also recorded (test hosts read them).
    struct SupportRequest {
        HWND owner;
        int kind, mode, settings, dump, openFolder;
        std::u16string dumpPath, text1, text2;
        std::u16string packagePath = {};  // the package made, once made
    };
    void SendLogsToSupport(HWND owner, int kind, int mode, int settings, int dump, int openFolder, int ignored,
                           const char16_t* dumpPath, const char16_t* text1, const char16_t* text2);
    std::vector<SupportRequest> GetSupportRequests() const;

    // A box captioned with the product name while the modeless windows are disabled.
    int DoMessageBox(HWND owner, const std::u16string& text, UINT style, UINT helpContext);

    // The thread message WM_APP of the application's thread.
    void OnThreadAppMessage(uintptr_t wParam, intptr_t lParam);
    // The support-mail thread, made at the first use.
    CThreadSendEmail& GetMailThread();
    // The text the support mail leaves for the user before it posts its message.
    void SetPendingMailText(const std::u16string& text);

    CLogMan& GetLog() { return log_; }
    CGlobalOptionsData& GetOptions() { return options_; }
    UINT GetHelpContext() const { return helpContext_; }

private:
    CGlobalOptionsData options_;
    CLogMan log_;
    CThreadLogScope logScope_;  // the log of the constructing thread, until destruction
    std::unique_ptr<platform::ui::ThreadMessageRegistration> messages_;
    mutable std::mutex lock_;
    std::unique_ptr<CThreadSendEmail> mailThread_;
    std::vector<SupportRequest> supportRequests_;
    UINT helpContext_ = 0;
};

// The library's application object; null while there is none.
CApp* GetApp();
// The library's own application object, made and initialised by the first call
// (LibraryEntry.cpp: only in the library; tests make their own CApp).
CApp& TheApp();
// The application log, or null without an application.
CLogMan* GetAppLogMan();
// The log registered for the calling thread, or null.
CLogMan* LookupThreadLog();
// True while the application log has its file open.
bool IsAppLogOpen();
