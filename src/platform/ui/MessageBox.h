#pragma once

// Message boxes with the style words of the system (buttons, icon, default
// button, topmost, foreground, owner), behind an injectable service. The Qt
// box is the default; a test script (UiScript.h) answers it without a user.

#include "platform/ui/Kit.h"

#include <memory>
#include <string>

// Buttons.
inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_OKCANCEL = 0x1;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
inline constexpr UINT MB_YESNOCANCEL = 0x3;
inline constexpr UINT MB_YESNO = 0x4;
inline constexpr UINT MB_RETRYCANCEL = 0x5;
inline constexpr UINT MB_TYPEMASK = 0xF;
// Icons.
inline constexpr UINT MB_ICONHAND = 0x10;
inline constexpr UINT MB_ICONSTOP = MB_ICONHAND;
inline constexpr UINT MB_ICONERROR = MB_ICONHAND;
inline constexpr UINT MB_ICONQUESTION = 0x20;
inline constexpr UINT MB_ICONEXCLAMATION = 0x30;
inline constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
inline constexpr UINT MB_ICONASTERISK = 0x40;
inline constexpr UINT MB_ICONINFORMATION = MB_ICONASTERISK;
inline constexpr UINT MB_ICONMASK = 0xF0;
// Default button.
inline constexpr UINT MB_DEFBUTTON1 = 0x000;
inline constexpr UINT MB_DEFBUTTON2 = 0x100;
inline constexpr UINT MB_DEFBUTTON3 = 0x200;
inline constexpr UINT MB_DEFMASK = 0xF00;
// Window.
inline constexpr UINT MB_APPLMODAL = 0x0000;
inline constexpr UINT MB_SETFOREGROUND = 0x10000;
inline constexpr UINT MB_TOPMOST = 0x40000;
inline constexpr UINT MB_RIGHT = 0x80000;
inline constexpr UINT MB_RTLREADING = 0x100000;

// The pressed button.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

namespace platform::ui {

struct MessageBoxRequest {
    HWND owner = nullptr;  // a kit window becomes the box's parent; any other handle only its owner
    std::u16string text;
    std::u16string caption;
    UINT style = MB_OK;
};

class MessageBoxService {
public:
    virtual ~MessageBoxService() = default;
    // The pressed button (IDOK, IDYES, ...).
    virtual int Show(const MessageBoxRequest& request) = 0;
};

// Shows the box through the installed service; the pressed button.
int ShowMessageBox(const MessageBoxRequest& request);
int ShowMessageBox(HWND owner, const std::u16string& text, const std::u16string& caption, UINT style);

// The buttons a style offers, in their order, and the one that is default.
int ButtonCount(UINT style);
int ButtonAt(UINT style, int index);
int DefaultButton(UINT style);
// The answer of a box closed without a button (Escape, the close box): IDCANCEL
// when the box has a Cancel button, IDOK for a lone OK, 0 when it cannot be closed so.
int CloseAnswer(UINT style);

// Replaces the Qt box for the life of the object.
class ScopedMessageBoxService {
public:
    explicit ScopedMessageBoxService(MessageBoxService* service);
    ~ScopedMessageBoxService();
    ScopedMessageBoxService(const ScopedMessageBoxService&) = delete;
    ScopedMessageBoxService& operator=(const ScopedMessageBoxService&) = delete;

private:
    MessageBoxService* previous_;
};

}  // namespace platform::ui
