#pragma once

// The local server that receives the browser's redirect after the user has
// granted access: it listens on 127.0.0.1 on the first free port from 8888 to
// 8998, keeps the authorization code of a redirect that carries the state of
// our own link, and sets its event when the dialog should take the code.
// Requests run on the server's own thread; the code is handed over under a lock.

#include "platform/Waits.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

class CLogMan;
struct MHD_Daemon;
struct MHD_Connection;

// A code as Google forms it: 1 to kMaxAuthorizationCode characters of letters,
// digits and "-._~/+=". Anything else never reaches the token request.
inline constexpr size_t kMaxAuthorizationCode = 2048;
bool IsValidAuthorizationCode(std::string_view code);

class COAuthRedirectServer {
public:
    static constexpr uint16_t kFirstPort = 8888;
    static constexpr uint16_t kLastPort = 8998;
    static constexpr const char* kClosingPage =
        "<html><body>The authorization code from the web browser has been processed. You can close your web "
        "browser now.</body></html>";
    // The answer to a redirect that is not the answer to our own link.
    static constexpr const char* kRefusedPage =
        "<html><body>This request does not belong to the authorization that was started, or its code is not "
        "valid. It was refused and nothing was changed. Start the authorization again from the dialog.</body></html>";
    static constexpr const char* kNotFoundPage = "<html><body>Not found.</body></html>";
    static constexpr const char* kMethodPage = "<html><body>The request method is not allowed.</body></html>";

    COAuthRedirectServer();
    ~COAuthRedirectServer();
    COAuthRedirectServer(const COAuthRedirectServer&) = delete;
    COAuthRedirectServer& operator=(const COAuthRedirectServer&) = delete;

    // Tries each port from first to last in turn; false when none could be
    // bound. A running server stays as it is.
    bool Start(uint16_t firstPort = kFirstPort, uint16_t lastPort = kLastPort);
    // Stops the server's thread; no request runs after it returns. Safe to call again.
    void Stop();
    bool IsRunning() const { return daemon_ != nullptr; }

    uint16_t Port() const { return port_; }
    // "http://127.0.0.1:<port>", empty while none was bound.
    const std::string& RedirectUri() const { return redirectUri_; }
    // The state of the link the user was sent to; until it is set every code is refused.
    void SetExpectedState(const std::string& state);
    // A connection that sends nothing for this long is closed (before Start).
    void SetConnectionTimeout(unsigned seconds) { timeoutSeconds_ = seconds; }

    // The last accepted code.
    std::string GetCode() const;
    // Auto-reset; set when the dialog should take the code. It lives as long as
    // the server object, so a wait on it never outlives it.
    platform::Event& CodeEvent() { return codeEvent_; }

private:
    friend struct RedirectServerAccess;
    int HandleRedirectRequest(MHD_Connection* connection, const char* url, const char* method);

    MHD_Daemon* daemon_ = nullptr;
    uint16_t port_ = 0;
    std::string redirectUri_;
    std::string successLocation_;
    unsigned timeoutSeconds_ = 30;
    CLogMan* log_ = nullptr;
    mutable std::mutex lock_;
    std::string expectedState_;
    std::string code_;
    platform::Event codeEvent_{false};
};
