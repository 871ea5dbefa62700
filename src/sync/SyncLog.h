#pragma once

// Texts of the synchronization log's lines; the lines themselves are written
// by the manager's log operations (CSyncManBase::LogRunHeader and the rest).

#include "framework/SupportTime.h"
#include "platform/Text.h"

#include <cstdint>

class CEventInstance;
class CEventObj;

// "%Y%m%d", or "00000000" for the date 0.0.
WString FormatDateStamp(const COleDateTime& date);
// "%Y%m%d-%H%M%S", or "00000000-000000" for the date 0.0.
WString FormatDateTimeStamp(const COleDateTime& date);
// The text with every CR and LF replaced by a space.
WString OneLineText(WStringView text);
// The first two characters of a detail line for a state or action byte.
WString SyncStateMarker(uint8_t value);

// One-line descriptions for diagnostics: an event with its recurrence, an
// override with its event.
WString DescribeEvent(const CEventObj& event);
WString DescribeOccurrence(const CEventObj& event, const CEventInstance& instance);
