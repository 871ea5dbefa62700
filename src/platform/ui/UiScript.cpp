/*
 * Holds the installed test script in a global pointer that ScopedUiScript sets and restores, and
 * saves screenshots of kit windows into the script's directory. Each file is named from the
 * caption after an optional prefix, with a counter that keeps names unique for the script's life.
 * The picture carries a drawn title bar, and only files that were saved are recorded.
 */
#include "platform/ui/UiScript.h"

#include "platform/Text.h"
#include "platform/ui/KitWindows.h"

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

#include <algorithm>

namespace platform::ui {

namespace {
UiScript* g_script = nullptr;

// "About Brightfen for Google" -> "about-brightfen-for-google".
std::string FileNamePart(const std::u16string& caption)
{
    std::string out;
    // ASCII letters are lowercased and digits kept; every run of other characters, non-ASCII ones
    // included, becomes one hyphen, never a leading one. "Save As..." gives "save-as".
    for (char16_t c : caption) {
        if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'))
            out += static_cast<char>(c);
        else if (c >= u'A' && c <= u'Z')
            out += static_cast<char>(c - u'A' + 'a');
        else if (!out.empty() && out.back() != '-')
            out += '-';
    }
    while (!out.empty() && out.back() == '-')
        out.pop_back();
    if (out.size() > 60)
        out.resize(60);
    return out.empty() ? "window" : out;
}
}  // namespace

std::string UiScript::NextScreenshotName(const std::u16string& caption)
{
    std::string base = (screenshotPrefix.empty() ? "" : screenshotPrefix + "-") + FileNamePart(caption);
    std::string name = base;
    // The same caption three times gives "save-as", "save-as-2" and "save-as-3".
    for (int n = 2; std::find(used_.begin(), used_.end(), name) != used_.end(); ++n)
        name = base + "-" + std::to_string(n);
    used_.push_back(name);
    return name + ".png";
}

UiScript* GetUiScript() { return g_script; }

ScopedUiScript::ScopedUiScript(UiScript& script) : previous_(g_script) { g_script = &script; }

ScopedUiScript::~ScopedUiScript() { g_script = previous_; }

void SaveScreenshot(QWidget& widget, const std::u16string& caption)
{
    UiScript* script = g_script;
    if (!script || script->screenshotDir.empty())
        return;
    std::error_code ec;
    // A failure here is ignored; the save below then fails, and nothing is recorded.
    std::filesystem::create_directories(script->screenshotDir, ec);
    const std::filesystem::path file = script->screenshotDir / script->NextScreenshotName(caption);
    // Offscreen windows have no frame: a title bar is drawn above the picture so
    // that the caption can be looked at too.
    const QPixmap content = widget.grab();
    const QFont font = QApplication::font();
    // The bar is the font's height plus 10 pixels, inset 8 pixels on each side for the caption,
    // which is aligned right for right-to-left windows.
    const int bar = QFontMetrics(font).height() + 10;
    QImage image(content.width(), content.height() + bar, QImage::Format_ARGB32);
    image.fill(widget.palette().color(QPalette::Window));
    {
        QPainter painter(&image);
        painter.fillRect(0, 0, image.width(), bar, QColor(0x3A, 0x5F, 0x8F));
        painter.setPen(Qt::white);
        painter.setFont(font);
        const int flags =
            Qt::AlignVCenter | (widget.layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft);
        painter.drawText(QRect(8, 0, image.width() - 16, bar), flags, ToQString(caption));
        painter.drawPixmap(0, bar, content);
    }
    // Only a saved file is added to the script's list.
    if (image.save(QString::fromStdString(file.string()), "PNG"))
        script->screenshots.push_back(file.string());
}

}  // namespace platform::ui
