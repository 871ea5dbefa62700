#pragma once

// An event's wall-clock times written in one zone, brought to the computer's
// zone with their instants kept, as a computer taken to another zone shows
// them: the data file holds wall-clock times, the instants are what Google
// and every guest hold. Dates (an all-day event or occurrence) are no
// instants and stay.

#include "platform/Text.h"

class CEventObj;

// The event's times, written in zone (an IANA id; empty is the computer's),
// at the computer's hours for the same instants: its start and end, its next
// reminder, and of a series its days and the start and day of each override.
// False, with the event as it was, when a time has no place in either zone or
// a series' days cannot follow.
bool MoveEventToComputerZone(CEventObj& event, WStringView zone);
