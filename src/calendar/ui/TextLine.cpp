#include "calendar/ui/TextLine.h"

#include <QFontMetrics>
#include <QPainter>

namespace {
constexpr int kMaxText = 127;
constexpr int kGap = 7;

// The text as it shows: at most 127 characters, mnemonic marks removed.
QString VisibleText(const QString& text)
{
    QString visible = text.left(kMaxText);
    visible.remove(QChar(u'&'));
    return visible;
}
}  // namespace

CTextLine::CTextLine(const QString& text, QWidget* parent) : QLabel(text, parent) { setFrameShape(QFrame::NoFrame); }

CTextLine::~CTextLine() = default;

int CTextLine::LineStart() const
{
    const QString visible = VisibleText(text());
    return visible.isEmpty() ? 1 : QFontMetrics(font()).horizontalAdvance(visible) + kGap;
}

void CTextLine::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect client = rect();
    const QPalette& colours = palette();
    if (!tabPage_)
        painter.fillRect(client, colours.color(QPalette::Button));
    const QString visible = VisibleText(text());
    painter.setFont(font());
    const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
    if (isEnabled()) {
        painter.setPen(colours.color(QPalette::ButtonText));
        painter.drawText(client, flags, visible);
    } else {
        painter.setPen(colours.color(QPalette::Light));
        painter.drawText(client.translated(1, 1), flags, visible);
        painter.setPen(colours.color(QPalette::Mid));
        painter.drawText(client, flags, visible);
    }
    const int x0 = LineStart();
    const int y = client.height() / 2;
    const int right = client.right();
    painter.setPen(QPen(colours.color(QPalette::Light), 1));
    painter.drawLine(x0, y + 2, right, y + 2);
    painter.drawLine(right, y + 2, right, y);
    painter.setPen(QPen(colours.color(QPalette::Mid), 1));
    painter.drawLine(x0, y + 1, right, y + 1);
}

// The meta-object code stays with its class, so that a program links only what it uses.
#include "moc_TextLine.cpp"
