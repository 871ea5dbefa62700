/*
 * Renders the etched-line widget into images and checks single pixels against a fixed palette.
 * Without text, the line starts at x = 1; with text, it starts after the text width plus 7. The
 * line is a Mid shadow row over a Light highlight row, with the highlight also running up the
 * right edge.
 */
#include "calendar/ui/TextLine.h"
#include "common/UiFixture.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPalette>

namespace {

class TextLine : public qmtr::test::UiFixture {
protected:
    static QImage Render(CTextLine& line)
    {
        // Fixed Button, Light and Mid colours let pixel colours be compared exactly.
        QPalette colours = line.palette();
        colours.setColor(QPalette::Button, QColor(0xE0, 0xE0, 0xE0));
        colours.setColor(QPalette::Light, QColor(0xFF, 0xFF, 0xFF));
        colours.setColor(QPalette::Mid, QColor(0x80, 0x80, 0x80));
        line.setPalette(colours);
        // At 20 pixels high, half height is 10, so the shadow lies on row 11 and the highlight on
        // row 12.
        line.resize(200, 20);
        QImage image(line.size(), QImage::Format_RGB32);
        line.render(&image);
        return image;
    }
};

TEST_F(TextLine, EtchedLineRunsFromTheTextToTheRightEdge)
{
    CTextLine empty;
    const QImage bare = Render(empty);
    EXPECT_EQ(empty.LineStart(), 1);
    EXPECT_EQ(bare.pixelColor(0, 11), QColor(0xE0, 0xE0, 0xE0));    // left of the line: the background
    EXPECT_EQ(bare.pixelColor(1, 11), QColor(0x80, 0x80, 0x80));    // shadow at half height + 1
    EXPECT_EQ(bare.pixelColor(1, 12), QColor(0xFF, 0xFF, 0xFF));    // highlight below it
    EXPECT_EQ(bare.pixelColor(199, 10), QColor(0xFF, 0xFF, 0xFF));  // and up the right edge

    CTextLine titled(QStringLiteral("&Options"));
    const QImage text = Render(titled);
    const int start = titled.LineStart();
    // The mnemonic ampersand adds no width, so the start is measured on "Options".
    EXPECT_EQ(start, QFontMetrics(titled.font()).horizontalAdvance(QStringLiteral("Options")) + 7);
    EXPECT_EQ(text.pixelColor(start - 1, 11), QColor(0xE0, 0xE0, 0xE0));
    EXPECT_EQ(text.pixelColor(start, 11), QColor(0x80, 0x80, 0x80));
}

TEST_F(TextLine, OnATabPageTheBackgroundStays)
{
    CTextLine line;
    line.SetTabPage(true);
    line.resize(100, 20);
    QImage image(line.size(), QImage::Format_RGB32);
    image.fill(QColor(0x12, 0x34, 0x56));
    // Empty render flags keep Qt from drawing the window background, so on a tab page the
    // pre-filled colour must survive the widget's own painting.
    line.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    EXPECT_EQ(image.pixelColor(0, 2), QColor(0x12, 0x34, 0x56));
}

}  // namespace
