/*
 * Hands a support mail to the user's mail system on a worker thread. DoWork chooses between a
 * simple-MAPI library placed beside the plug-in and a link: a mailto link when a default mail
 * client exists, otherwise the product support page. It builds subject and body text naming the
 * attached files and sets done_ so that a caller blocked in Wait can go on. Init must come before
 * the thread starts; pendingText_, guarded by lock_, carries the instructions for manual attaching
 * to the UI through ReportPendingText.
 */
#include "support/SendEmail.h"

#include "framework/FileLocations.h"
#include "framework/ProductConstants.h"
#include "framework/SupportRegistry.h"
#include "framework/SupportUtilities.h"
#include "framework/TextConversions.h"
#include "framework/WindowsHelpers.h"
#include "google/ServiceGCal.h"
#include "platform/Clock.h"
#include "platform/DynamicLibrary.h"
#include "platform/Launcher.h"
#include "platform/OsRecord.h"
#include "platform/SystemError.h"
#include "platform/ui/MessageBox.h"
#include "support/ShellHelpers.h"
#include "support/SimpleMapi.h"
#include "support/SupportLog.h"

namespace {

// How long the job thread sleeps after opening a link for a described bug report with no files
// attached.
constexpr uint32_t kDescribeWaitMs = 5000;
constexpr const char* kMailHelper = "xdg-email";
constexpr UINT kPendingTextStyle = MB_ICONINFORMATION | MB_SETFOREGROUND | MB_TOPMOST;

// Both bug-report kinds share one subject; any unknown kind gets the query subject.
const char16_t* SubjectText(int kind)
{
    switch (kind) {
    case kMailSupport: return GetProductString(PS_SUBJECT_SUPPORT);
    case kMailFeedback: return GetProductString(PS_SUBJECT_FEEDBACK);
    case kMailBugReport:
    case kMailBugReportDescribed: return GetProductString(PS_SUBJECT_BUG);
    default: return GetProductString(PS_SUBJECT_QUERY);
    }
}

// One name a line when several files are attached.
WString JoinNames(const std::vector<WString>& names)
{
    WString joined;
    for (const WString& name : names)
        joined += (joined.empty() ? u"" : u"\n") + name;
    return joined;
}

// ASCII letters only; other characters pass unchanged. Used for the file names handed to the mail
// library.
WString Upper(const WString& text)
{
    WString out = text;
    for (char16_t& c : out) {
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - u'a' + u'A');
    }
    return out;
}

// The UTF-8 bytes of a mailto field, line breaks as CR LF, everything but
// letters and digits percent-encoded.
std::string EncodeMailtoField(const WString& text)
{
    WString crlf;
    for (char16_t c : text) {
        if (c == u'\n')
            crlf += u"\r\n";
        else if (c != u'\r')
            crlf += c;
    }
    return PercentEncode(platform::ToUtf8Lenient(crlf));
}

// An empty name becomes file<number>, where the caller passes the 1-based position among the files
// added so far.
template <class Char>
std::basic_string<Char> FileLabel(const std::basic_string<Char>& name, size_t number)
{
    if (!name.empty())
        return name;
    const std::string label = "file" + std::to_string(number);
    return std::basic_string<Char>(label.begin(), label.end());
}

