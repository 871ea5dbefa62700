#pragma once

// The dialog kit's services that code without Qt may call: the UI thread and
// calls queued to it, windows by handle, the wait cursor, beeps, the clipboard
// and the screen's resolution. Built on Qt 6 Widgets; this header names no Qt
// type, so the interface library's plain code and the framework can use it.
//
// Windows are known by handle (HWND): a handle the kit made is its widget; any
// other handle (a host's window) is opaque and is never dereferenced.
//
// Every function here must be called on the UI thread unless it says otherwise.

#include "platform/WinTypes.h"

#include <cstdint>
#include <functional>
#include <string>

using HWND = void*;

namespace platform::ui {

// Makes sure the process has a Qt application; the first call creates one on
// the calling thread (the host's UI thread) when the host has none. False when
// no display can be opened.
bool EnsureApplication();
// The UI thread is the thread of the Qt application; false before there is one.
bool IsUiThread();

// From any thread: runs call on the UI thread when its event loop next runs.
// False when there is no application (the call is dropped).
bool PostToUiThread(std::function<void()> call);

// From any thread: runs call on the UI thread for a live kit window; a call
// whose window is gone by then is dropped. False when the window is not one.
bool PostToWindow(HWND window, std::function<void()> call);

// Thread messages (PostThreadMessage): a thread that wants them registers a
// handler; posts from any thread become queued calls on that thread.
using ThreadMessageHandler = std::function<void(UINT message, uintptr_t wParam, intptr_t lParam)>;
// For the calling thread, until the returned registration is dropped.
class ThreadMessageRegistration {
public:
    explicit ThreadMessageRegistration(ThreadMessageHandler handler);
    ~ThreadMessageRegistration();
    ThreadMessageRegistration(const ThreadMessageRegistration&) = delete;
    ThreadMessageRegistration& operator=(const ThreadMessageRegistration&) = delete;

private:
    uint32_t threadId_;
};
// The first thread message an application numbers for itself (Windows' WM_APP).
inline constexpr UINT kThreadMessageApp = 0x8000;
// From any thread; false when the thread has no handler.
bool PostThreadMessage(uint32_t threadId, UINT message, uintptr_t wParam, intptr_t lParam);

// True for a live window of the kit.
bool IsKitWindow(HWND window);
// The last active popup of a window: the kit's modal dialog or box that is
// open above it, else the window itself. A handle the kit does not know is
// returned as it is.
HWND GetLastActivePopup(HWND window);
// The current thread's main window: the kit's active top-level window, or null.
HWND GetMainWindow();
// Raises and activates a kit window; nothing for other handles.
void BringToForeground(HWND window);
// Disables (or enables again) every modeless kit window, as a modal box does.
void EnableModelessWindows(bool enable);

// MessageBeep: MB_OK, MB_ICONHAND, MB_ICONQUESTION, MB_ICONEXCLAMATION, MB_ICONASTERISK.
void Beep(UINT type);

// The wait cursor of the whole application; nests.
void BeginWaitCursor();
void EndWaitCursor();
class ScopedWaitCursor {
public:
    ScopedWaitCursor() { BeginWaitCursor(); }
    ~ScopedWaitCursor() { EndWaitCursor(); }
    ScopedWaitCursor(const ScopedWaitCursor&) = delete;
    ScopedWaitCursor& operator=(const ScopedWaitCursor&) = delete;
};

// The clipboard's text (empty when it holds none) and a new text for it.
std::u16string GetClipboardText();
bool SetClipboardText(const std::u16string& text);

// Logical pixels per inch of the primary screen (96 without a screen).
int GetScreenDpiX();
int GetScreenDpiY();
// Bits per pixel of the primary screen (32 without a screen).
int GetScreenDepth();

}  // namespace platform::ui
