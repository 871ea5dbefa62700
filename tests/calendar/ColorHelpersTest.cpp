/*
 * Checks the colour helpers against worked values. The cases cover channel arithmetic and blends,
 * RGB and HLS round trips on a 0 to 240 scale, and HSV conversion and complements. They also cover
 * light, dark and contrast tests. SetScreenColorDepth sets a depth that later calls use, and the
 * last test resets it to 32 so other tests see the usual depth.
 */
#include "calendar/ColorHelpers.h"

#include <gtest/gtest.h>

namespace {

TEST(ColorHelpers, ChannelArithmetic)
{
    struct Case {
        const char* what;
        COLORREF got;
        COLORREF expected;
    };
    const COLORREF c = RGB(200, 100, 50);
    // Darken 51 scales each channel by 204/255, so 200 becomes 160. Lighten 51 moves a fifth of
    // the way to 255, so 200 becomes 211. Add clamps at 255.
    const Case cases[] = {
        {"add", AddToColor(60, c), RGB(255, 160, 110)},
        {"darken", DarkenColor(51, c), RGB(160, 80, 40)},
        {"lighten", LightenColor(51, c), RGB(211, 131, 91)},
        {"shadow", ShadowColor(c), RGB(140, 70, 74)},
        {"blend none", BlendColors(c, CLR_NONE, 100), CLR_NONE},
        {"blend 0", BlendColors(RGB(255, 128, 1), RGB(0, 0, 0), 0), RGB(254, 127, 0)},  // x 255 / 256
        {"blend", BlendColors(RGB(255, 0, 0), RGB(0, 0, 255), 128), RGB(126, 0, 127)},
        {"mix 70", MixColors70(RGB(255, 255, 0), RGB(255, 0, 0)), RGB(255, 179, 0)},
        {"mix 86", MixColors86(RGB(100, 0, 0), RGB(0, 100, 0)), RGB(86, 14, 0)},
        {"gray", GrayColor(RGB(255, 0, 0)), RGB(54, 54, 54)},
    };
    for (const auto& k : cases)
        EXPECT_EQ(k.got, k.expected) << k.what << std::hex << " got " << k.got;
}

TEST(ColorHelpers, HlsOnTheColourDialogsScale)
{
    struct Case {
        COLORREF rgb;
        WORD h, l, s;
    };
    // Hue runs 0 to 240, with green at 80 and blue at 160. The greys here report hue 160. Purple's
    // lightness is (128 + 0) / 2 scaled to 240, about 60.
    const Case cases[] = {
        {RGB(0, 0, 0), 160, 0, 0},        {RGB(127, 127, 127), 160, 120, 0}, {RGB(255, 255, 255), 160, 240, 0},
        {RGB(255, 0, 0), 0, 120, 240},    {RGB(0, 255, 0), 80, 120, 240},    {RGB(0, 0, 255), 160, 120, 240},
        {RGB(128, 0, 128), 200, 60, 240},
    };
    for (const auto& c : cases) {
        WORD h = 0, l = 0, s = 0;
        RGBToHLS(c.rgb, h, l, s);
        EXPECT_EQ(h, c.h) << std::hex << c.rgb;
        EXPECT_EQ(l, c.l) << std::hex << c.rgb;
        EXPECT_EQ(s, c.s) << std::hex << c.rgb;
        EXPECT_EQ(HLSToRGB(h, l, s), c.rgb) << std::hex << c.rgb;
    }
    EXPECT_EQ(HLSToRGB(0, 240, 0), RGB(255, 255, 255));
    // For pure red these give a third (85), two thirds (170), and halfway to white (128 in the
    // other channels).
    EXPECT_EQ(DarkerColor(RGB(255, 0, 0)), RGB(85, 0, 0));
    EXPECT_EQ(DimColor(RGB(255, 0, 0)), RGB(170, 0, 0));
    EXPECT_EQ(LighterColor(RGB(255, 0, 0)), RGB(255, 128, 128));
}

TEST(ColorHelpers, HsvAndComplement)
{
    double h = 0, s = 0, v = 0;
    RGBToHSV(RGB(0, 0, 0), h, s, v);
    // Black has no hue and reports -1, with saturation 0.
    EXPECT_EQ(h, -1.0);
    EXPECT_EQ(s, 0.0);
    RGBToHSV(RGB(255, 0, 255), h, s, v);
    EXPECT_DOUBLE_EQ(h, 300.0);
    EXPECT_DOUBLE_EQ(s, 1.0);
    EXPECT_DOUBLE_EQ(v, 1.0);
    EXPECT_EQ(HSVToRGB(120.0, 1.0, 1.0), RGB(0, 255, 0));
    EXPECT_EQ(HSVToRGB(0.0, 0.0, 0.5), RGB(127, 127, 127));
    EXPECT_EQ(ComplementColor(RGB(255, 0, 0)), RGB(0, 255, 255));
    // The complement turns the hue half a circle.
    EXPECT_EQ(ComplementColor(RGB(0, 0, 255)), RGB(255, 255, 0));  // 240 + 180 wraps to 60
}

TEST(ColorHelpers, BrightnessAndContrast)
{
    EXPECT_TRUE(IsLightColor(RGB(255, 255, 255)));
    EXPECT_TRUE(IsDarkColor(RGB(0, 0, 128)));
    EXPECT_TRUE(IsDarkColor(RGB(255, 255, 0)) == 0);
    // Black on white is 21:1, enough under both limits; equal colours are 1:1.
    EXPECT_TRUE(HasEnoughContrast(RGB(0, 0, 0), RGB(255, 255, 255), FALSE));
    EXPECT_FALSE(HasEnoughContrast(RGB(90, 90, 90), RGB(90, 90, 90), TRUE));
    // #767676 on white is about 4.54:1: enough for large text only.
    EXPECT_TRUE(HasEnoughContrast(RGB(0x76, 0x76, 0x76), RGB(255, 255, 255), TRUE));
    EXPECT_FALSE(HasEnoughContrast(RGB(0x76, 0x76, 0x76), RGB(255, 255, 255), FALSE));
}

TEST(ColorHelpers, LightAndDarkByTheScreen)
{
    COLORREF light = 0, dark = 0;
    // At 8 bits per pixel the colours come back unchanged.
    SetScreenColorDepth(8);
    EXPECT_EQ(GetDisplayColorCount(FALSE), 256);
    GetLightAndDarkColors(RGB(10, 20, 30), light, dark);
    EXPECT_EQ(light, RGB(10, 20, 30));
    EXPECT_EQ(dark, RGB(10, 20, 30));
    SetScreenColorDepth(32);
    EXPECT_EQ(GetDisplayColorCount(TRUE), 64000);
    GetLightAndDarkColors(RGB(255, 255, 255), light, dark);
    EXPECT_EQ(light, RGB(255, 255, 255));
    EXPECT_EQ(dark, RGB(255, 255, 255));
    GetLightAndDarkColors(RGB(255, 0, 0), light, dark);  // dark colour: +40 and -20
    EXPECT_EQ(light, HLSToRGB(0, 160, 240));
    EXPECT_EQ(dark, HLSToRGB(0, 100, 240));
    SetScreenColorDepth(16);
    // At 16 bits the channels are cut to 5, 6 and 5 bits: 0x13 becomes 0x10, 0x27 becomes 0x24 and
    // 0x3F becomes 0x38.
    EXPECT_EQ(GetNearestScreenColor(RGB(0x13, 0x27, 0x3F)), RGB(0x10, 0x24, 0x38));
    SetScreenColorDepth(32);
}

}  // namespace
