/*
 * Checks how GetUserMessageForCode turns a result code into the text a user sees. The program's
 * own codes get fixed texts, foreign codes get the system's message, and a generic
 * unexpected-error text with a support address is used when neither exists. Every case goes
 * through both overloads: one fills a caller's CString and also returns it, the other only
 * returns. The boolean matters only for unknown own codes, choosing between the generic text and a
 * bare "Error: 0x..." line. A captured log confirms that only unknown own codes are written to it,
 * and IsUserActionResult is checked for the failures the user can mend.
 */
#include "common/LogCapture.h"
#include "framework/GlobalThreadMap.h"
#include "framework/LogMan.h"
#include "framework/ResultCodes.h"
#include "framework/UserMessages.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using platform::ToUtf8;

namespace {
// A printf format with one %s for the code; Unexpected fills it so the expectations match the
// generic text exactly.
const char* kUnexpected =
    "An unexpected error has occurred, error code %s.\nPlease send a copy of this information to "
    "support@brightfen.example.com";

// The caller passes the code spelled as the message under test spells it, e.g. lowercase
// "0x80070fff". The 256-byte buffer holds the format plus a ten-character code, and snprintf cuts
// rather than overruns if it ever did not.
std::string Unexpected(const char* code)
{
    char buffer[256];
    snprintf(buffer, sizeof buffer, kUnexpected, code);
    return buffer;
}
}  // namespace

// Codes with a table entry give the same text whichever overload or fallback flag is used,
// including the empty string.
TEST(UserMessages, OwnCodesByTable)
{
    struct Case {
        HRESULT code;
        std::string text;
    };
    // Zero, one, the raw numbers 0x80040501 and 0x80040504, and the named codes up to
    // E_ALREADY_REPORTED all map to the empty string, so callers get no text to show for them.
    const Case cases[] = {
        {0, ""},
        {1, ""},
        {MakeHResult(0x80040501u), ""},
        {E_BAD_ARGUMENTS, ""},
        {E_UNUSABLE_DATA, ""},
        {MakeHResult(0x80040504u), ""},
        {E_ALREADY_REPORTED, ""},
        {E_INVALID_PASSWORD, "Invalid password"},
        {E_DATA_FILE_INCOMPATIBLE,
         "Incompatible version of calendar data file.\n\nUpdate the calendar data file or contact support."},
        {E_DATA_FILE_NEWER,
         "Unable to work with calendar data file created by newer version of Veltrane.\r\n"
         "Update Brightfen for Google or contact support."},
        {E_HOST_VERSION_INCOMPATIBLE,
         "Incompatible versions of Veltrane and Brightfen for Google [0x80040678]\n\n"
         "Update the programs or contact support at support@brightfen.example.com"},
        {E_REINSTALL_REQUIRED, "Reinstall Brightfen for Google."},
        {E_SYSTEM_TIME_INVALID,
         "The time or date on your system is invalid.\nPlease use the date/time applet in the Control Panel\n"
         "to properly set your system time and date."},
        {E_SERVICE_UNAVAILABLE, "Google Calendar is temporarily unavailable. Please try back later."},
        {E_SEND_CHANGES_INCOMPLETE, "Cannot send all changes to Google Calendar."},
        {E_SEND_CHANGES_FAILED, "Cannot send all changes to Google Calendar."},
        {E_CANNOT_CONNECT,
         "Unable to connect to Google Calendar.\n\nCheck that this computer is connected to the Internet, then "
         "synchronize again."},
        {E_AUTHORIZATION_FAILED,
         "Brightfen for Google has no access to your Google account: the access was removed, has expired or was "
         "never granted.\n\nClick \"Grant Access...\" on the General page of the Brightfen for Google settings to "
         "grant access again."},
        {E_CALENDAR_NOT_GRANTED,
         "Brightfen for Google has no permission to use Google Calendar: it was left unticked when access was "
         "granted.\n\nClick \"Grant Access...\" on the General page of the Brightfen for Google settings and allow "
         "Google Calendar, or choose \"Don't synchronize\" on the Calendar page."},
        {E_TASKS_NOT_GRANTED,
         "Brightfen for Google has no permission to use Google Tasks: it was left unticked when access was "
         "granted.\n\nClick \"Grant Access...\" on the General page of the Brightfen for Google settings and allow "
         "Google Tasks, or choose \"Don't synchronize\" on the Task List page."},
    };
    for (const auto& c : cases) {
        // Pre-filled so the check proves the out-parameter is overwritten, even with an empty
        // string, rather than left as it was.
        CString text = u"stale";
        // The out overload with TRUE and the returning overload with FALSE must agree, so the flag
        // has no effect on codes in the table.
        EXPECT_EQ(ToUtf8(GetUserMessageForCode(c.code, text, TRUE)), c.text) << std::hex << c.code;
        EXPECT_EQ(ToUtf8(text), c.text);
        EXPECT_EQ(ToUtf8(GetUserMessageForCode(c.code, FALSE)), c.text);
    }
}

