#pragma once

// Inside the events reader only (the SyncStorageGoogleEventsRead*.cpp files):
// reading Google's event members, tolerant of older forms (numbers where
// Google now has strings).

#include "stores/SyncStorageGoogleEvents.h"

#include "framework/LogMan.h"
#include "framework/ResultCodes.h"
#include "framework/TextConversions.h"
#include "google/SupportGCal.h"
#include "platform/Text.h"
#include "sync/PairIdentity.h"
#include "sync/SyncObj.h"

#include <charconv>
#include <string>
#include <vector>

namespace eventread {

inline WString Text(JsonHandle object, const char* name) { return CParserJSON::GetStringW(object, name); }

// The key of the local item whose insert made the event, from the event's
// "extendedProperties"; a deleted event on its organizer's calendar keeps it.
inline WString KeyPropertyOf(JsonHandle properties)
{
    JsonHandle own = properties ? CParserJSON::GetSubObject(properties, "private") : nullptr;
    return own && CParserJSON::IsObject(own) ? Text(own, kKeyPropertyName) : WString();
}

// Of a member already found (null when there is none).
inline bool IsTrue(JsonHandle value)
{
    if (!value)
        return false;
    const char* text = CParserJSON::GetStringA(value);
    if (text && *text)
        return std::string_view(text) == "true";
    return CParserJSON::GetBool(value) != 0;
}

inline bool IsFalse(JsonHandle value)
{
    if (!value)
        return false;
    const char* text = CParserJSON::GetStringA(value);
    if (text && *text)
        return std::string_view(text) == "false";
    return CParserJSON::GetBool(value, 1) == 0;
}

inline bool IsTrue(JsonHandle object, const char* name) { return IsTrue(CParserJSON::GetSubObject(object, name)); }
inline bool IsFalse(JsonHandle object, const char* name) { return IsFalse(CParserJSON::GetSubObject(object, name)); }

// A decimal text or a number (the older form); 0 when it is neither.
inline int64_t NumberOf(JsonHandle value)
{
    if (!value)
        return 0;
    const char* text = CParserJSON::GetStringA(value);
    if (text && *text) {
        int64_t number = 0;
        const char* end = text + CParserJSON::GetStringLength(value);
        const auto result = std::from_chars(text, end, number);
        return result.ec == std::errc() && result.ptr == end ? number : 0;
    }
    return CParserJSON::GetInt64(value);
}

inline int64_t NumberOf(JsonHandle object, const char* name)
{
    return NumberOf(CParserJSON::GetSubObject(object, name));
}

// The text of a string member as CParserJSON::GetStringW gives it, widened
// into room of its own when it is short ASCII, as dates and zone names are, so
// that reading a date makes no string; empty for anything but a string.
class ShortText {
public:
    explicit ShortText(JsonHandle value)
    {
        const char* text = CParserJSON::GetStringA(value);
        if (!text)
            return;
        const uint32_t length = CParserJSON::GetStringLength(value);
        if (length <= kRoom && platform::WidenAscii(std::string_view(text, length), units_) == length) {
            view_ = WStringView(units_, length);
            return;
        }
        wide_ = CParserJSON::GetStringW(value);
        view_ = wide_;
    }
    ShortText(const ShortText&) = delete;
    ShortText& operator=(const ShortText&) = delete;
    WStringView View() const { return view_; }

private:
    static constexpr uint32_t kRoom = 48;
    char16_t units_[kRoom];
    WString wide_;
    WStringView view_;
};

// The members of an event that its readers look at, found in one pass over
// its members (an event has some twenty, and a look-up by name walks them).
class EventMembers {
public:
    // In the order Google sends them
    // (https://developers.google.com/calendar/api/v3/reference/events#resource), which
    // makes the pass cheapest.
    enum Name {
        kId,
        kStatus,
        kCreated,
        kUpdated,
        kSummary,
        kDescription,
        kLocation,
        kColorId,
        kOrganizer,
        kStart,
        kEnd,
        kRecurrence,
        kRecurringEventId,
        kOriginalStartTime,
        kTransparency,
        kSequence,
        kGuestsCanInviteOthers,
        kGuestsCanModify,
        kGuestsCanSeeOtherGuests,
        kExtendedProperties,
        kReminders,
        kEventType,
        kNameCount
    };
    explicit EventMembers(JsonHandle item)
    {
        static constexpr std::string_view kNames[kNameCount] = {"id",
                                                                "status",
                                                                "created",
                                                                "updated",
                                                                "summary",
                                                                "description",
                                                                "location",
                                                                "colorId",
                                                                "organizer",
                                                                "start",
                                                                "end",
                                                                "recurrence",
                                                                "recurringEventId",
                                                                "originalStartTime",
                                                                "transparency",
                                                                "sequence",
                                                                "guestsCanInviteOthers",
                                                                "guestsCanModify",
                                                                "guestsCanSeeOtherGuests",
                                                                "extendedProperties",
                                                                "reminders",
                                                                "eventType"};
        CParserJSON::FindMembers(item, kNames, kNameCount, found_);
    }
    JsonHandle operator[](Name name) const { return found_[name]; }
    WString Text(Name name) const { return CParserJSON::GetStringW(found_[name]); }
    ShortText Short(Name name) const { return ShortText(found_[name]); }

private:
    JsonHandle found_[kNameCount];
};

// Google leaves "transparency" out when it is "opaque", its default
// (https://developers.google.com/calendar/api/v3/reference/events#transparency):
// the time is taken, busy unless Google calls the event tentative.
inline bool IsLeftOutBusy(WStringView status) { return status != u"tentative"; }

// Of the "colorId" member found.
inline uint8_t ColorOf(JsonHandle value)
{
    const int64_t color = NumberOf(value);
    return color >= 0 && color <= 0xFF ? static_cast<uint8_t>(color) : 0;
}

// "date" (all-day, as it is), else "dateTime" (UTC, with an offset, or the
// wall time in its "timeZone"), into local time.
inline bool ReadEventTime(JsonHandle object, COleDateTime& value, BOOL& dateOnly)
{
    if (!object || !CParserJSON::IsObject(object))
        return false;
    static constexpr std::string_view kNames[] = {"date", "dateTime", "timeZone"};
    JsonHandle found[3];
    CParserJSON::FindMembers(object, kNames, 3, found);
    const ShortText date(found[0]);
    const ShortText dateTime(date.View().empty() ? found[1] : nullptr);
    const WStringView text = date.View().empty() ? dateTime.View() : date.View();
    return !text.empty() && ParseIsoDateTimeInZone(text, ShortText(found[2]).View(), value, dateOnly, TRUE);
}

inline WString DateText(const COleDateTime& date) { return FormatDateTimeForLog(date); }

// The rule and exception dates of "recurrence" into the event; the rule
// parsed through the load's parsed texts when there are any. A timed series
// with a zone is read on that zone's clock, as Google expands it, and its
// pattern then placed on the computer's days, at the local time of its first
// occurrence.
HRESULT ReadRecurrence(CSyncObj& object, CEventObj& event, const std::string& ruleLine,
                       const std::vector<std::string>& exceptionLines, IcalParsedTexts* parsedRules, WStringView zone,
                       const COleDateTime& startUtc);

}  // namespace eventread
