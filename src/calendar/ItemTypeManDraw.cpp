// The item types' icons drawn on a painter.

#include "calendar/ItemTypeMan.h"

namespace {

using platform::IconImage;
using platform::ImageList;

// The type's icon from list, or the default list's first for an index outside it.
IconImage IconOf(const ImageList& list, const ImageList& fallback, int index)
{
    // A negative index, or one at or past the count (index 5 of 5 images), takes image 0 of the
    // fallback list.
    if (index >= 0 && index < list.GetImageCount())
        return list.GetIcon(index);
    return fallback.GetIcon(0);
}

void Draw(platform::Painter& dc, const IconImage& icon, int x, int y)
{
    // A null icon draws nothing; any other draws at its own width and height, unscaled.
    if (!icon.IsNull())
        dc.DrawIcon(icon, x, y, icon.width, icon.height);
}

// The icon on the colour, its transparent pixels (the mask) left transparent,
// stretched to the size.
IconImage OnColourStretched(const IconImage& icon, COLORREF color, int width, int height)
{
    // A null icon or a width or height of 0 or less gives a null image, which Draw then skips.
    if (icon.IsNull() || width <= 0 || height <= 0)
        return {};
    IconImage composed = icon;
    // COLORREF keeps red in the low byte, then green, then blue; back[c] is blended into pixel
    // byte c.
    const int back[3] = {static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                         static_cast<int>((color >> 16) & 0xFF)};
    for (int py = 0; py < composed.height; ++py) {
        for (int px = 0; px < composed.width; ++px) {
            uint8_t* p = composed.At(px, py);
            // Pixels with alpha 0 are left as they are, so they stay transparent after the
            // stretch.
            if (p[3] == 0)
                continue;
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<uint8_t>((p[c] * p[3] + back[c] * (255 - p[3]) + 127) / 255);
            // The blended pixel becomes opaque, since the colour now fills in what the icon let
            // through.
            p[3] = 255;
        }
    }
    // The stretch comes after the blend, so nearest-neighbour copies whole composed pixels.
    return platform::StretchNearest(composed, width, height);
}

}  // namespace

void CItemTypeMan::DrawSmallIcon(platform::Painter& dc, int index, int x, int y, UINT, BOOL overlay) const
{
    Draw(dc, IconOf(smallIcons_, defaultSmall_, index), x, y);
    // The overlay is drawn after the icon at the same origin, so it lies on top.
    if (overlay)
        Draw(dc, overlay_.GetIcon(0), x, y);
}

void CItemTypeMan::DrawLargeIcon(platform::Painter& dc, int index, int x, int y, UINT, BOOL overlay) const
{
    Draw(dc, IconOf(largeIcons_, defaultLarge_, index), x, y);
    if (overlay)
        Draw(dc, overlay_.GetIcon(0), x, y);
}

void CItemTypeMan::DrawIcon(platform::Painter& dc, int index, int x, int y, UINT, BOOL overlay) const
{
    // Both lists follow the screen's resolution, the fallback as much as the type's icon.
    Draw(dc, IconOf(GetSmallImageList(), GetDefaultImageList(), index), x, y);
    if (overlay)
        Draw(dc, overlay_.GetIcon(0), x, y);
}

void CItemTypeMan::DrawIconSized(platform::Painter& dc, COLORREF color, int index, int x, int y, int width, int height,
                                 UINT style, BOOL overlay) const
{
    // Only an exact 16 x 16 or 32 x 32 is drawn unstretched; 16 x 32 or 24 x 24 is stretched, and
    // only then is the colour used.
    if (width == kSmallIconSize && height == kSmallIconSize)
        DrawSmallIcon(dc, index, x, y, style, overlay);
    else if (width == kLargeIconSize && height == kLargeIconSize)
        DrawLargeIcon(dc, index, x, y, style, overlay);
    else
        DrawIconStretched(dc, color, index, x, y, width, height, overlay);
}

void CItemTypeMan::DrawIconStretched(platform::Painter& dc, COLORREF color, int index, int x, int y, int width,
                                     int height, BOOL overlay) const
{
    Draw(dc, OnColourStretched(IconOf(smallIcons_, defaultSmall_, index), color, width, height), x, y);
    // The overlay is composed at 16 x 16 whatever the size: at 48 x 48 the icon fills the area
    // while the overlay covers its top-left 16 x 16.
    if (overlay)
        Draw(dc, OnColourStretched(overlay_.GetIcon(0), color, kSmallIconSize, kSmallIconSize), x, y);
}
