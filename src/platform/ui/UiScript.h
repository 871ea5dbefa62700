#pragma once

// A script that plays the user for tests and for the host stand-in's
// screenshots: it saves a picture of every window the kit shows, answers
// message boxes from a list, hands each shown dialog to a callback, and
// records what was shown. Used on the UI thread only.

#include "platform/ui/Kit.h"

#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace platform::ui {

struct ShownBox {
    HWND owner = nullptr;
    std::u16string caption;
    std::u16string text;
    UINT style = 0;
    int answer = 0;
};

class UiScript {
public:
    // Folder for a PNG of every window shown; none when empty.
    std::filesystem::path screenshotDir;
    // Starts every picture's file name (a test's name), so that runs do not overwrite each other.
    std::string screenshotPrefix;
    // Answers of the next boxes in order; a box beyond them gets its default button.
    std::deque<int> boxAnswers;
    // Called once a dialog is on screen (after its picture). It may work the
    // dialog's controls and must end it; without it the dialog ends with IDCANCEL.
    std::function<void(QWidget& dialog)> onDialogShown;

    // What happened, in order.
    std::vector<ShownBox> boxes;
    std::vector<std::u16string> dialogs;  // captions
    std::vector<UINT> beeps;
    std::vector<std::string> screenshots;  // files written

    // The file name of the next picture of a window with this caption.
    std::string NextScreenshotName(const std::u16string& caption);

private:
    std::vector<std::string> used_;
};

// The active script, or null.
UiScript* GetUiScript();

class ScopedUiScript {
public:
    explicit ScopedUiScript(UiScript& script);
    ~ScopedUiScript();
    ScopedUiScript(const ScopedUiScript&) = delete;
    ScopedUiScript& operator=(const ScopedUiScript&) = delete;

private:
    UiScript* previous_;
};

// Writes a PNG of the widget as it is now into the script's folder; nothing
// without a script or folder.
void SaveScreenshot(QWidget& widget, const std::u16string& caption);

}  // namespace platform::ui
