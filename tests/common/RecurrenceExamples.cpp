#include "common/RecurrenceExamples.h"

#include <cstdio>
#include <initializer_list>

namespace qmtr::test {

namespace {

using Lines = std::vector<std::string>;

// The days of a month ("YYYY-MM") at a time of day, as the RFC lists them.
Lines At(const char* month, std::initializer_list<int> days, const char* time = "09:00")
{
    Lines out;
    for (int day : days) {
        char text[32];
        std::snprintf(text, sizeof text, "%s-%02dT%s", month, day, time);
        out.emplace_back(text);
    }
    return out;
}

// The RFC's "first-last" and "first,first+step,...last" runs of days.
Lines From(const char* month, int first, int last, int step = 1)
{
    Lines out;
    for (int day = first; day <= last; day += step)
        out.push_back(At(month, {day})[0]);
    return out;
}

// Times of one day ("YYYY-MM-DD").
Lines Times(const char* date, std::initializer_list<const char*> times)
{
    Lines out;
    for (const char* time : times)
        out.push_back(std::string(date) + "T" + time);
    return out;
}

// 9:00 to 16:40 every twenty minutes.
Lines EveryTwentyMinutes(const char* date)
{
    Lines out;
    for (int hour = 9; hour <= 16; ++hour)
        for (int minute : {0, 20, 40}) {
            char text[8];
            std::snprintf(text, sizeof text, "%02d:%02d", hour, minute);
            out.push_back(std::string(date) + "T" + text);
        }
    return out;
}

Lines Join(std::initializer_list<Lines> parts)
{
    Lines out;
    for (const Lines& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

}  // namespace

const std::vector<RecurrenceExample>& RfcRecurrenceExamples()
{
    static const std::vector<RecurrenceExample> examples = {
        {"Daily for 10 occurrences", "1997-09-02T09:00", {"RRULE:FREQ=DAILY;COUNT=10"}, From("1997-09", 2, 11), true},
        {"Daily until December 24, 1997",
         "1997-09-02T09:00",
         {"RRULE:FREQ=DAILY;UNTIL=19971224T000000Z"},
         Join({From("1997-09", 2, 30), From("1997-10", 1, 31), From("1997-11", 1, 30), From("1997-12", 1, 23)}),
         true},
        {"Every other day, forever",
         "1997-09-02T09:00",
         {"RRULE:FREQ=DAILY;INTERVAL=2"},
         Join({From("1997-09", 2, 30, 2), From("1997-10", 2, 30, 2), From("1997-11", 1, 29, 2), At("1997-12", {1, 3})}),
         true},
        {"Every 10 days, 5 occurrences",
         "1997-09-02T09:00",
         {"RRULE:FREQ=DAILY;INTERVAL=10;COUNT=5"},
         Join({At("1997-09", {2, 12, 22}), At("1997-10", {2, 12})}),
         true},
        {"Every day in January, for 3 years (yearly)",
         "1998-01-01T09:00",
         {"RRULE:FREQ=YEARLY;UNTIL=20000131T140000Z;BYMONTH=1;BYDAY=SU,MO,TU,WE,TH,FR,SA"},
         Join({From("1998-01", 1, 31), From("1999-01", 1, 31), From("2000-01", 1, 31)}),
         false},
        {"Every day in January, for 3 years (daily)",
         "1998-01-01T09:00",
         {"RRULE:FREQ=DAILY;UNTIL=20000131T140000Z;BYMONTH=1"},
         Join({From("1998-01", 1, 31), From("1999-01", 1, 31), From("2000-01", 1, 31)}),
         false},
        {"Weekly for 10 occurrences",
         "1997-09-02T09:00",
         {"RRULE:FREQ=WEEKLY;COUNT=10"},
         Join({At("1997-09", {2, 9, 16, 23, 30}), At("1997-10", {7, 14, 21, 28}), At("1997-11", {4})}),
         true},
        {"Weekly until December 24, 1997",
         "1997-09-02T09:00",
         {"RRULE:FREQ=WEEKLY;UNTIL=19971224T000000Z"},
         Join({At("1997-09", {2, 9, 16, 23, 30}), At("1997-10", {7, 14, 21, 28}), At("1997-11", {4, 11, 18, 25}),
               At("1997-12", {2, 9, 16, 23})}),
         true},
        {"Every other week, forever",
         "1997-09-02T09:00",
         {"RRULE:FREQ=WEEKLY;INTERVAL=2;WKST=SU"},
         Join({At("1997-09", {2, 16, 30}), At("1997-10", {14, 28}), At("1997-11", {11, 25}), At("1997-12", {9, 23}),
               At("1998-01", {6, 20}), At("1998-02", {3, 17})}),
         true},
        {"Weekly on Tuesday and Thursday for five weeks (until)",
         "1997-09-02T09:00",
         {"RRULE:FREQ=WEEKLY;UNTIL=19971007T000000Z;WKST=SU;BYDAY=TU,TH"},
         Join({At("1997-09", {2, 4, 9, 11, 16, 18, 23, 25, 30}), At("1997-10", {2})}),
         true},
        {"Weekly on Tuesday and Thursday for five weeks (count)",
         "1997-09-02T09:00",
         {"RRULE:FREQ=WEEKLY;COUNT=10;WKST=SU;BYDAY=TU,TH"},
         Join({At("1997-09", {2, 4, 9, 11, 16, 18, 23, 25, 30}), At("1997-10", {2})}),
         true},
        {"Every other week on Monday, Wednesday, and Friday until December 24, 1997",
         "1997-09-01T09:00",
         {"RRULE:FREQ=WEEKLY;INTERVAL=2;UNTIL=19971224T000000Z;WKST=SU;BYDAY=MO,WE,FR"},
         Join({At("1997-09", {1, 3, 5, 15, 17, 19, 29}), At("1997-10", {1, 3, 13, 15, 17, 27, 29, 31}),
               At("1997-11", {10, 12, 14, 24, 26, 28}), At("1997-12", {8, 10, 12, 22})}),
         true},
        {"Every other week on Tuesday and Thursday, for 8 occurrences",
         "1997-09-02T09:00",
         {"RRULE:FREQ=WEEKLY;INTERVAL=2;COUNT=8;WKST=SU;BYDAY=TU,TH"},
         Join({At("1997-09", {2, 4, 16, 18, 30}), At("1997-10", {2, 14, 16})}),
         true},
        {"Monthly on the first Friday for 10 occurrences",
         "1997-09-05T09:00",
         {"RRULE:FREQ=MONTHLY;COUNT=10;BYDAY=1FR"},
         Join({At("1997-09", {5}), At("1997-10", {3}), At("1997-11", {7}), At("1997-12", {5}), At("1998-01", {2}),
               At("1998-02", {6}), At("1998-03", {6}), At("1998-04", {3}), At("1998-05", {1}), At("1998-06", {5})}),
         true},
        {"Monthly on the first Friday until December 24, 1997",
         "1997-09-05T09:00",
         {"RRULE:FREQ=MONTHLY;UNTIL=19971224T000000Z;BYDAY=1FR"},
         Join({At("1997-09", {5}), At("1997-10", {3}), At("1997-11", {7}), At("1997-12", {5})}),
         true},
        {"Every other month on the first and last Sunday of the month for 10 occurrences",
         "1997-09-07T09:00",
         {"RRULE:FREQ=MONTHLY;INTERVAL=2;COUNT=10;BYDAY=1SU,-1SU"},
         Join({At("1997-09", {7, 28}), At("1997-11", {2, 30}), At("1998-01", {4, 25}), At("1998-03", {1, 29}),
               At("1998-05", {3, 31})}),
         false},
        {"Monthly on the second-to-last Monday of the month for 6 months",
         "1997-09-22T09:00",
         {"RRULE:FREQ=MONTHLY;COUNT=6;BYDAY=-2MO"},
         Join({At("1997-09", {22}), At("1997-10", {20}), At("1997-11", {17}), At("1997-12", {22}), At("1998-01", {19}),
               At("1998-02", {16})}),
         true},
        {"Monthly on the third-to-the-last day of the month, forever",
         "1997-09-28T09:00",
         {"RRULE:FREQ=MONTHLY;BYMONTHDAY=-3"},
         Join({At("1997-09", {28}), At("1997-10", {29}), At("1997-11", {28}), At("1997-12", {29}), At("1998-01", {29}),
               At("1998-02", {26})}),
         false},
        {"Monthly on the 2nd and 15th of the month for 10 occurrences",
         "1997-09-02T09:00",
         {"RRULE:FREQ=MONTHLY;COUNT=10;BYMONTHDAY=2,15"},
         Join({At("1997-09", {2, 15}), At("1997-10", {2, 15}), At("1997-11", {2, 15}), At("1997-12", {2, 15}),
               At("1998-01", {2, 15})}),
         false},
        {"Monthly on the first and last day of the month for 10 occurrences",
         "1997-09-30T09:00",
         {"RRULE:FREQ=MONTHLY;COUNT=10;BYMONTHDAY=1,-1"},
         Join({At("1997-09", {30}), At("1997-10", {1, 31}), At("1997-11", {1, 30}), At("1997-12", {1, 31}),
               At("1998-01", {1, 31}), At("1998-02", {1})}),
         false},
        {"Every 18 months on the 10th thru 15th of the month for 10 occurrences",
         "1997-09-10T09:00",
         {"RRULE:FREQ=MONTHLY;INTERVAL=18;COUNT=10;BYMONTHDAY=10,11,12,13,14,15"},
         Join({From("1997-09", 10, 15), From("1999-03", 10, 13)}),
         false},
        {"Every Tuesday, every other month",
         "1997-09-02T09:00",
         {"RRULE:FREQ=MONTHLY;INTERVAL=2;BYDAY=TU"},
         Join({At("1997-09", {2, 9, 16, 23, 30}), At("1997-11", {4, 11, 18, 25}), At("1998-01", {6, 13, 20, 27}),
               At("1998-03", {3, 10, 17, 24, 31})}),
         false},
        {"Yearly in June and July for 10 occurrences",
         "1997-06-10T09:00",
         {"RRULE:FREQ=YEARLY;COUNT=10;BYMONTH=6,7"},
         Join({At("1997-06", {10}), At("1997-07", {10}), At("1998-06", {10}), At("1998-07", {10}), At("1999-06", {10}),
               At("1999-07", {10}), At("2000-06", {10}), At("2000-07", {10}), At("2001-06", {10}),
               At("2001-07", {10})}),
         false},
        {"Every other year on January, February, and March for 10 occurrences",
         "1997-03-10T09:00",
         {"RRULE:FREQ=YEARLY;INTERVAL=2;COUNT=10;BYMONTH=1,2,3"},
         Join({At("1997-03", {10}), At("1999-01", {10}), At("1999-02", {10}), At("1999-03", {10}), At("2001-01", {10}),
               At("2001-02", {10}), At("2001-03", {10}), At("2003-01", {10}), At("2003-02", {10}),
               At("2003-03", {10})}),
         false},
        {"Every third year on the 1st, 100th, and 200th day for 10 occurrences",
         "1997-01-01T09:00",
         {"RRULE:FREQ=YEARLY;INTERVAL=3;COUNT=10;BYYEARDAY=1,100,200"},
         Join({At("1997-01", {1}), At("1997-04", {10}), At("1997-07", {19}), At("2000-01", {1}), At("2000-04", {9}),
               At("2000-07", {18}), At("2003-01", {1}), At("2003-04", {10}), At("2003-07", {19}), At("2006-01", {1})}),
         false},
        {"Every 20th Monday of the year, forever",
         "1997-05-19T09:00",
         {"RRULE:FREQ=YEARLY;BYDAY=20MO"},
         Join({At("1997-05", {19}), At("1998-05", {18}), At("1999-05", {17})}),
         false},
        {"Monday of week number 20, forever",
         "1997-05-12T09:00",
         {"RRULE:FREQ=YEARLY;BYWEEKNO=20;BYDAY=MO"},
         Join({At("1997-05", {12}), At("1998-05", {11}), At("1999-05", {17})}),
         false},
        {"Every Thursday in March, forever",
         "1997-03-13T09:00",
         {"RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=TH"},
         Join({At("1997-03", {13, 20, 27}), At("1998-03", {5, 12, 19, 26}), At("1999-03", {4, 11, 18, 25})}),
         false},
        {"Every Thursday, but only during June, July, and August, forever",
         "1997-06-05T09:00",
         {"RRULE:FREQ=YEARLY;BYDAY=TH;BYMONTH=6,7,8"},
         Join({At("1997-06", {5, 12, 19, 26}), At("1997-07", {3, 10, 17, 24, 31}), At("1997-08", {7, 14, 21, 28}),
               At("1998-06", {4, 11, 18, 25}), At("1998-07", {2, 9, 16, 23, 30}), At("1998-08", {6, 13, 20, 27}),
               At("1999-06", {3, 10, 17, 24}), At("1999-07", {1, 8, 15, 22, 29}), At("1999-08", {5, 12, 19, 26})}),
         false},
        {"Every Friday the 13th, forever",
         "1997-09-02T09:00",
         {"EXDATE;TZID=America/New_York:19970902T090000", "RRULE:FREQ=MONTHLY;BYDAY=FR;BYMONTHDAY=13"},
         Join(
             {At("1998-02", {13}), At("1998-03", {13}), At("1998-11", {13}), At("1999-08", {13}), At("2000-10", {13})}),
         false},
        {"The first Saturday that follows the first Sunday of the month, forever",
         "1997-09-13T09:00",
         {"RRULE:FREQ=MONTHLY;BYDAY=SA;BYMONTHDAY=7,8,9,10,11,12,13"},
         Join({At("1997-09", {13}), At("1997-10", {11}), At("1997-11", {8}), At("1997-12", {13}), At("1998-01", {10}),
               At("1998-02", {7}), At("1998-03", {7}), At("1998-04", {11}), At("1998-05", {9}), At("1998-06", {13})}),
         false},
        {"Every 4 years, the first Tuesday after a Monday in November, forever",
         "1996-11-05T09:00",
         {"RRULE:FREQ=YEARLY;INTERVAL=4;BYMONTH=11;BYDAY=TU;BYMONTHDAY=2,3,4,5,6,7,8"},
         Join({At("1996-11", {5}), At("2000-11", {7}), At("2004-11", {2})}),
         false},
        {"The third instance into the month of one of Tuesday, Wednesday, or Thursday, for the next 3 months",
         "1997-09-04T09:00",
         {"RRULE:FREQ=MONTHLY;COUNT=3;BYDAY=TU,WE,TH;BYSETPOS=3"},
         Join({At("1997-09", {4}), At("1997-10", {7}), At("1997-11", {6})}),
         false},
        {"The second-to-last weekday of the month",
         "1997-09-29T09:00",
         {"RRULE:FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-2"},
         Join({At("1997-09", {29}), At("1997-10", {30}), At("1997-11", {27}), At("1997-12", {30}), At("1998-01", {29}),
               At("1998-02", {26}), At("1998-03", {30})}),
         true},
        // The RFC lists 15:00 too, which the rule's UNTIL (17:00 UTC, 13:00 in New York) leaves out.
        {"Every 3 hours from 9:00 AM to 5:00 PM on a specific day",
         "1997-09-02T09:00",
         {"RRULE:FREQ=HOURLY;INTERVAL=3;UNTIL=19970902T170000Z"},
         Times("1997-09-02", {"09:00", "12:00"}),
         false},
        {"Every 15 minutes for 6 occurrences",
         "1997-09-02T09:00",
         {"RRULE:FREQ=MINUTELY;INTERVAL=15;COUNT=6"},
         Times("1997-09-02", {"09:00", "09:15", "09:30", "09:45", "10:00", "10:15"}),
         false},
        {"Every hour and a half for 4 occurrences",
         "1997-09-02T09:00",
         {"RRULE:FREQ=MINUTELY;INTERVAL=90;COUNT=4"},
         Times("1997-09-02", {"09:00", "10:30", "12:00", "13:30"}),
         false},
        {"Every 20 minutes from 9:00 AM to 4:40 PM every day (daily)",
         "1997-09-02T09:00",
         {"RRULE:FREQ=DAILY;BYHOUR=9,10,11,12,13,14,15,16;BYMINUTE=0,20,40"},
         Join({EveryTwentyMinutes("1997-09-02"), Times("1997-09-03", {"09:00", "09:20", "09:40"})}),
         false},
        {"Every 20 minutes from 9:00 AM to 4:40 PM every day (minutely)",
         "1997-09-02T09:00",
         {"RRULE:FREQ=MINUTELY;INTERVAL=20;BYHOUR=9,10,11,12,13,14,15,16"},
         Join({EveryTwentyMinutes("1997-09-02"), Times("1997-09-03", {"09:00", "09:20", "09:40"})}),
         false},
        {"Weeks starting on Monday",
         "1997-08-05T09:00",
         {"RRULE:FREQ=WEEKLY;INTERVAL=2;COUNT=4;BYDAY=TU,SU;WKST=MO"},
         At("1997-08", {5, 10, 19, 24}),
         true},
        {"Weeks starting on Sunday",
         "1997-08-05T09:00",
         {"RRULE:FREQ=WEEKLY;INTERVAL=2;COUNT=4;BYDAY=TU,SU;WKST=SU"},
         At("1997-08", {5, 17, 19, 31}),
         true},
        {"An invalid date (February 30) is ignored",
         "2007-01-15T09:00",
         {"RRULE:FREQ=MONTHLY;BYMONTHDAY=15,30;COUNT=5"},
         Join({At("2007-01", {15, 30}), At("2007-02", {15}), At("2007-03", {15, 30})}),
         false},
    };
    return examples;
}

}  // namespace qmtr::test
