#include "framework/UserMessages.h"

#include "framework/LogMan.h"
#include "framework/ProductConstants.h"
#include "framework/ResultCodes.h"
#include "framework/WindowsHelpers.h"
#include "platform/Format.h"

namespace {

constexpr unsigned kUnexpectedErrorString = 12;

CString ReplaceCrLfBySpace(const CString& text)
{
    CString out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            out.push_back(u' ');
            ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

CString UnexpectedErrorText(HRESULT code)
{
    return platform::FormatW(LoadResourceString(kUnexpectedErrorString), code, GetProductString(PS_SUPPORT_ADDRESS));
}

// Google's rate limits hold for minutes
// (https://developers.google.com/workspace/calendar/api/guides/errors).
CString RateLimitText(const char16_t* service)
{
    return platform::FormatW(
        u"%s received too many requests from your Google account in a short time and takes no more for now "
        u"(rate limit exceeded).\n\nSynchronize again in a few minutes; the changes not sent wait for it.",
        service);
}

CString ConnectText(const char16_t* service)
{
    return platform::FormatW(
        u"Unable to connect to %s.\n\nCheck that this computer is connected to the Internet, then synchronize "
        u"again.",
        service);
}

CString SyncStateText(const char16_t* cause, const char16_t* remedy)
{
    return platform::FormatW(
        u"The synchronization state file beside the calendar data file (named as the data file, ending in "
        u"\"_qmtr.qsb\") cannot be written: %s.\n\n%s, then synchronize again.",
        cause, remedy);
}

}  // namespace

bool IsOwnResultCode(HRESULT code)
{
    const uint32_t bits = (static_cast<uint32_t>(code) >> 16) & 0x1FFFu;
    return bits == 4 || bits == 0x1400;
}

namespace {

// The fixed text of an own code; false for an own code the table does not know.
bool FixedOwnText(HRESULT code, CString& text)
{
    const CString product = GetProductString(PS_PRODUCT_NAME);
    const uint32_t u = static_cast<uint32_t>(code);
    if (u >= 0x80040501u && u <= 0x80040504u)
        return true;
    switch (code) {
    case E_INVALID_PASSWORD: text = u"Invalid password"; return true;
    case E_DATA_FILE_INCOMPATIBLE:
        text = u"Incompatible version of calendar data file.\n\nUpdate the calendar data file or contact support.";
        return true;
    case E_DATA_FILE_NEWER:
        text = platform::FormatW(
            u"Unable to work with calendar data file created by newer version of Veltrane.\r\nUpdate %s or contact "
            u"support.",
            product);
        return true;
    case E_HOST_VERSION_INCOMPATIBLE:
        text = platform::FormatW(
            u"Incompatible versions of Veltrane and %s [%#010x]\n\nUpdate the programs or contact support at %s",
            product, E_HOST_VERSION_INCOMPATIBLE, GetProductString(PS_SUPPORT_ADDRESS));
        return true;
    case E_REINSTALL_REQUIRED: text = platform::FormatW(u"Reinstall %s.", product); return true;
    case E_SYSTEM_TIME_INVALID:
        text =
            u"The time or date on your system is invalid.\nPlease use the date/time applet in the Control Panel\n"
            u"to properly set your system time and date.";
        return true;
    case E_ALREADY_REPORTED: return true;
    case E_SERVICE_UNAVAILABLE:
        text = u"Google Calendar is temporarily unavailable. Please try back later.";
        return true;
    case E_TASKS_SERVICE_UNAVAILABLE:
        text = u"Google Tasks is temporarily unavailable. Please try back later.";
        return true;
    case E_SEND_CHANGES_INCOMPLETE:
    case E_SEND_CHANGES_FAILED: text = u"Cannot send all changes to Google Calendar."; return true;
    case E_TASKS_SEND_CHANGES_INCOMPLETE:
    case E_TASKS_SEND_CHANGES_FAILED: text = u"Cannot send all changes to Google Tasks."; return true;
    case E_HTTP_WRITER_ACCESS_REQUIRED:
        text = platform::FormatW(
            u"The Google calendar is read-only for your Google account: changes made in Veltrane cannot be sent "
            u"to it.\n\nAsk the calendar's owner for permission to make changes, or use %s Settings to select "
            u"another Google calendar.",
            product);
        return true;
    // Google makes the calendar read-only for a few hours
    // (https://support.google.com/a/answer/2905486).
    case E_HTTP_QUOTA_EXCEEDED:
        text =
            u"Google Calendar takes no changes from your Google account for a while (Calendar usage limits "
            u"exceeded), usually a few hours.\n\nThe changes not sent wait for the next synchronization; "
            u"nothing needs to be done.";
        return true;
    case E_TASKS_QUOTA_EXCEEDED:
        text =
            u"Google Tasks takes no changes from your Google account for a while (usage limits exceeded)."
            u"\n\nThe changes not sent wait for the next synchronization; nothing needs to be done.";
        return true;
    // Any other refusal of the calendar or the task list as a whole.
    case E_HTTP_FORBIDDEN:
        text = platform::FormatW(
            u"Google Calendar refuses your Google account access to the chosen calendar (forbidden).\n\nCheck "
            u"on Google that your account may still use the calendar, or use %s Settings to select another "
            u"Google calendar.",
            product);
        return true;
    case E_TASKS_FORBIDDEN:
        text = platform::FormatW(
            u"Google Tasks refuses your Google account access to the chosen task list (forbidden).\n\nCheck on "
            u"Google that your account may still use Google Tasks and the task list, or use %s Settings to "
            u"select another task list.",
            product);
        return true;
    // Google answers 404 for a calendar or list that is gone or that the account may no longer see.
    case E_INVALID_GOOGLE_LIST:
        text = platform::FormatW(
            u"The Google calendar chosen for synchronization is not found on Google: it was deleted, or it is no "
            u"longer shared with your Google account.\n\nUse %s Settings to select a Google calendar.",
            product);
        return true;
    case E_TASKS_INVALID_LIST:
        text = platform::FormatW(
            u"The task list chosen for synchronization is not found in Google Tasks: it was deleted, or it "
            u"belongs to another Google account.\n\nUse %s Settings to select a Google task list.",
            product);
        return true;
    case E_CALENDAR_FREE_BUSY_ONLY:
        text = platform::FormatW(
            u"The Google calendar shows your Google account only when its owner is busy, not the events "
            u"themselves, so it cannot be synchronized.\n\nAsk the calendar's owner to share all event details "
            u"with you, or use %s Settings to select another Google calendar.",
            product);
        return true;
    case E_HTTP_RATE_LIMIT: text = RateLimitText(u"Google Calendar"); return true;
    case E_TASKS_RATE_LIMIT: text = RateLimitText(u"Google Tasks"); return true;
    case E_CANNOT_CONNECT: text = ConnectText(u"Google Calendar"); return true;
    case E_TASKS_CANNOT_CONNECT: text = ConnectText(u"Google Tasks"); return true;
    case E_STOP_REQUESTED:
        text =
            u"The synchronization was cancelled before it finished.\n\nWhat it had not done yet is done by the "
            u"next synchronization.";
        return true;
    case E_SYNC_ALREADY_RUNNING:
    case E_SYNC_ALREADY_RUNNING_QUIET:
        text =
            u"A synchronization of this calendar data file is already running, so this one did not start.\n\n"
            u"Wait for it to end; what changes meanwhile goes with the next synchronization.";
        return true;
    case E_SYNC_STATE_DISK_FULL: text = SyncStateText(u"its disk is full", u"Free space on that disk"); return true;
    case E_SYNC_STATE_NOT_WRITABLE:
        text = SyncStateText(u"its folder may not be written to", u"Allow your account to write to that folder");
        return true;
    case E_AUTHORIZATION_FAILED:
        text = platform::FormatW(
            u"%s has no access to your Google account: the access was removed, has expired or was never "
            u"granted.\n\nClick \"Grant Access...\" on the General page of the %s settings to grant access again.",
            product, product);
        return true;
    case E_CALENDAR_NOT_GRANTED:
    case E_TASKS_NOT_GRANTED: {
        const bool calendar = code == E_CALENDAR_NOT_GRANTED;
        text = platform::FormatW(
            u"%s has no permission to use %s: it was left unticked when access was granted.\n\nClick "
            u"\"Grant Access...\" on the General page of the %s settings and allow %s, or choose \"Don't "
            u"synchronize\" on the %s page.",
            product, calendar ? u"Google Calendar" : u"Google Tasks", product,
            calendar ? u"Google Calendar" : u"Google Tasks", calendar ? u"Calendar" : u"Task List");
        return true;
    }
    default: return false;
    }
}

}  // namespace

bool IsUserActionResult(HRESULT code)
{
    switch (code) {
    case E_CANNOT_CONNECT:
    case E_TASKS_CANNOT_CONNECT:
    case E_STOP_REQUESTED:
    case E_SYNC_ALREADY_RUNNING:
    case E_SYNC_STATE_DISK_FULL:
    case E_SYNC_STATE_NOT_WRITABLE:
    case E_AUTHORIZATION_FAILED:
    case E_CALENDAR_NOT_GRANTED:
    case E_TASKS_NOT_GRANTED:
    case E_HTTP_FORBIDDEN:
    case E_TASKS_FORBIDDEN:
    case E_CALENDAR_FREE_BUSY_ONLY:
    case E_INVALID_GOOGLE_LIST:
    case E_TASKS_INVALID_LIST:
    case E_HTTP_WRITER_ACCESS_REQUIRED:
    case E_HTTP_RATE_LIMIT:
    case E_TASKS_RATE_LIMIT:
    case E_HTTP_QUOTA_EXCEEDED:
    case E_TASKS_QUOTA_EXCEEDED: return true;
    default: return false;
    }
}

bool IsUnknownOwnResultCode(HRESULT code)
{
    CString ignored;
    return code != 0 && code != 1 && IsOwnResultCode(code) && !FixedOwnText(code, ignored);
}

CString GetUserMessageForCode(HRESULT code, CString& text, BOOL withFallback)
{
    text.clear();
    if (code == 0 || code == 1)
        return text;

    if (!IsOwnResultCode(code)) {
        CString system = GetSystemErrorText(static_cast<DWORD>(code));
        text = system.empty() ? UnexpectedErrorText(code) : ReplaceCrLfBySpace(system);
        return text;
    }

    if (!FixedOwnText(code, text)) {
        LOG_ERROR(code);
        text = withFallback ? UnexpectedErrorText(code) : platform::FormatW(u"Error: %#010x", code);
    }
    return text;
}

CString GetUserMessageForCode(HRESULT code, BOOL withFallback)
{
    CString text;
    return GetUserMessageForCode(code, text, withFallback);
}
