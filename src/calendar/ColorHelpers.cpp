#include "calendar/ColorHelpers.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

constexpr int kHlsMax = 240;
constexpr int kRgbMax = 255;
constexpr int kUndefinedHue = kHlsMax * 2 / 3;  // 160: grays have no hue

std::atomic<int> g_screenBits{32};
std::atomic<int> g_colorCount{0};

int Cap(int value) { return std::min(value, kRgbMax); }

template <class F>
COLORREF EachChannel(COLORREF a, F f)
{
    return RGB(f(GetRValue(a)), f(GetGValue(a)), f(GetBValue(a)));
}

template <class F>
COLORREF EachChannel(COLORREF a, COLORREF b, F f)
{
    return RGB(f(GetRValue(a), GetRValue(b)), f(GetGValue(a), GetGValue(b)), f(GetBValue(a), GetBValue(b)));
}

// Relative luminance of WCAG 2.0.
double Luminance(COLORREF a)
{
    auto linear = [](int channel) {
        const double c = channel / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(GetRValue(a)) + 0.7152 * linear(GetGValue(a)) + 0.0722 * linear(GetBValue(a));
}

COLORREF WithLightness(COLORREF a, int lightness)
{
    WORD h = 0, l = 0, s = 0;
    RGBToHLS(a, h, l, s);
    return HLSToRGB(h, static_cast<WORD>(std::clamp(lightness, 0, kHlsMax)), s);
}

}  // namespace

COLORREF AddToColor(int n, COLORREF a)
{
    return EachChannel(a, [n](int c) { return Cap(c + n); });
}

COLORREF DarkenColor(int n, COLORREF a)
{
    return EachChannel(a, [n](int c) { return MulDiv(c, kRgbMax - n, kRgbMax); });
}

COLORREF LightenColor(int n, COLORREF a)
{
    return EachChannel(a, [n](int c) { return c + MulDiv(kRgbMax - c, n, kRgbMax); });
}

COLORREF ShadowColor(COLORREF a)
{
    return RGB(MulDiv(GetRValue(a), 7, 10), MulDiv(GetGValue(a), 7, 10), MulDiv(GetBValue(a) + 55, 7, 10));
}

COLORREF BlendColors(COLORREF a, COLORREF b, int n)
{
    if (b == CLR_NONE)
        return CLR_NONE;
    return EachChannel(a, b, [n](int x, int y) { return (x * (kRgbMax - n) + y * n) / 256; });
}

COLORREF MixColors70(COLORREF a, COLORREF b)
{
    return EachChannel(a, b, [](int x, int y) { return Cap(MulDiv(x, 7, 10) + MulDiv(y, 3, 10)); });
}

COLORREF MixColors86(COLORREF a, COLORREF b)
{
    return EachChannel(a, b, [](int x, int y) { return Cap(MulDiv(x, 86, 100) + MulDiv(y, 14, 100)); });
}

COLORREF GrayColor(COLORREF a)
{
    const int gray = static_cast<int>(0.2126 * GetRValue(a) + 0.7152 * GetGValue(a) + 0.0722 * GetBValue(a));
    return RGB(gray, gray, gray);
}

COLORREF DarkerColor(COLORREF a)
{
    WORD h = 0, l = 0, s = 0;
    RGBToHLS(a, h, l, s);
    return HLSToRGB(h, static_cast<WORD>(l / 3), s);
}

COLORREF DimColor(COLORREF a)
{
    WORD h = 0, l = 0, s = 0;
    RGBToHLS(a, h, l, s);
    return HLSToRGB(h, static_cast<WORD>(l * 2 / 3), s);
}

COLORREF LighterColor(COLORREF a)
{
    WORD h = 0, l = 0, s = 0;
    RGBToHLS(a, h, l, s);
    return HLSToRGB(h, static_cast<WORD>(l < 242 ? l / 2 + 120 : kHlsMax), s);
}

COLORREF ComplementColor(COLORREF a)
{
    double h = 0, s = 0, v = 0;
    RGBToHSV(a, h, s, v);
    h += 180.0;
    while (h >= 360.0)
        h -= 360.0;
    return HSVToRGB(h, s, v);
}

void GetLightAndDarkColors(COLORREF a, COLORREF& light, COLORREF& dark)
{
    if (GetDisplayColorCount(FALSE) <= 256) {
        light = dark = a;
        return;
    }
    if (a == RGB(255, 255, 255)) {
        light = dark = a;
        return;
    }
    WORD h = 0, l = 0, s = 0;
    RGBToHLS(a, h, l, s);
    const bool isLight = IsLightColor(a) != 0;
    const int lighter = isLight ? (l >= 231 ? kHlsMax : l + 10) : (l >= 201 ? kHlsMax : l + 40);
    const int darker = std::max(0, l - (isLight ? 30 : 20));
    light = WithLightness(a, lighter);
    dark = WithLightness(a, darker);
}

COLORREF GetNearestScreenColor(COLORREF a)
{
    // A screen of 16 bits holds 5 bits of red and blue and 6 of green.
    if (g_screenBits == 16)
        return RGB(GetRValue(a) & 0xF8, GetGValue(a) & 0xFC, GetBValue(a) & 0xF8);
    return a & 0x00FFFFFF;
}

void SetScreenColorDepth(int bitsPerPixel)
{
    g_screenBits = bitsPerPixel;
    g_colorCount = 0;
}

