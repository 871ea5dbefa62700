#pragma once

// The authorization dialog as the General page runs it: the one place where
// the page hands its service object to the dialog that grants access to the
// Google account.

#include "platform/ui/Kit.h"

#include <functional>

class CServiceGCal;

// Runs the dialog modally over the service, owned by parent: IDOK when the
// service now holds new tokens; any other result, and the page puts the
// tokens it had back into the service.
int RunAuthorizationDialog(CServiceGCal& service, HWND parent);

// Tests put a dialog of their own in its place while the object lives.
using AuthorizationDialogRunner = std::function<int(CServiceGCal& service, HWND parent)>;
class ScopedAuthorizationDialog {
public:
    explicit ScopedAuthorizationDialog(AuthorizationDialogRunner runner);
    ~ScopedAuthorizationDialog();
    ScopedAuthorizationDialog(const ScopedAuthorizationDialog&) = delete;
    ScopedAuthorizationDialog& operator=(const ScopedAuthorizationDialog&) = delete;

private:
    AuthorizationDialogRunner previous_;
};
