/*
 * Carries platform::Painter calls to a borrowed QPainter, unpacking COLORREF colors and copying
 * icons into RGBA images.
 */
#include "platform/ui/QtPainter.h"

#include <QImage>
#include <QPainter>

#include <cstring>

namespace platform::ui {

QImage ToQImage(const IconImage& icon)
{
    if (icon.IsNull())
        return {};
    QImage image(icon.width, icon.height, QImage::Format_RGBA8888);
    for (int y = 0; y < icon.height; ++y)
        std::memcpy(image.scanLine(y), icon.At(0, y), static_cast<size_t>(icon.width) * 4);
    return image;
}

void QtPainter::FillRect(int x, int y, int width, int height, COLORREF color)
{
    // Red is the low byte: 0x0000FF paints (255, 0, 0).
    painter_.fillRect(x, y, width, height, QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF));
}

void QtPainter::DrawIcon(const IconImage& icon, int x, int y, int width, int height)
{
    const QImage image = ToQImage(icon);
    // The image is scaled to the given rectangle; a size of zero or less draws nothing.
    if (image.isNull() || width <= 0 || height <= 0)
        return;
    painter_.drawImage(QRect(x, y, width, height), image);
}

}  // namespace platform::ui