int GetDisplayColorCount(BOOL refresh)
{
    int count = g_colorCount;
    if (count != 0 && !refresh)
        return count;
    switch (g_screenBits.load()) {
    case 2: count = 2; break;
    case 4: count = 16; break;
    case 8: count = 256; break;
    default: count = 64000; break;
    }
    g_colorCount = count;
    return count;
}

int IsLightColor(COLORREF a)
{
    const double r = GetRValue(a) / 255.0, g = GetGValue(a) / 255.0, b = GetBValue(a) / 255.0;
    const double one = 0.3 * r + 0.59 * g + 0.11 * b;
    const double two = 0.21 * r + 0.72 * g + 0.07 * b;
    return std::min(one, two) >= 0.5 ? 1 : 0;
}

int IsDarkColor(COLORREF a) { return IsLightColor(a) ? 0 : 1; }

int HasEnoughContrast(COLORREF a, COLORREF b, BOOL flag)
{
    const double la = Luminance(a), lb = Luminance(b);
    const double ratio = (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    return ratio >= (flag ? 4.5 : 7.0) ? 1 : 0;
}

void RGBToHLS(COLORREF a, WORD& hue, WORD& lightness, WORD& saturation)
{
    const int r = GetRValue(a), g = GetGValue(a), b = GetBValue(a);
    const int max = std::max({r, g, b}), min = std::min({r, g, b});
    const int l = ((max + min) * kHlsMax + kRgbMax) / (2 * kRgbMax);
    lightness = static_cast<WORD>(l);
    if (max == min) {
        saturation = 0;
        hue = kUndefinedHue;
        return;
    }
    const int range = max - min;
    const int s = l <= kHlsMax / 2 ? (range * kHlsMax + (max + min) / 2) / (max + min)
                                   : (range * kHlsMax + (2 * kRgbMax - max - min) / 2) / (2 * kRgbMax - max - min);
    auto delta = [&](int c) { return ((max - c) * (kHlsMax / 6) + range / 2) / range; };
    int h = 0;
    if (r == max)
        h = delta(b) - delta(g);
    else if (g == max)
        h = kHlsMax / 3 + delta(r) - delta(b);
    else
        h = 2 * kHlsMax / 3 + delta(g) - delta(r);
    if (h < 0)
        h += kHlsMax;
    if (h > kHlsMax)
        h -= kHlsMax;
    hue = static_cast<WORD>(h);
    saturation = static_cast<WORD>(s);
}

int HueToRGB(int m1, int m2, int hue)
{
    if (hue < 0)
        hue += kHlsMax;
    if (hue > kHlsMax)
        hue -= kHlsMax;
    if (hue < kHlsMax / 6)
        return m1 + ((m2 - m1) * hue + kHlsMax / 12) / (kHlsMax / 6);
    if (hue < kHlsMax / 2)
        return m2;
    if (hue < 2 * kHlsMax / 3)
        return m1 + ((m2 - m1) * (2 * kHlsMax / 3 - hue) + kHlsMax / 12) / (kHlsMax / 6);
    return m1;
}

COLORREF HLSToRGB(WORD hue, WORD lightness, WORD saturation)
{
    const int h = hue, l = lightness, s = saturation;
    if (s == 0) {
        const int gray = l * kRgbMax / kHlsMax;
        return RGB(gray, gray, gray);
    }
    const int m2 =
        l <= kHlsMax / 2 ? (l * (kHlsMax + s) + kHlsMax / 2) / kHlsMax : l + s - (l * s + kHlsMax / 2) / kHlsMax;
    const int m1 = 2 * l - m2;
    auto scale = [](int x) { return (x * kRgbMax + kHlsMax / 2) / kHlsMax; };
    return RGB(scale(HueToRGB(m1, m2, h + kHlsMax / 3)), scale(HueToRGB(m1, m2, h)),
               scale(HueToRGB(m1, m2, h - kHlsMax / 3)));
}

void RGBToHSV(COLORREF a, double& hue, double& saturation, double& value)
{
    const double r = GetRValue(a) / 255.0, g = GetGValue(a) / 255.0, b = GetBValue(a) / 255.0;
    const double max = std::max({r, g, b}), min = std::min({r, g, b});
    value = max;
    if (max == 0.0) {
        saturation = 0.0;
        hue = -1.0;
        return;
    }
    const double range = max - min;
    saturation = range / max;
    if (range == 0.0) {
        hue = 0.0;
        return;
    }
    if (r == max)
        hue = (g - b) / range;
    else if (g == max)
        hue = 2.0 + (b - r) / range;
    else
        hue = 4.0 + (r - g) / range;
    hue *= 60.0;
    if (hue < 0.0)
        hue += 360.0;
}

COLORREF HSVToRGB(double hue, double saturation, double value)
{
    auto channel = [](double c) { return static_cast<int>(c * 255.0); };
    if (saturation == 0.0)
        return RGB(channel(value), channel(value), channel(value));
    const double sectorHue = hue / 60.0;
    const int sector = static_cast<int>(std::floor(sectorHue));
    const double f = sectorHue - sector;
    const double p = value * (1.0 - saturation), q = value * (1.0 - saturation * f),
                 t = value * (1.0 - saturation * (1.0 - f));
    switch (((sector % 6) + 6) % 6) {
    case 0: return RGB(channel(value), channel(t), channel(p));
    case 1: return RGB(channel(q), channel(value), channel(p));
    case 2: return RGB(channel(p), channel(value), channel(t));
    case 3: return RGB(channel(p), channel(q), channel(value));
    case 4: return RGB(channel(t), channel(p), channel(value));
    default: return RGB(channel(value), channel(p), channel(q));
    }
}
