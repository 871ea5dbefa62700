#pragma once

// The support mail: puts a mail to the support address in front of the user
// with the package attached. Three ways, in this order: a Simple MAPI mail
// library (SimpleMapi.h) when the default mail client is Outlook or none is
// registered; a mailto link when a mail client is registered; otherwise the
// product's support page. When the user has to attach the file by hand, the
// file's folder opens and a text tells the user what to do.
//
// The job runs on its own thread. Everything it shows (the pending text, a
// link that cannot be opened) is shown by the UI thread, through the
// application's WM_APP message or a call queued to the UI thread, so it
// reaches the user after the export that started the mail has returned too.

#include "platform/Text.h"
#include "platform/Waits.h"
#include "platform/WinTypes.h"
#include "platform/ui/Kit.h"
#include "support/ThreadBase.h"

#include <memory>
#include <mutex>
#include <vector>

// The word of the owner thread's application message (WM_APP) that tells it
// the mail has been handed on.
inline constexpr uintptr_t kAppMessageMailFinished = 9;

// Mail kinds.
inline constexpr int kMailSupport = 0;
inline constexpr int kMailFeedback = 1;
inline constexpr int kMailBugReport = 2;
inline constexpr int kMailBugReportDescribed = 3;

// One attachment for the mail library: full path and the name to show.
struct tagEMailAttachmentA {
    std::string path;
    std::string name;
};
struct tagEMailAttachmentW {
    WString path;
    WString name;
};

class CThreadSendEmail : public CThreadBase {
public:
    CThreadSendEmail();
    ~CThreadSendEmail() override;

    // Fills the next mail (a given list replaces the stored one) and makes the
    // thread's handles, the done event among them, before any thread runs.
    void Init(HWND mapiParent, uint32_t ownerThreadId, int kind, const std::vector<WString>* attachments,
              const char16_t* subject, const char16_t* extraText);
    // Waits until the job has handed the mail on, the thread ended, or the
    // time-out passed.
    void Wait(DWORD timeoutMs);
    // The job; always 0.
    HRESULT DoWork() override;

    // The text the job left for the user.
    WString GetPendingText() const;
    void SetPendingText(const WString& text);

private:
    void SignalDone();
    // Opens the link; a failure is shown by the UI thread.
    void OpenLink(const WString& link);
    // Shows the pending text from the UI thread.
    void ReportPendingText();

    std::unique_ptr<platform::Event> done_;
    bool waiting_ = false;
    HWND mapiParent_ = nullptr;
    uint32_t ownerThreadId_ = 0;
    int kind_ = 0;
    std::vector<WString> attachments_;
    WString subject_;
    WString extraText_;
    mutable std::mutex lock_;
    WString pendingText_;
};

// Non-zero when Simple MAPI may be used: the "MAPI" value of "Common" (default 1).
int IsMapiUsable();
// Hands the message to the mail library: its result (0 sent, 1 cancelled by
// the user, 26 no library or entry), or -1 for an empty address.
int SendMailMapiA(HWND parent, const std::string& address, const std::string& name, const std::string& subject,
                  const std::string& body, const std::vector<tagEMailAttachmentA>& attachments);
int SendMailMapiW(HWND parent, const WString& address, const WString& name, const WString& subject, const WString& body,
                  const std::vector<tagEMailAttachmentW>& attachments);

// The mailto link: subject and body percent-encoded, line breaks as CR LF.
WString BuildMailtoLink(const WString& address, const WString& subject, const WString& body);
// The product's support page with the version, installation stamp and system version.
WString BuildSupportPageLink();
