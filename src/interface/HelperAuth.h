#pragma once

// A worker thread that looks at the titles of the top-level windows once a
// second for the answer of a browser-based authorization page: "Success code="
// carries the code, "Denied error=" the reason of a refusal. Where the titles
// come from is a small interface; on Linux the application's own top-level
// windows are listed.

#include "platform/Text.h"
#include "platform/Waits.h"
#include "platform/WinTypes.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using HWND = void*;

struct WindowTitle {
    HWND window = nullptr;
    std::u16string title;
};

class IWindowTitleSource {
public:
    virtual ~IWindowTitleSource() = default;
    // The top-level windows, the front one first. Called on the watcher's
    // thread; false when they cannot be listed now.
    virtual bool ListWindowTitles(std::vector<WindowTitle>& windows) = 0;
};

class CThreadAuth {
public:
    static constexpr HRESULT kStatusNotStarted = -1;
    static constexpr HRESULT kStatusRunning = 1;
    static constexpr HRESULT kStatusTimerFailed = 6;  // ERROR_INVALID_HANDLE
    static constexpr HRESULT kStatusOtherWait = 2;
    // A title is read as at most this many characters.
    static constexpr size_t kMaxTitle = 255;

    explicit CThreadAuth(IWindowTitleSource& source);
    virtual ~CThreadAuth();
    CThreadAuth(const CThreadAuth&) = delete;
    CThreadAuth& operator=(const CThreadAuth&) = delete;

    // Makes the stop event and the timer: 1, or 0 when either cannot be made.
    BOOL Create();
    // 1 when the thread runs (or already ran); 0 without Create or when no thread could be made.
    BOOL Start();
    // True from Start until Stop, also after the thread ended by itself.
    bool IsRunning() const;
    // Cancels the timer and forgets the thread; with the flag the thread is
    // told to end and the status becomes 0x80040502.
    void Stop(BOOL stopFlag);

    HRESULT GetStatus() const { return status_.load(); }
    // The answer, valid once the status is 0.
    HWND GetAnswerWindow() const;
    BOOL GetSuccess() const;
    std::u16string GetAnswer() const;

    // The answer a title holds: true with the code (success 1) or the reason
    // of a refusal (success 0); false for any other title.
    static bool ParseTitle(const std::u16string& title, std::u16string& answer, BOOL& success);

protected:
    virtual void Run();

private:
    bool ArmTimer();
    bool FindAnswerWindow();
    bool CheckWindowTitle(const WindowTitle& window);

    IWindowTitleSource& source_;
    mutable std::mutex lock_;
    HWND answerWindow_ = nullptr;
    BOOL success_ = 0;
    std::u16string answer_;
    std::atomic<HRESULT> status_{kStatusNotStarted};
    std::unique_ptr<platform::Event> stopEvent_;
    // Private to this object: nothing else can reach or set it.
    std::unique_ptr<platform::WaitableTimer> timer_;
    std::thread thread_;
    bool holding_ = false;
};