template <class Char, class Fn, class Attachment>
int SendMailMapi(HWND parent, const char* entryName, const std::basic_string<Char>& address,
                 const std::basic_string<Char>& name, const std::basic_string<Char>& subject,
                 const std::basic_string<Char>& body, const std::vector<Attachment>& attachments)
{
    // A missing address fails with -1 before the library is loaded, a value apart from the MAPI
    // codes.
    if (address.empty()) {
        SUPPORT_TRACE(0, LOG_LEVEL_ERROR);
        return -1;
    }
    // Linux has no system mail library: only one placed beside the plug-in is used.
    const std::string path = platform::ToUtf8Lenient(GetInstallFolderTrimmed()) + "/" + kMapiLibraryName;
    platform::DynamicLibrary library;
    if (library.Open(path) != ERROR_SUCCESS) {
        SUPPORT_TRACE(MAPI_E_NOT_SUPPORTED, LOG_LEVEL_INFO);
        return static_cast<int>(MAPI_E_NOT_SUPPORTED);
    }
    // The caller pairs Fn with the matching entry name, narrow or wide.
    auto send = reinterpret_cast<Fn>(library.Symbol(entryName));
    if (!send) {
        SUPPORT_TRACE(MAPI_E_NOT_SUPPORTED, LOG_LEVEL_INFO);
        return static_cast<int>(MAPI_E_NOT_SUPPORTED);
    }

    // labels is reserved to the attachment count and never grows past it, so the c_str pointers
    // stored in files stay valid until the send returns.
    std::vector<std::basic_string<Char>> labels;
    std::vector<MapiFile<Char>> files;
    labels.reserve(attachments.size());
    // Entries with an empty path are skipped and numbering follows the files kept: for [empty,
    // unnamed x] the label of x is file1.
    for (const auto& attachment : attachments) {
        if (attachment.path.empty())
            continue;
        labels.push_back(FileLabel(attachment.name, files.size() + 1));
        MapiFile<Char> file;
        file.position = kMapiNoPosition;
        file.path = attachment.path.c_str();
        file.fileName = labels.back().c_str();
        files.push_back(file);
    }
    // recipient and message live on this stack frame and only need to last for the send call.
    MapiRecipient<Char> recipient;
    recipient.recipientClass = MAPI_TO;
    recipient.name = name.empty() ? nullptr : name.c_str();
    recipient.address = address.c_str();
    MapiMessageOf<Char> message;
    message.subject = subject.empty() ? nullptr : subject.c_str();
    message.noteText = body.empty() ? nullptr : body.c_str();
    message.recipientCount = 1;
    message.recipients = &recipient;
    if (!files.empty()) {
        message.fileCount = static_cast<uint32_t>(files.size());
        message.files = files.data();
    }

    // An exception from the library counts as MAPI_E_FAILURE; a user abort is not logged as an
    // error; the raw MAPI code is returned.
    uint32_t result = MAPI_E_FAILURE;
    try {
        result = send(0, reinterpret_cast<uintptr_t>(parent), &message, MAPI_LOGON_UI | MAPI_DIALOG, 0);
    } catch (...) {
        SUPPORT_ERROR(E_UNEXPECTED, u"");
        result = MAPI_E_FAILURE;
    }
    if (result != SUCCESS_SUCCESS && result != MAPI_USER_ABORT)
        SUPPORT_ERROR(result, u"");
    return static_cast<int>(result);
}

}  // namespace

int IsMapiUsable()
{
    // Read with default 1; 0 turns the library off, and any other value is returned as it is.
    const int setting =
        static_cast<int>(GetProfileInt(GetProductString(PS_COMMON_KEY), GetProductString(PS_MAPI_VALUE), 1));
    if (setting == 0) {
        SUPPORT_TRACE(0, LOG_LEVEL_WARNING);
        return 0;
    }
    // A 64-bit process never runs under WOW64, so no 32-bit mail library needs to be matched.
    return setting;
}

int SendMailMapiA(HWND parent, const std::string& address, const std::string& name, const std::string& subject,
                  const std::string& body, const std::vector<tagEMailAttachmentA>& attachments)
{
    return SendMailMapi<char, MapiSendMailFn>(parent, kMapiSendMailName, address, name, subject, body, attachments);
}

int SendMailMapiW(HWND parent, const WString& address, const WString& name, const WString& subject, const WString& body,
                  const std::vector<tagEMailAttachmentW>& attachments)
{
    return SendMailMapi<char16_t, MapiSendMailWFn>(parent, kMapiSendMailWName, address, name, subject, body,
                                                   attachments);
}

