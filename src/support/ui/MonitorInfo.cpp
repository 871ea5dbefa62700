/*
 * Writes one support-log line for a screen: 1 or 0 for whether it is the primary screen, then its
 * geometry. A null screen logs an invalid-handle error instead.
 */
#include "support/ui/MonitorInfo.h"

#include "framework/LogMan.h"
#include "platform/Format.h"
#include "support/SupportReporter.h"

#include <QGuiApplication>
#include <QScreen>

void LogMonitorInfo(QScreen* monitor)
{
    if (!monitor) {
        CLogMan::LogError(GetSupportLog(), HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE), u"", u"", LOG_LEVEL_ERROR,
                          __FILE__, __LINE__);
        return;
    }
    const QRect area = monitor->geometry();
    const bool primary = monitor == QGuiApplication::primaryScreen();
    // Example: a secondary 1920x1080 screen to the right of the primary one logs "0
    // (1920,0)(1920x1080)".
    CLogMan::LogMessage(
        GetSupportLog(),
        platform::FormatW(u"%d (%d,%d)(%dx%d)", primary ? 1 : 0, area.left(), area.top(), area.width(), area.height()),
        LOG_LEVEL_INFO, __FILE__, __LINE__);
}