// What the user meets and can mend: what happened and what to do, nothing
// asked of support.
TEST(UserMessages, FailuresTheUserMends)
{
    struct Case {
        HRESULT code;
        std::string text;
    };
    const Case cases[] = {
        {E_STOP_REQUESTED,
         "The synchronization was cancelled before it finished.\n\nWhat it had not done yet is done by the next "
         "synchronization."},
        {E_HTTP_RATE_LIMIT,
         "Google Calendar received too many requests from your Google account in a short time and takes no more "
         "for now (rate limit exceeded).\n\nSynchronize again in a few minutes; the changes not sent wait for it."},
        {E_TASKS_RATE_LIMIT,
         "Google Tasks received too many requests from your Google account in a short time and takes no more for "
         "now (rate limit exceeded).\n\nSynchronize again in a few minutes; the changes not sent wait for it."},
        // only Google's requiredAccessLevel, or a role that only reads, is a read-only calendar
        {E_HTTP_WRITER_ACCESS_REQUIRED,
         "The Google calendar is read-only for your Google account: changes made in Veltrane cannot be sent to "
         "it.\n\nAsk the calendar's owner for permission to make changes, or use Brightfen for Google Settings to "
         "select another Google calendar."},
        {E_HTTP_FORBIDDEN,
         "Google Calendar refuses your Google account access to the chosen calendar (forbidden).\n\nCheck on "
         "Google that your account may still use the calendar, or use Brightfen for Google Settings to select "
         "another Google calendar."},
        {E_TASKS_FORBIDDEN,
         "Google Tasks refuses your Google account access to the chosen task list (forbidden).\n\nCheck on Google "
         "that your account may still use Google Tasks and the task list, or use Brightfen for Google Settings to "
         "select another task list."},
        {E_CALENDAR_FREE_BUSY_ONLY,
         "The Google calendar shows your Google account only when its owner is busy, not the events themselves, "
         "so it cannot be synchronized.\n\nAsk the calendar's owner to share all event details with you, or use "
         "Brightfen for Google Settings to select another Google calendar."},
        {E_SYNC_STATE_DISK_FULL,
         "The synchronization state file beside the calendar data file (named as the data file, ending in "
         "\"_qmtr.qsb\") cannot be written: its disk is full.\n\nFree space on that disk, then synchronize "
         "again."},
        {E_SYNC_STATE_NOT_WRITABLE,
         "The synchronization state file beside the calendar data file (named as the data file, ending in "
         "\"_qmtr.qsb\") cannot be written: its folder may not be written to.\n\nAllow your account to write to "
         "that folder, then synchronize again."},
        {E_TASKS_CANNOT_CONNECT,
         "Unable to connect to Google Tasks.\n\nCheck that this computer is connected to the Internet, then "
         "synchronize again."},
        {E_INVALID_GOOGLE_LIST,
         "The Google calendar chosen for synchronization is not found on Google: it was deleted, or it is no "
         "longer shared with your Google account.\n\nUse Brightfen for Google Settings to select a Google "
         "calendar."},
        {E_TASKS_INVALID_LIST,
         "The task list chosen for synchronization is not found in Google Tasks: it was deleted, or it belongs to "
         "another Google account.\n\nUse Brightfen for Google Settings to select a Google task list."},
        {E_SYNC_ALREADY_RUNNING,
         "A synchronization of this calendar data file is already running, so this one did not start.\n\nWait "
         "for it to end; what changes meanwhile goes with the next synchronization."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ToUtf8(GetUserMessageForCode(c.code, TRUE)), c.text) << std::hex << c.code;
        // Each of these codes must also count as a user-action result, besides having its own
        // text.
        EXPECT_TRUE(IsUserActionResult(c.code)) << std::hex << c.code;
    }
}