// The subject is always present, even when empty; the body part is added only for a non-empty
// body.
WString BuildMailtoLink(const WString& address, const WString& subject, const WString& body)
{
    WString link = WString(GetProductString(PS_MAIL_SCHEME)) + address + u"?Subject=" +
                   platform::ToUtf16Lenient(EncodeMailtoField(subject));
    if (!body.empty())
        link += u"&body=" + platform::ToUtf16Lenient(EncodeMailtoField(body));
    return link;
}

// Builds the query path, turns every dot into %2E and appends it to the product site URL. Example:
// version 1.2.3r loses its trailing r and becomes 1%2E2%2E3, and system 10.0.19045 becomes
// os=10%2E0%2E19045; m is always 0 and pa is x64 or x86.
WString BuildSupportPageLink()
{
    // Support wants the system the user really runs, not the Windows version
    // the code is written against.
    const platform::OsRecord os = platform::GetOsRecord();
    // The rule was made for a 32-bit process, for which WOW64 means a 64-bit
    // system; a 64-bit process runs on one as well.
    const bool system64Bit = IsWow64() || os.processBits == 64;
    WString version = GetProductString(PS_VERSION_FULL);
    if (!version.empty() && version.back() == u'r')
        version.pop_back();
    WString path = platform::FormatW(u"/t/%s-support?&version=%s&ins=%s&m=%d&os=%u.%u.%u&pa=x%d",
                                     GetProductString(PS_PRODUCT_CODE), version, GetInstallStampShort(), 0,
                                     os.systemMajor, os.systemMinor, os.systemBuild, system64Bit ? 64 : 86);
    WString encoded;
    for (char16_t c : path)
        encoded += c == u'.' ? WString(u"%2E") : WString(1, c);
    return platform::ToUtf16Lenient(GetGoogleEndpoints().productSiteUrl) + encoded;
}

// No callback or context: the work comes from the DoWork override, under the thread mark E.
CThreadSendEmail::CThreadSendEmail() : CThreadBase(nullptr, nullptr, 'E', 0, 0) {}

CThreadSendEmail::~CThreadSendEmail()
{
    // The job may still signal the done event: its thread ends before the event goes.
    Stop(GetStopTimeout());
    if (std::shared_ptr<CThreadHandle> handle = GetThreadHandle())
        platform::WaitForOne(handle->ended, platform::kWaitInfinite);
}

// Called while a mail still runs, it changes nothing. A null attachments keeps the previous list.
// done_ is made once and reset on each call, so that Wait returns only on this mail's signal;
// CreateHandles prepares the thread without starting it.
void CThreadSendEmail::Init(HWND mapiParent, uint32_t ownerThreadId, int kind, const std::vector<WString>* attachments,
                            const char16_t* subject, const char16_t* extraText)
{
    // A mail still being handed on keeps what it was given.
    if (IsRunning())
        return;
    mapiParent_ = mapiParent;
    ownerThreadId_ = ownerThreadId;
    kind_ = kind;
    if (attachments)
        attachments_ = *attachments;
    subject_ = subject ? subject : u"";
    extraText_ = extraText ? extraText : u"";
    if (!done_)
        done_ = std::make_unique<platform::Event>(true, false);
    done_->Reset();
    CreateHandles();
}

void CThreadSendEmail::Wait(DWORD timeoutMs)
{
    // A second Wait while one waits, or a Wait before Init, is logged and returns at once.
    if (waiting_ || !done_) {
        SUPPORT_ERROR(ERROR_INVALID_HANDLE, u"");
        return;
    }
    const std::shared_ptr<CThreadHandle> handle = GetThreadHandle();
    if (!handle)
        return;
    waiting_ = true;
    // Returns on whichever comes first, the thread's end or done_. DoWork sets done_ before the
    // MAPI call, whose dialog may stay open, so a waiter is not held by it; a time-out is only
    // traced.
    platform::WaitObject* objects[] = {&handle->ended, done_.get()};
    if (platform::WaitForAny(objects, timeoutMs) == platform::kWaitTimeout)
        SUPPORT_TRACE(timeoutMs, LOG_LEVEL_WARNING);
    waiting_ = false;
}

