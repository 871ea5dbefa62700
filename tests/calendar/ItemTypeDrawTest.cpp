/*
 * Checks how CItemTypeMan draws type icons through a Painter. Cases are a type's own icon, the
 * default icon for an index outside the types, an overlay drawn over it, and other sizes stretched
 * from the small icon. BufferPainter paints into an RGBA IconImage and logs each DrawIcon
 * rectangle. The fixture gives every icon its own colour and a transparent left column, so reading
 * a pixel shows which icon landed where.
 */
#include "calendar/ItemTypeMan.h"

#include <gtest/gtest.h>

namespace {

using platform::IconImage;

// A surface of pixels that records where icons went.
class BufferPainter : public platform::Painter {
public:
    BufferPainter(int width, int height) : canvas(width, height) {}
    // The COLORREF holds red in its low byte, then green, then blue.
    void FillRect(int x, int y, int width, int height, COLORREF color) override
    {
        for (int py = y; py < y + height; ++py)
            for (int px = x; px < x + width; ++px)
                Set(px, py, color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
    }
    void DrawIcon(const IconImage& icon, int x, int y, int width, int height) override
    {
        draws.push_back({x, y, width, height});
        // Stretches to the target size by nearest pixel and copies only pixels with nonzero alpha,
        // so transparent parts leave the surface as it was.
        const IconImage fitted = platform::StretchNearest(icon, width, height);
        for (int py = 0; py < height; ++py)
            for (int px = 0; px < width; ++px)
                if (fitted.At(px, py)[3] != 0)
                    Set(x + px, y + py, fitted.At(px, py)[0], fitted.At(px, py)[1], fitted.At(px, py)[2]);
    }
    const uint8_t* At(int x, int y) const { return canvas.At(x, y); }

    struct Draw {
        int x, y, width, height;
        bool operator==(const Draw&) const = default;
    };
    std::vector<Draw> draws;
    IconImage canvas;

private:
    void Set(int x, int y, int r, int g, int b)
    {
        // Clips to the canvas; every written pixel gets alpha 255, which the tests use to tell
        // drawn pixels from untouched ones.
        if (x < 0 || y < 0 || x >= canvas.width || y >= canvas.height)
            return;
        uint8_t* p = canvas.At(x, y);
        p[0] = static_cast<uint8_t>(r), p[1] = static_cast<uint8_t>(g), p[2] = static_cast<uint8_t>(b), p[3] = 255;
    }
};

// An icon of one colour with a transparent left column.
IconImage Solid(int size, uint8_t r, uint8_t g, uint8_t b)
{
    IconImage icon(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 1; x < size; ++x) {
            uint8_t* p = icon.At(x, y);
            p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
        }
    return icon;
}

class ItemTypeDrawing : public ::testing::Test {
protected:
    void SetUp() override
    {
        CTypeObj type;
        type.SetName(u"Meeting");
        // Red small and green large for the one type, blue for the defaults, so each check can
        // name its source by a single channel.
        const IconImage small = Solid(16, 200, 0, 0), large = Solid(32, 0, 200, 0);
        ASSERT_EQ(types_.AddType(type, &small, &large, true), 1);
        types_.DefaultSmallIcons().Create(16, 16, kIconListFlags, 1, 1);
        types_.DefaultSmallIcons().Add(Solid(16, 0, 0, 200));
        types_.DefaultLargeIcons().Create(32, 32, kIconListFlags, 1, 1);
        types_.DefaultLargeIcons().Add(Solid(32, 0, 0, 100));
        types_.OverlayIcons().Create(16, 16, kIconListFlags, 1, 1);
        IconImage corner(16, 16);  // one opaque pixel at (15, 15)
        uint8_t* p = corner.At(15, 15);
        p[0] = p[1] = p[2] = p[3] = 255;
        types_.OverlayIcons().Add(corner);
    }
    CItemTypeMan types_;
};

TEST_F(ItemTypeDrawing, TypeIconDefaultIconAndOverlay)
{
    BufferPainter dc(80, 40);
    types_.DrawSmallIcon(dc, 0, 2, 3, 0, FALSE);
    types_.DrawSmallIcon(dc, 5, 20, 3, 0, TRUE);  // outside the types: the default icon
    types_.DrawLargeIcon(dc, -1, 40, 0, 0, FALSE);
    EXPECT_EQ(dc.At(3, 3)[0], 200);
    EXPECT_EQ(dc.At(2, 3)[3], 0);  // the transparent column leaves the surface
    EXPECT_EQ(dc.At(21, 3)[2], 200);
    EXPECT_EQ(dc.At(35, 18)[0], 255);  // the overlay over the default icon
    EXPECT_EQ(dc.At(41, 0)[2], 100);
    // The TRUE call logs two draws in the same place, the icon and then the overlay, whose pixel
    // at (15, 15) lands at (35, 18).
    const std::vector<BufferPainter::Draw> expected = {{2, 3, 16, 16},
                                                       {20, 3, 16, 16},
                                                       {20, 3, 16, 16},
                                                       {40, 0, 32, 32}};
    EXPECT_EQ(dc.draws, expected);
}

TEST_F(ItemTypeDrawing, OtherSizesStretchTheSmallIconOnTheColour)
{
    BufferPainter dc(40, 40);
    types_.DrawIconSized(dc, 0x00FFFFFF, 0, 0, 0, 32, 32, 0, FALSE);  // 32: the large icon as it is
    EXPECT_EQ(dc.At(5, 5)[1], 200);
    BufferPainter stretched(40, 40);
    types_.DrawIconSized(stretched, 0x00FFFFFF, 0, 0, 0, 24, 24, 0, FALSE);
    // A 24-pixel size is stretched from the 16-pixel small icon. Under nearest sampling, output
    // pixel 12 reads source 8 and pixel 23 reads source 15, both opaque red, while pixel 0 reads
    // the transparent column.
    EXPECT_EQ(stretched.draws, (std::vector<BufferPainter::Draw>{{0, 0, 24, 24}}));
    EXPECT_EQ(stretched.At(12, 12)[0], 200);
    EXPECT_EQ(stretched.At(0, 12)[3], 0);  // still transparent where the mask is
    EXPECT_EQ(stretched.At(23, 23)[3], 255);
}

}  // namespace
