#pragma once

// The kit's own window registry and the bridge between handles and widgets.

#include "platform/ui/Kit.h"

#include <QString>

#include <string>

class QWidget;

namespace platform::ui {

// A kit window is known by handle while it lives.
void RegisterWindow(QWidget* widget);
void UnregisterWindow(QWidget* widget);
// The widget of a kit handle; null for any other handle.
QWidget* WidgetFromHandle(HWND window);
inline HWND HandleOf(QWidget* widget) { return static_cast<HWND>(widget); }

inline QString ToQString(const std::u16string& text)
{
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}
inline std::u16string FromQString(const QString& text) { return text.toStdU16String(); }

}  // namespace platform::ui
