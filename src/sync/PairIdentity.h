#pragma once

// What identifies a pair of a local item and a Google item without the sync
// state that records it: the local item's key text. An event carries it on
// Google in a private extended property from its insert on; an item the data
// file takes from Google is given a key made from Google's id. Google's Tasks
// keep no data of an application's own, so a task made in the data file has
// nothing on Google that names it.

#include "platform/Text.h"

// The private extended property of an event that holds its local item's key
// text; private properties are the calendar's own copy's:
// https://developers.google.com/calendar/api/guides/extended-properties
inline constexpr const char* kKeyPropertyName = "X-CORVANESOFT-KEY";

// The key text of a local item made from the Google item of that id in that
// calendar or task list; empty when it cannot be made.
WString KeyOfGoogleItem(WStringView listId, WStringView googleId);
