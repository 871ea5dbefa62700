/*
 * Checks that LogMonitorInfo writes the primary screen's primary flag, origin and size to the
 * application log, and writes an error code when it is given no screen. The log is closed before
 * it is read back whole from its file.
 */
#include "common/UiFixture.h"
#include "interface/App.h"
#include "support/ui/MonitorInfo.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include <fstream>
#include <sstream>

namespace {

class MonitorInfo : public qmtr::test::UiFixture {};

TEST_F(MonitorInfo, PrimaryFlagPositionAndSize)
{
    CApp app;
    const std::string path = (dir_ / "app.log").string();
    ASSERT_EQ(app.GetLog().Open(platform::ToUtf16(path), 'T', FALSE, 0, 0), 0);
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    LogMonitorInfo(screen);
    LogMonitorInfo(nullptr);
    app.GetLog().Close();
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    const QRect area = screen->geometry();
    // For a primary screen at 0,0 sized 1920 by 1080, the line holds " - 1 (0,0)(1920x1080)".
    const std::string expected = " - 1 (" + std::to_string(area.left()) + "," + std::to_string(area.top()) + ")(" +
                                 std::to_string(area.width()) + "x" + std::to_string(area.height()) + ")";
    EXPECT_NE(text.str().find(expected), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("0x80070006"), std::string::npos) << text.str();  // no monitor
}

}  // namespace
