#pragma once

// Colour helpers on COLORREF values (0x00BBGGRR, red in the low byte):
// lightening, darkening, blending, HLS (0..240 scale, hue 160 for grays) and
// HSV (hue in degrees, saturation and value 0..1) conversions, brightness
// tests and the WCAG contrast test.

#include "platform/WinTypes.h"

inline constexpr COLORREF CLR_NONE = 0xFFFFFFFF;

inline constexpr COLORREF RGB(int r, int g, int b)
{
    return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
inline constexpr int GetRValue(COLORREF c) { return static_cast<int>(c & 0xFF); }
inline constexpr int GetGValue(COLORREF c) { return static_cast<int>((c >> 8) & 0xFF); }
inline constexpr int GetBValue(COLORREF c) { return static_cast<int>((c >> 16) & 0xFF); }

COLORREF AddToColor(int n, COLORREF a);
COLORREF DarkenColor(int n, COLORREF a);
COLORREF LightenColor(int n, COLORREF a);
COLORREF ShadowColor(COLORREF a);
// CLR_NONE when b is CLR_NONE.
COLORREF BlendColors(COLORREF a, COLORREF b, int n);
COLORREF MixColors70(COLORREF a, COLORREF b);
COLORREF MixColors86(COLORREF a, COLORREF b);
COLORREF GrayColor(COLORREF a);
COLORREF DarkerColor(COLORREF a);
COLORREF DimColor(COLORREF a);
COLORREF LighterColor(COLORREF a);
COLORREF ComplementColor(COLORREF a);
void GetLightAndDarkColors(COLORREF a, COLORREF& light, COLORREF& dark);
COLORREF GetNearestScreenColor(COLORREF a);
// 2, 16, 256 or 64000 by the screen's bits per pixel; cached until refresh is asked.
int GetDisplayColorCount(BOOL refresh);
// The screen's bits per pixel the two above go by (32 until the UI says otherwise).
void SetScreenColorDepth(int bitsPerPixel);
int IsLightColor(COLORREF a);
int IsDarkColor(COLORREF a);
// The contrast ratio reaches 4.5 (flag set) or 7 (flag clear).
int HasEnoughContrast(COLORREF a, COLORREF b, BOOL flag);
void RGBToHLS(COLORREF a, WORD& hue, WORD& lightness, WORD& saturation);
COLORREF HLSToRGB(WORD hue, WORD lightness, WORD saturation);
int HueToRGB(int m1, int m2, int hue);
void RGBToHSV(COLORREF a, double& hue, double& saturation, double& value);
COLORREF HSVToRGB(double hue, double saturation, double value);
