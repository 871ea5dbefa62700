// Formatting of dates as the Windows C runtime's strftime does in the C locale:
// these texts appear in log lines, whose form must not follow the host's locale.

#include "framework/SupportTime.h"

#include "platform/Format.h"
#include "platform/Text.h"
#include "platform/TimeZone.h"

namespace {

constexpr const char16_t* kDayNames[] = {u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                         u"Thursday", u"Friday", u"Saturday"};
constexpr const char16_t* kMonthNames[] = {u"January", u"February", u"March",     u"April",   u"May",      u"June",
                                           u"July",    u"August",   u"September", u"October", u"November", u"December"};

// Week of the year with weeks starting on the given weekday (0 Sunday, 1 Monday).
int WeekOfYear(int dayOfYear0, int weekday, int firstWeekday)
{
    const int daysIntoWeek = (weekday - firstWeekday + 7) % 7;
    return (dayOfYear0 + 7 - daysIntoWeek) / 7;
}

// As "%d" or "%0*d" writes it; written directly, since log lines format dates by the thousand.
void AppendNumber(WString& out, int value, int digits, bool trimZeros)
{
    char16_t reversed[12];
    int length = 0;
    unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    do {
        reversed[length++] = static_cast<char16_t>(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    const int sign = value < 0 ? 1 : 0;
    if (sign)
        out += u'-';
    if (!trimZeros && digits > length + sign)
        out.append(static_cast<size_t>(digits - length - sign), u'0');
    while (length > 0)
        out += reversed[--length];
}

void AppendConversion(WString& out, char16_t conv, bool alternate, const SYSTEMTIME& st)
{
    const int dayOfYear0 = static_cast<int>(platform::DaysFromCivil(st.wYear, st.wMonth, st.wDay) -
                                            platform::DaysFromCivil(st.wYear, 1, 1));
    const int hour12 = st.wHour % 12 == 0 ? 12 : st.wHour % 12;
    switch (conv) {
    case u'a': out += WStringView(kDayNames[st.wDayOfWeek]).substr(0, 3); break;
    case u'A': out += kDayNames[st.wDayOfWeek]; break;
    case u'b':
    case u'h': out += WStringView(kMonthNames[st.wMonth - 1]).substr(0, 3); break;
    case u'B': out += kMonthNames[st.wMonth - 1]; break;
    case u'c':
        if (alternate) {
            AppendConversion(out, u'x', true, st);
            out += u' ';
            AppendConversion(out, u'X', false, st);
        } else {
            AppendConversion(out, u'x', false, st);
            out += u' ';
            AppendConversion(out, u'X', false, st);
        }
        break;
    case u'C': AppendNumber(out, st.wYear / 100, 2, alternate); break;
    case u'd': AppendNumber(out, st.wDay, 2, alternate); break;
    case u'D': AppendConversion(out, u'x', false, st); break;
    case u'e': out += platform::FormatW(u"%2d", st.wDay); break;
    case u'F': out += platform::FormatW(u"%04d-%02d-%02d", st.wYear, st.wMonth, st.wDay); break;
    case u'H': AppendNumber(out, st.wHour, 2, alternate); break;
    case u'I': AppendNumber(out, hour12, 2, alternate); break;
    case u'j': AppendNumber(out, dayOfYear0 + 1, 3, alternate); break;
    case u'm': AppendNumber(out, st.wMonth, 2, alternate); break;
    case u'M': AppendNumber(out, st.wMinute, 2, alternate); break;
    case u'n': out += u'\n'; break;
    case u'p': out += st.wHour < 12 ? u"AM" : u"PM"; break;
    case u'r':
        out += platform::FormatW(u"%02d:%02d:%02d %s", hour12, st.wMinute, st.wSecond, st.wHour < 12 ? "AM" : "PM");
        break;
    case u'R': out += platform::FormatW(u"%02d:%02d", st.wHour, st.wMinute); break;
    case u'S': AppendNumber(out, st.wSecond, 2, alternate); break;
    case u't': out += u'\t'; break;
    case u'T':
    case u'X': out += platform::FormatW(u"%02d:%02d:%02d", st.wHour, st.wMinute, st.wSecond); break;
    case u'u': out += platform::FormatW(u"%d", st.wDayOfWeek == 0 ? 7 : st.wDayOfWeek); break;
    case u'U': AppendNumber(out, WeekOfYear(dayOfYear0, st.wDayOfWeek, 0), 2, alternate); break;
    case u'w': out += platform::FormatW(u"%d", st.wDayOfWeek); break;
    case u'W': AppendNumber(out, WeekOfYear(dayOfYear0, st.wDayOfWeek, 1), 2, alternate); break;
    case u'x':
        if (alternate)
            out += platform::FormatW(u"%s, %s %d, %04d", kDayNames[st.wDayOfWeek], kMonthNames[st.wMonth - 1], st.wDay,
                                     st.wYear);
        else
            out += platform::FormatW(u"%02d/%02d/%02d", st.wMonth, st.wDay, st.wYear % 100);
        break;
    case u'y': AppendNumber(out, st.wYear % 100, 2, alternate); break;
    case u'Y': AppendNumber(out, st.wYear, 4, alternate); break;
    case u'z':
    case u'Z': out += platform::GetActiveZoneName(); break;
    case u'%': out += u'%'; break;
    default:
        // not a conversion of the run-time library: kept as written
        out += u'%';
        if (alternate)
            out += u'#';
        out += conv;
        break;
    }
}

}  // namespace

WString FormatDateTime(const COleDateTime& date, WStringView format)
{
    SYSTEMTIME st;
    if (!date.GetAsSystemTime(st))
        return u"<unk>";
    WString pattern(format);
    if (date.m_dt <= 2.0) {
        if (pattern.find(u"%c") != WString::npos)
            platform::ReplaceAll(pattern, u"%c", u"%m/%d/%Y %H:%M:%S");
        else if (pattern.find(u"%x") != WString::npos)
            platform::ReplaceAll(pattern, u"%x", u"%m/%d/%Y");
        else
            platform::ReplaceAll(pattern, u"%y", u"%Y");
    }
    WString out;
    out.reserve(pattern.size() + 16);
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != u'%' || i + 1 == pattern.size()) {
            out += pattern[i];
            continue;
        }
        bool alternate = false;
        if (pattern[++i] == u'#' && i + 1 < pattern.size()) {
            alternate = true;
            ++i;
        }
        AppendConversion(out, pattern[i], alternate, st);
    }
    return out;
}

WString FormatDateTimeLocale(const COleDateTime& date) { return FormatDateTime(date, u"%c"); }

WString FormatDateForLog(const COleDateTime& date) { return FormatDateTime(date, u"%m/%d/%Y"); }

WString FormatDateTimeForLog(const COleDateTime& date) { return FormatDateTime(date, u"%m/%d/%Y %H:%M:%S"); }

WString FormatFileTimeForLog(const FILETIME& stamp)
{
    if (IsZeroFileTime(stamp))
        return u"<unk>";
    return FormatDateTime(FileTimeToDateTime(stamp), u"%m/%d/%Y %H:%M:%S");
}