void CThreadSendEmail::SignalDone()
{
    if (done_)
        done_->Set();
}

// The job thread writes the text while other threads read it, hence lock_ on both sides.
WString CThreadSendEmail::GetPendingText() const
{
    std::lock_guard guard(lock_);
    return pendingText_;
}

void CThreadSendEmail::SetPendingText(const WString& text)
{
    std::lock_guard guard(lock_);
    pendingText_ = text;
}

// mailto links go to xdg-email when it is found; a failed launch falls back to ShellOpen. When
// ShellOpen fails too, the error code is captured by value and shown on the UI thread.
void CThreadSendEmail::OpenLink(const WString& link)
{
    // The desktop's own mail helper knows the user's mail program best.
    const std::string target = platform::ToUtf8Lenient(link);
    if (target.rfind("mailto:", 0) == 0 && !platform::ResolveProgram(kMailHelper).empty()) {
        if (platform::LaunchDetached({kMailHelper, target}))
            return;
        SUPPORT_ERROR(ERROR_NO_ASSOCIATION, link);
    }
    uint32_t error = 0;
    if (ShellOpen(link, FALSE, nullptr, &error))
        return;
    platform::ui::PostToUiThread([error] {
        if (ISupportReporter* reporter = GetSupportReporter())
            reporter->ShowErrorCode(static_cast<HRESULT>(error), reporter->GetOwnerPopup());
    });
}

// A described bug report shows the text itself through the UI thread; for other kinds the owner
// thread gets kAppMessageMailFinished and the text stays readable through GetPendingText.
void CThreadSendEmail::ReportPendingText()
{
    if (kind_ == kMailBugReportDescribed) {
        // Shown at once, without waiting for the owner thread's message.
        const WString text = GetPendingText();
        platform::ui::PostToUiThread([text] {
            ISupportReporter* reporter = GetSupportReporter();
            platform::ui::ShowMessageBox(reporter ? reporter->GetOwnerPopup() : nullptr, text,
                                         GetProductString(PS_PRODUCT_NAME), kPendingTextStyle);
        });
        return;
    }
    if (!platform::ui::PostThreadMessage(ownerThreadId_, platform::ui::kThreadMessageApp, kAppMessageMailFinished, 0))
        SUPPORT_ERROR(ERROR_INVALID_HANDLE, u"");
}

