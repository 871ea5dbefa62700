/*
 * Tests the icon scaling helpers. SelectIconInterpolation chooses nearest-neighbour only for
 * whole-number enlargements and bicubic otherwise. ScaleIcon and ResampleIcon produce the resized
 * RGBA image, and ResizeImageListIcons rebuilds every icon of an image list at a new size. Edge
 * builds an opaque, half-dark and half-light image, and HasValueBetween looks for blended values
 * in its first channel. The last test checks what the theme support reports in this environment.
 */
#include "framework/SupportGraphicsHelpers.h"
#include "framework/XpThemeSupport.h"

#include <gtest/gtest.h>

using platform::IconImage;

namespace {

// Left half dark, right half light, opaque.
IconImage Edge(int size, uint8_t dark, uint8_t light)
{
    IconImage icon(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            uint8_t* p = icon.At(x, y);
            // Columns below size / 2 are dark: for size 16, columns 0 to 7 are dark and 8 to 15
            // light; channels 0 to 2 are equal, giving grey.
            p[0] = p[1] = p[2] = x < size / 2 ? dark : light;
            p[3] = 255;
        }
    return icon;
}

bool HasValueBetween(const IconImage& icon, uint8_t low, uint8_t high)
{
    // Steps 4 bytes per pixel and reads only the first channel, which Edge sets equal to the other
    // colour channels.
    for (size_t i = 0; i < icon.rgba.size(); i += 4)
        if (icon.rgba[i] > low && icon.rgba[i] < high)
            return true;
    return false;
}

}  // namespace

TEST(IconHelpers, InterpolationByWholeRatio)
{
    struct Case {
        int from, to, interpolation;
    };
    const Case cases[] = {
        {16, 32, kInterpolationNearest}, {16, 48, kInterpolationNearest}, {16, 31, kInterpolationBicubic},
        {16, 24, kInterpolationBicubic}, {16, 8, kInterpolationBicubic},  {32, 20, kInterpolationBicubic},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SelectIconInterpolation(c.from, c.to), c.interpolation) << c.from << " -> " << c.to;
}

TEST(IconHelpers, DoublingRepeatsPixelsWithoutSharpening)
{
    IconImage icon(2, 2);
    const uint8_t values[4] = {10, 80, 160, 240};
    for (int i = 0; i < 4; ++i) {
        uint8_t* p = icon.At(i % 2, i / 2);
        p[0] = values[i], p[1] = 1, p[2] = 2, p[3] = 255;
    }
    const IconImage out = ScaleIcon(&icon, 2, 2, 4, 4);
    ASSERT_EQ(out.width, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(out.At(x, y)[0], values[(y / 2) * 2 + x / 2]) << x << "," << y;
}

TEST(IconHelpers, BicubicMidpointBetweenTwoPixels)
{
    // Catmull-Rom halfway between 0 and 255 with repeated edges: 127.5.
    IconImage icon(2, 1);
    icon.At(0, 0)[3] = icon.At(1, 0)[3] = 255;
    icon.At(1, 0)[0] = 255;
    // Two input pixels resampled to three outputs: the outer samples land on the inputs and the
    // middle one halfway between.
    const IconImage out = ResampleIcon(icon, 3, 1, kInterpolationBicubic);
    EXPECT_EQ(out.At(0, 0)[0], 0);
    // 127.5 rounds up to 128.
    EXPECT_EQ(out.At(1, 0)[0], 128);
    EXPECT_EQ(out.At(2, 0)[0], 255);
}

TEST(IconHelpers, SmallerChangesBlendThenSharpen)
{
    const IconImage edge = Edge(16, 50, 200);
    // 24 is not a whole ratio of 16 and 8 is a reduction, so both take the bicubic path that
    // blends and then sharpens.
    for (int size : {24, 8}) {
        const IconImage out = ScaleIcon(&edge, 16, 16, size, size);
        ASSERT_EQ(out.width, size);
        // sharpening overshoots on both sides of the edge
        uint8_t low = 255, high = 0;
        for (size_t i = 0; i < out.rgba.size(); i += 4) {
            low = std::min(low, out.rgba[i]);
            high = std::max(high, out.rgba[i]);
        }
        EXPECT_LT(low, 50) << size;
        EXPECT_GT(high, 200) << size;
        EXPECT_EQ(out.At(0, 0)[3], 255);
    }
    // Doubling uses nearest-neighbour, so no blended grey strictly between the two input levels
    // appears.
    EXPECT_FALSE(HasValueBetween(ScaleIcon(&edge, 16, 16, 32, 32), 50, 200));
}

TEST(IconHelpers, SameSizeIsACopyAndNullStaysNull)
{
    const IconImage edge = Edge(4, 0, 255);
    EXPECT_EQ(ScaleIcon(&edge, 4, 4, 4, 4), edge);
    // A null source gives a null image rather than failing.
    EXPECT_TRUE(ScaleIcon(nullptr, 4, 4, 8, 8).IsNull());
}

TEST(IconHelpers, ResizeImageListIconsRebuildsEveryIcon)
{
    platform::ImageList list;
    ASSERT_TRUE(list.Create(16, 16, platform::ILC_COLOR32 | platform::ILC_MASK, 0, 1));
    for (int i = 0; i < 3; ++i)
        list.Add(Edge(16, 50, 200));
    ASSERT_TRUE(ResizeImageListIcons(list, 16, 16, 20, 20, platform::ILC_COLOR32 | platform::ILC_MASK));
    EXPECT_EQ(list.Width(), 20);
    EXPECT_EQ(list.GetImageCount(), 3);
    EXPECT_EQ(list.GetIcon(2).width, 20);
    // The requested flags are applied to the rebuilt list.
    EXPECT_EQ(list.Flags(), platform::ILC_COLOR32 | platform::ILC_MASK);
    // Equal sizes with flags 0 still succeed and leave the width unchanged.
    EXPECT_TRUE(ResizeImageListIcons(list, 20, 20, 20, 20, 0));
    EXPECT_EQ(list.Width(), 20);
}

TEST(ThemeSupport, UnusableWithCommonControlsSix)
{
    // In this environment common controls report 0x60000, and with that version theme support is
    // unusable and reports no active theme.
    EXPECT_EQ(CXpThemeSupport::GetCommonControlsVersion(), 0x60000u);
    EXPECT_FALSE(CXpThemeSupport::IsUsable());
    EXPECT_FALSE(CXpThemeSupport::IsThemeActive());
    EXPECT_EQ(GetDllVersion(u"COMCTL32.DLL"), 0x60000u);
    EXPECT_EQ(GetDllVersion(u"uxtheme.dll"), 0u);
    EXPECT_STREQ(CXpThemeSupport::kFunctionNames[47], "SetWindowTheme");
}
