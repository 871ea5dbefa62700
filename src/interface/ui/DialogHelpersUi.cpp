#include "interface/ui/DialogHelpersUi.h"

#include "framework/LogMan.h"
#include "framework/TextConversions.h"
#include "interface/DialogHelpers.h"
#include "interface/ui/Resources.h"
#include "platform/ui/KitWindows.h"

#include <QComboBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QWidget>

void ApplyRtlLayout(QWidget* window)
{
    // Mirrored already means by its own setting: a page that only inherits its
    // sheet's direction still gets its edits and texts aligned.
    if (!window || !IsRightToLeft() ||
        (window->testAttribute(Qt::WA_SetLayoutDirection) && window->layoutDirection() == Qt::RightToLeft))
        return;
    window->setLayoutDirection(Qt::RightToLeft);
    for (QLineEdit* edit : window->findChildren<QLineEdit*>(Qt::FindDirectChildrenOnly))
        edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Qt aligns a text by the text's own direction, so a label in English would
    // stay at the left edge of a mirrored window: texts set to the left go to
    // the right edge, whatever their language; centred ones stay centred.
    for (QLabel* label : window->findChildren<QLabel*>()) {
        const Qt::Alignment alignment = label->alignment();
        if ((alignment & Qt::AlignHorizontal_Mask) == Qt::AlignLeft)
            label->setAlignment((alignment & ~Qt::AlignHorizontal_Mask) | Qt::AlignRight | Qt::AlignAbsolute);
    }
}

void LoadDialogIcons(int iconId, QPixmap& large, QPixmap& small)
{
    int largeSize = 0, smallSize = 0;
    GetDialogIconSizes(platform::ui::GetScreenDpiY(), largeSize, smallSize);
    large = LoadIconResource(iconId, largeSize);
    small = LoadIconResource(iconId, smallSize);
}

void SetDialogIcons(QWidget* window, const QPixmap& large, const QPixmap& small)
{
    if (!window)
        return;
    QIcon icon;
    if (!large.isNull())
        icon.addPixmap(large);
    if (!small.isNull())
        icon.addPixmap(small);
    window->setWindowIcon(icon);
}

void SetComboSelectionHeight(QComboBox* combo, int height)
{
    if (combo && height > 0)
        combo->setFixedHeight(height);
}

void BringPopupToForeground(HWND window)
{
    HWND target = window ? window : platform::ui::GetMainWindow();
    if (target)
        platform::ui::BringToForeground(platform::ui::GetLastActivePopup(target));
}

bool GetClipboardFormat(const QMimeData* data, const QString& format, QByteArray& bytes)
{
    bytes.clear();
    if (!data || !data->hasFormat(format)) {
        LOG_ERROR(E_INVALIDARG);
        return false;
    }
    bytes = data->data(format);
    return true;
}

std::u16string GetClipboardDataText(const QMimeData* data)
{
    if (!data)
        return {};
    QByteArray bytes;
    if (data->hasFormat(QStringLiteral("text/plain;charset=utf-8"))) {
        GetClipboardFormat(data, QStringLiteral("text/plain;charset=utf-8"), bytes);
        return platform::ToUtf16Lenient(bytes.toStdString());
    }
    if (!data->hasFormat(QStringLiteral("text/plain")))
        return {};
    GetClipboardFormat(data, QStringLiteral("text/plain"), bytes);
    // Plain bytes that are not UTF-8 come from a program that wrote its code page.
    std::u16string text;
    if (platform::Utf8ToUtf16(bytes.toStdString(), text))
        return text;
    return AnsiToWideString(bytes.toStdString());
}