HRESULT CThreadSendEmail::DoWork()
{
    // The wide MAPI call is used from Windows 8 on; earlier systems get ANSI strings through
    // WideToAnsi.
    const bool wide = IsWindowsVersionAtLeast(WINDOWS_VERSION_8);
    WString client;
    const bool hasClient = FindDefaultMailClient(client, FALSE);

    bool mapi = false;
    // MAPI is tried only when the setting is non-zero, the default client's name contains the
    // checked text or no client was found, the library setting allows it, and the process is not
    // elevated; if elevation cannot be read, MAPI stays chosen.
    if (GetProfileInt(GetProductString(PS_COMMON_KEY), GetProductString(PS_MAPI_VALUE), 1) != 0) {
        bool outlook = true;
        if (hasClient) {
            SUPPORT_MESSAGE(client, LOG_LEVEL_INFO);
            outlook = platform::AsciiLower(client).find(u"outlook") != WString::npos;
        }
        if (outlook && IsMapiUsable()) {
            mapi = true;
            int elevated = 0;
            if (const HRESULT hr = GetTokenElevation(0, &elevated); SUCCEEDED(hr)) {
                SUPPORT_TRACE(elevated, LOG_LEVEL_INFO);
                mapi = elevated == 0;
            } else {
                SUPPORT_ERROR(hr, u"");
            }
        }
    }
    SUPPORT_MESSAGE(platform::FormatW(u"%d %d %d", mapi ? 1 : 0, kind_, static_cast<int>(attachments_.size())),
                    LOG_LEVEL_INFO);

    const WString address = GetProductString(PS_SUPPORT_ADDRESS);
    // The built subject joins the subject text directly to "for ", so any space between them must
    // come from the product string.
    const WString subject = !subject_.empty()
                                ? subject_
                                : WString(SubjectText(kind_)) + u"for " + GetProductString(PS_PRODUCT_NAME) + u" " +
                                      GetProductString(PS_VERSION_SHORT);
    std::vector<WString> names;
    WString folder;
    std::vector<tagEMailAttachmentW> wideFiles;
    std::vector<tagEMailAttachmentA> narrowFiles;
    // Missing files are logged and dropped. folder ends as the folder of the last file that
    // exists, and it is the one the texts name. Names passed to MAPI are upper-cased.
    for (const WString& path : attachments_) {
        if (!FileExists(path)) {
            SUPPORT_MESSAGE(path, LOG_LEVEL_ERROR);
            continue;
        }
        WString name;
        SplitFolderAndName(path, folder, name);
        if (mapi) {
            if (wide)
                wideFiles.push_back({path, Upper(name)});
            else
                narrowFiles.push_back({WideToAnsi(path), WideToAnsi(Upper(name))});
        }
        names.push_back(name);
    }
    const WString nameText = JoinNames(names);
    const bool describe = kind_ == kMailBugReportDescribed;

    if (mapi) {
        WString body;
        if (!names.empty()) {
            body = platform::FormatW(
                u"Please *attach* the prepared file %s to the email manually, if your email client "
                u"did not do that automatically.\n\nUse File Explorer that opens to attach the "
                u"file.\nPath to the file: %s",
                nameText, folder);
            if (describe)
                body += u"\n\nPlease describe the situation causes this error.";
        }
        if (!extraText_.empty())
            body += u"\n\n" + extraText_;
        // Set before the call so that a waiter goes on while the mail dialog is open.
        SignalDone();
        const int result = wide ? SendMailMapiW(mapiParent_, address, address, subject, body, wideFiles)
                                : SendMailMapiA(mapiParent_, WideToAnsi(address), WideToAnsi(address),
                                                WideToAnsi(subject), WideToAnsi(body), narrowFiles);
        // Success or a user abort ends the job; any other code is logged and the link path below
        // is tried.
        if (result == static_cast<int>(SUCCESS_SUCCESS)) {
            SUPPORT_TRACE(0, LOG_LEVEL_INFO);
            return S_OK;
        }
        if (result == static_cast<int>(MAPI_USER_ABORT)) {
            SUPPORT_MESSAGE(u"abort", LOG_LEVEL_WARNING);
            return S_OK;
        }
        SUPPORT_ERROR(result, u"");
    }
    // Without the mail library, or after it failed: the user's mail program, else the support page.
    WString link;
    if (hasClient) {
        // In the mailto body, the extra text comes first, followed by a space, then the
        // instructions for attaching.
        WString body = extraText_.empty() ? WString() : extraText_ + u" ";
        if (!names.empty()) {
            body += platform::FormatW(
                u"Please *attach* the prepared file %s to the email manually.\nUse File "
                u"Explorer that opens to attach the file.\nPath to the file: %s",
                nameText, folder);
            if (describe)
                body += u"\n\nPlease describe the situation causes this error.";
        }
        link = BuildMailtoLink(address, subject, body);
    } else {
        SUPPORT_TRACE(0, LOG_LEVEL_WARNING);
        // With no mail client, the support page opens and no attachment text is built.
        link = BuildSupportPageLink();
    }
    OpenLink(link);
    subject_.clear();
    extraText_.clear();
    SignalDone();
    // With files to attach, their folder is opened and the instructions are stored and reported;
    // without files, a described bug report instead holds the thread for kDescribeWaitMs.
    if (!names.empty()) {
        ShellOpenLogged(folder);
        SetPendingText(
            platform::FormatW(u"Use File Explorer that opens to attach the prepared file %s to an email, "
                              u"and then send it to %s\n\nPath to the file: %s",
                              nameText, address, folder));
        ReportPendingText();
    } else if (describe) {
        platform::GetClock().SleepMs(kDescribeWaitMs);
    }
    return S_OK;
}