// The host has only the code: a tasks run's failure names the service that failed.
TEST(UserMessages, TheTasksFormsNameGoogleTasks)
{
    // The host sees only the code, so each Tasks variant must say "Google Tasks" and must never
    // contain "Calendar". The search is case-sensitive, so a lowercase "calendar" would still
    // pass, e.g. E_TASKS_CANNOT_CONNECT gives "Unable to connect to Google Tasks...".
    for (HRESULT code : {E_TASKS_SEND_CHANGES_INCOMPLETE, E_TASKS_SEND_CHANGES_FAILED, E_TASKS_QUOTA_EXCEEDED,
                         E_TASKS_SERVICE_UNAVAILABLE, E_TASKS_CANNOT_CONNECT, E_TASKS_RATE_LIMIT, E_TASKS_FORBIDDEN,
                         E_TASKS_INVALID_LIST}) {
        const std::string text = ToUtf8(GetUserMessageForCode(code, FALSE));
        EXPECT_NE(text.find("Google Tasks"), std::string::npos) << std::hex << code << " " << text;
        EXPECT_EQ(text.find("Calendar"), std::string::npos) << std::hex << code << " " << text;
    }
}

TEST(UserMessages, UnknownOwnCodesAreLoggedOnce)
{
    // Collects the log entries written during this test so their count and text can be checked at
    // the end.
    qmtr::test::CapturedLog log;

    // With FALSE an unknown own code gives only its hex; with TRUE, on the next line, it gives the
    // generic text with the same hex. Each lookup writes one log entry.
    EXPECT_EQ(ToUtf8(GetUserMessageForCode(MakeHResult(0x80040656u), FALSE)), "Error: 0x80040656");
    EXPECT_EQ(ToUtf8(GetUserMessageForCode(MakeHResult(0x80040656u), TRUE)), Unexpected("0x80040656"));
    // facility 4 of another component, and the 0x1400 form, are own codes too
    EXPECT_EQ(ToUtf8(GetUserMessageForCode(MakeHResult(0x80040200u), FALSE)), "Error: 0x80040200");
    // Another unknown own code, again giving the short "Error:" form with FALSE.
    EXPECT_EQ(ToUtf8(GetUserMessageForCode(MakeHResult(0x94000001u), FALSE)), "Error: 0x94000001");
    // known codes write nothing
    GetUserMessageForCode(E_BAD_ARGUMENTS, TRUE);
    // Known codes, own or foreign, resolve without writing to the log, so they must not add to the
    // count below.
    GetUserMessageForCode(E_CANNOT_CONNECT, TRUE);
    GetUserMessageForCode(E_ACCESSDENIED, TRUE);

    const auto entries = log.Entries();
    // Four entries: two for 0x80040656 and one each for 0x80040200 and 0x94000001. The log line
    // puts the ' * ' level marker before the code.
    EXPECT_EQ(entries.size(), 4u) << log.Text();
    EXPECT_NE(log.Text().find(" * 0x80040656 "), std::string::npos);
}

// Foreign codes take the system's text with its line break turned into a space. A raw Windows
// number such as ERROR_ACCESS_DENIED gives the same text as its HRESULT form E_ACCESSDENIED.
TEST(UserMessages, ForeignCodesGiveTheSystemMessage)
{
    struct Case {
        HRESULT code;
        std::string text;
    };
    const Case cases[] = {
        {E_ACCESSDENIED, "Permission denied. "},  // CR LF became a space
        {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "No such file or directory. "},
        {HRESULT_FROM_WIN32(ERROR_DISK_FULL), "No space left on device. "},
        {static_cast<HRESULT>(ERROR_ACCESS_DENIED), "Permission denied. "},  // a raw Windows number
        {E_PLAIN_OUT_OF_MEMORY, "Not enough memory resources are available to complete this operation. "},
        {HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS), "No more data is available. "},
        {E_FAIL, "Unspecified error "},
        // no system text: the generic one with the support address, even without the fallback
        {MakeHResult(0x80070FFFu), Unexpected("0x80070fff")},
        {MakeHResult(0x80090001u), Unexpected("0x80090001")},
    };
    // Running both flag values shows the flag changes nothing here. 0x80070FFF still gets the
    // generic text under FALSE, printed in lowercase hex as 0x80070fff.
    for (const auto& c : cases) {
        EXPECT_EQ(ToUtf8(GetUserMessageForCode(c.code, FALSE)), c.text) << std::hex << c.code;
        EXPECT_EQ(ToUtf8(GetUserMessageForCode(c.code, TRUE)), c.text) << std::hex << c.code;
    }
}
