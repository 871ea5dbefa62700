#pragma once

// "Authorization Required": grants the plug-in access to a Google account by
// the authorization-code flow. While it is open a local redirect server
// receives the browser's answer; the dialog starts the user's browser on the
// link (or, with "GAL", leaves it to the user and the clipboard), takes the
// code and exchanges it for tokens. The code may always be typed by hand.

#include "interface/OAuthRedirectServer.h"
#include "platform/Text.h"
#include "platform/Waits.h"
#include "platform/ui/Dialog.h"

#include <string>
#include <vector>

class CServiceGCal;
class QShowEvent;

inline constexpr int IDD_OAUTH20 = 30824;
inline constexpr int IDC_OAUTH_ICON = 13028;
inline constexpr int IDC_OAUTH_TEXT = 13027;
inline constexpr int IDC_OAUTH_CODE_LABEL = 13029;
inline constexpr int IDC_OAUTH_CODE = 13020;
inline constexpr int IDC_OAUTH_GET_LINK = 13030;

inline constexpr const char16_t* kOAuthCaption = u"Authorization Required";
inline constexpr const char16_t* kOAuthIntro =
    u"A web browser should appear. Click the \"Accept\" button on the web page to continue.\n\nIf the window doesn't "
    u"close after allowing access, copy the code from the web browser into the text box below.";
inline constexpr const char16_t* kOAuthPressLinkButton = u"Please click the \"Get Authorization Link\" button.";
inline constexpr const char16_t* kOAuthNoBrowser =
    u"No default web browser application is selected on your machine.\nSet the default web browser in Windows and "
    u"try again.";
inline constexpr const char16_t* kOAuthAccessDenied = u"Access denied.";
inline constexpr const char16_t* kOAuthInvalidCode = u"Invalid authorization code.";
inline constexpr const char16_t* kOAuthLinkCopied =
    u"Your authorization link has been placed to Windows Clipboard.\n\nRun your web browser, paste the link into the "
    u"address bar, and then click the Go button or press Enter on the keyboard.";

// The command line of the user's browser with the link: the first command of
// $BROWSER, else the Exec line of the desktop's https handler. A single
// placeholder ("%s", "%u", "%U", "%f", "%F") takes the link; without one the
// link is appended; with more than one, or no command, there is no browser.
bool OpenLinkInDefaultBrowser(const std::u16string& link, std::vector<std::string>& argv);

class COAuth20Dlg : public platform::ui::Dialog {
    Q_OBJECT
public:
    COAuth20Dlg(CServiceGCal* service, HWND parent);
    ~COAuth20Dlg() override;

    // IDOK when the service now holds new tokens; IDCANCEL otherwise.
    int DoModal();
    // True when the service exchanged the code for tokens.
    bool ExchangeCode(const std::string& code);

    const std::u16string& GetAuthLink() const { return authLink_; }
    const std::string& GetRedirectUri() const { return server_.RedirectUri(); }
    // Tests keep to ports of their own.
    void SetPortRange(uint16_t first, uint16_t last)
    {
        firstPort_ = first;
        lastPort_ = last;
    }

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void OnCommand(int id) override;
    void showEvent(QShowEvent* event) override;

private:
    void StartRedirectServer();
    void StopRedirectServer();
    void OpenAuthorizationLink();
    void OnGetAuthorizationLink();
    void OnChangeCode(const QString& text);

    CServiceGCal* service_;
    COAuthRedirectServer server_;
    bool firstShow_ = true;
    uint16_t firstPort_ = COAuthRedirectServer::kFirstPort;
    uint16_t lastPort_ = COAuthRedirectServer::kLastPort;
    std::u16string authLink_;
    // Set when the dialog ends: a wait in progress returns without touching the dialog.
    platform::Event ended_{true};
};
