#include "interface/DialogHelpers.h"

#include "framework/ProductConstants.h"
#include "framework/SettingsKeys.h"
#include "interface/App.h"
#include "platform/ui/Kit.h"

#include <atomic>
#include <cmath>

namespace {

constexpr int kRtlUnset = -1;
constexpr size_t kMaxToolTip = 80;
std::atomic<int> g_firstWeekday{0};

}  // namespace

bool IsRightToLeft()
{
    CApp* app = GetApp();
    return app && app->GetOptions().rightToLeft;
}

void InitRightToLeft(CGlobalOptionsData& options)
{
    const int32_t stored = ReadStoredSetting(settings::RTL, kRtlUnset);
    if (stored != kRtlUnset)
        options.rightToLeft = stored == 1;
    else
        options.DetectRightToLeft();
}

void GetDialogIconSizes(int dpiY, int& large, int& small)
{
    int base = 16;
    if (IsWindowsVersionAtLeast(WINDOWS_VERSION_8))
        base = 24;
    else if (IsWindowsVersionAtLeast(WINDOWS_VERSION_7))
        base = 32;
    large = MulDiv(base, dpiY, 96);
    small = MulDiv(16, dpiY, 96);
}

GlyphSize CheckBoxGlyphSize(int dpiX, int dpiY)
{
    const bool vista = IsWindowsVersionEqual(WINDOWS_VERSION_VISTA);
    auto square = [](int edge) { return GlyphSize{edge, edge}; };
    if (dpiY < 120)
        return square(13);
    if (dpiY < 144 || dpiY > 288)
        return GlyphSize{MulDiv(13, dpiX, 96), MulDiv(13, dpiY, 96)};
    if (dpiY < 168)
        return square(vista ? 16 : 20);
    if (dpiY < 192)
        return square(vista ? 23 : 20);
    if (dpiY < 288)
        return square(IsWindowsVersionEqual(WINDOWS_VERSION_7) ? 20 : 26);
    return square(40);
}

GlyphSize GetCheckBoxGlyphSize()
{
    static const GlyphSize size = CheckBoxGlyphSize(platform::ui::GetScreenDpiX(), platform::ui::GetScreenDpiY());
    return size;
}

std::u16string GetControlToolTipText(unsigned controlId)
{
    const CString text = LoadResourceString(controlId);
    const size_t newline = text.find(u'\n');
    if (newline == CString::npos)
        return {};
    std::u16string tip = text.substr(newline + 1);
    tip = tip.substr(0, tip.find(u'\n'));
    return std::u16string(platform::CutToUnits(tip, kMaxToolTip));
}

int GetFirstWeekday() { return g_firstWeekday; }

void SetFirstWeekday(int weekday) { g_firstWeekday = weekday; }

COleDateTime StartOfWeek(const COleDateTime& date)
{
    const int weekday = date.GetStatus() == COleDateTime::valid ? date.GetDayOfWeek() : -1;
    int back = weekday + 5 - GetFirstWeekday();
    if (back >= 7)
        back -= 7;
    COleDateTime start = date;
    start.SetStatus(COleDateTime::valid);
    AddDays(start, -back);
    return start;
}

int CountMonthWeeks(const COleDateTime& date)
{
    const int year = date.GetYear(), month = date.GetMonth();
    COleDateTime first, next;
    if (year < 0 || first.SetDate(year, month, 1) != 0)
        return 0;
    next = first;
    if (AddMonths(next, 1, 1) != 1)
        return 0;
    COleDateTime last = next;
    AddDays(last, -1);
    COleDateTime end = StartOfWeek(last);
    AddDays(end, 6);
    double days = (end - StartOfWeek(first)).GetTotalDays();
    constexpr double kHalfSecond = 0.5 / 86400.0;
    days += days < 0 ? -kHalfSecond : kHalfSecond;
    return static_cast<int>(std::ceil(std::trunc(days) / 7.0));
}

int WeekdayPlus(int a, int b) { return (a + b + 1) % 7 + 1; }

int WeekdayOffset(int a, int b) { return (a - b + 5) % 7; }
