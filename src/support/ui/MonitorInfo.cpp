#include "support/ui/MonitorInfo.h"

#include "framework/LogMan.h"
#include "interface/App.h"
#include "platform/Format.h"

#include <QGuiApplication>
#include <QScreen>

void LogMonitorInfo(QScreen* monitor)
{
    if (!monitor) {
        CLogMan::LogError(GetAppLogMan(), HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE), u"", u"", LOG_LEVEL_ERROR, __FILE__,
                          __LINE__);
        return;
    }
    const QRect area = monitor->geometry();
    const bool primary = monitor == QGuiApplication::primaryScreen();
    CLogMan::LogMessage(
        GetAppLogMan(),
        platform::FormatW(u"%d (%d,%d)(%dx%d)", primary ? 1 : 0, area.left(), area.top(), area.width(), area.height()),
        LOG_LEVEL_INFO, __FILE__, __LINE__);
}
