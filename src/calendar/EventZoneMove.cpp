#include "calendar/EventZoneMove.h"

#include "calendar/EventInstance.h"
#include "calendar/EventObj.h"
#include "framework/RecurrenceDates.h"
#include "framework/SupportTime.h"

#include <vector>

namespace {

// The computer's wall-clock time of the instant a wall-clock time of zone stands for.
bool ToComputerZone(WStringView zone, const COleDateTime& wall, COleDateTime& here)
{
    COleDateTime utc;
    if (!ZoneWallToUtc(zone, wall, utc))
        return false;
    bool converted = false;
    here = UtcOleDateToLocal(utc, &converted);
    return converted;
}

// A start and its end at the computer's hours: the duration follows the end,
// which a change of offset between the two moves apart from the start.
bool MoveSpan(WStringView zone, COleDateTime& start, COleDateTimeSpan& duration)
{
    COleDateTime newStart, newEnd;
    if (!ToComputerZone(zone, start, newStart) || !ToComputerZone(zone, start + duration, newEnd))
        return false;
    start = newStart;
    duration = newEnd - newStart;
    return true;
}

}  // namespace

bool MoveEventToComputerZone(CEventObj& event, WStringView zone)
{
    if (zone.empty() || IsAllDay(event.GetStart(), event.GetDuration()))
        return true;
    COleDateTime start = event.GetStart();
    COleDateTimeSpan duration = event.GetDuration();
    if (!MoveSpan(zone, start, duration))
        return false;
    COleDateTime reminder = event.GetReminderTime();
    const bool hasReminder = IsValidDate(reminder) && reminder.m_dt != 0.0;
    if (hasReminder && !ToComputerZone(zone, reminder, reminder))
        return false;

    const bool series = event.HasStateFlags(kStateRecurring);
    const int shift = series ? WholeDaysOfSpan(GetDatePart(start) - GetDatePart(event.GetStart())) : 0;
    DWORD word = event.GetRecurrenceWord();
    int16_t weekStart = event.GetWeekStart();
    int16_t dayOfMonth = event.GetDayOfMonth();
    if (shift != 0 && !ShiftPatternDays(word, weekStart, dayOfMonth, shift))
        return false;
    // The overrides' new days and starts, all found before any is changed.
    struct Moved {
        COleDateTime date;
        COleDateTime start;
        COleDateTimeSpan duration;
    };
    std::vector<Moved> moved;
    for (int i = 0; series && i < event.GetInstanceCount(); ++i) {
        const CEventInstance& instance = *event.GetInstance(i);
        Moved to{instance.GetDate(), instance.GetStart(), instance.GetDuration()};
        AddDays(to.date, shift);
        if (!instance.IsDeleted() && !IsAllDay(to.start, to.duration) && !MoveSpan(zone, to.start, to.duration))
            return false;
        moved.push_back(to);
    }

    event.SetStart(start);
    event.SetDuration(duration);
    if (hasReminder)
        event.SetReminderTime(reminder);
    if (!series)
        return true;
    COleDateTime patternStart = event.GetPatternStart();
    COleDateTime patternEnd = event.GetPatternEnd();
    AddDays(patternStart, shift);
    if (word & kRecurHasEnd)
        AddDays(patternEnd, shift);
    // the base class's fields alone: the event's own setter drops its overrides
    event.CBaseObj::SetRecurrenceFields(word, weekStart, event.GetInterval(), dayOfMonth, event.GetOccurrenceCount(),
                                        patternStart, patternEnd);
    for (size_t i = 0; i < moved.size(); ++i) {
        CEventInstance& instance = *event.GetInstance(static_cast<int>(i));
        instance.SetDate(moved[i].date);
        instance.SetStart(moved[i].start);
        instance.SetDuration(moved[i].duration);
    }
    return true;
}
