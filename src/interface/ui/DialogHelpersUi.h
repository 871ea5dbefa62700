#pragma once

// The window helpers of the interface library that work on Qt windows: the
// right-to-left layout every dialog applies, dialog icons by resolution, and
// small utilities. The rest is interface/DialogHelpers.h.

#include "platform/ui/Kit.h"

#include <QByteArray>
#include <QPixmap>
#include <QString>

class QComboBox;
class QMimeData;
class QWidget;

// With the right-to-left flag set: mirrors the window unless it was mirrored
// already by its own setting (then neither it nor its children change), aligns
// its direct edit children to the right, and moves the texts of its labels
// (those in nested widgets too) that sit at the left edge to the right edge.
void ApplyRtlLayout(QWidget* window);

// The icon of a resource id at the large and small dialog sizes of the screen.
void LoadDialogIcons(int iconId, QPixmap& large, QPixmap& small);
// Gives the window both icons, in place of the ones it had.
void SetDialogIcons(QWidget* window, const QPixmap& large, const QPixmap& small);
// The selection field of a drop-down list takes the wanted height.
void SetComboSelectionHeight(QComboBox* combo, int height);
// Brings the last active popup of the window (none: the main window) to the front.
void BringPopupToForeground(HWND window);

// The bytes of a clipboard format; false when the data does not offer it.
bool GetClipboardFormat(const QMimeData* data, const QString& format, QByteArray& bytes);
// The text of clipboard data: its UTF-8 text when offered, else its plain
// text, taken as Windows-1252 when it is not UTF-8; empty when it has none.
std::u16string GetClipboardDataText(const QMimeData* data);
