#pragma once

// The kit's painter: platform::Painter over a QPainter.

#include "platform/Painter.h"

class QPainter;
class QImage;

namespace platform::ui {

class QtPainter : public platform::Painter {
public:
    explicit QtPainter(QPainter& painter) : painter_(painter) {}
    void FillRect(int x, int y, int width, int height, COLORREF color) override;
    void DrawIcon(const IconImage& icon, int x, int y, int width, int height) override;

private:
    QPainter& painter_;
};

// The icon as a Qt image (straight alpha); a null image for a null icon.
QImage ToQImage(const IconImage& icon);

}  // namespace platform::ui
