#pragma once

// The user's Google calendar list and task lists, as the settings read them:
// one GET of the list followed page by page through "nextPageToken", so that
// every entry of a large account is seen. The pickers list the entries; the
// General page finds the names of its chosen calendar and task list in them.

#include "platform/Text.h"
#include "platform/WinTypes.h"

#include <cstdint>
#include <vector>

class CServiceGCal;

enum class GoogleListKind { Calendars, TaskLists };

// One entry as the reply gives it; a member that is missing or not a string is empty.
struct GoogleListEntry {
    WString id;
    WString name;        // "summary" of a calendar, "title" of a task list
    WString accessRole;  // calendars only
    bool primary = false;
};

struct GoogleListReply {
    // Of the request that failed (0 when none did): its result code and its
    // status word (the HTTP status in the low bits, a transport failure in the top byte).
    HRESULT result = S_OK;
    uint32_t status = 0;
    // False when the walk ended before the last page: a page did not parse as
    // JSON, or the list passed the bounds below. The entries read stay.
    bool complete = true;
    // Every page's entries in the order of the replies.
    std::vector<GoogleListEntry> entries;
};

// A list longer than these is read no further (logged): the largest accounts
// fit many times over, and a peer that never ends its list cannot hold the
// settings or size the list boxes.
inline constexpr int kMaxGoogleListPages = 200;
inline constexpr size_t kMaxGoogleListEntries = 10000;

// Sends the list requests through the service. The result is the failed
// request's code (logged with its status and reply), else 0; a page that does
// not parse, or a list past the bounds, is logged and ends the walk with the
// reply marked incomplete.
HRESULT LoadGoogleList(CServiceGCal& service, GoogleListKind kind, GoogleListReply& reply);

// The calendar list shows only calendars the user can change (case counts).
bool IsWritableCalendarRole(WStringView accessRole);
