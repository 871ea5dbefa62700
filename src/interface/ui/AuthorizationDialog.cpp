#include "interface/ui/AuthorizationDialog.h"

#include "framework/LogMan.h"
#include "platform/ui/MessageBox.h"

namespace {

AuthorizationDialogRunner& Replacement()
{
    static AuthorizationDialogRunner runner;
    return runner;
}

}  // namespace

int RunAuthorizationDialog(CServiceGCal& service, HWND parent)
{
    if (Replacement())
        return Replacement()(service, parent);
    // The authorization dialog is not part of this build yet: nothing is granted.
    LOG_ERROR(E_NOTIMPL);
    return IDCANCEL;
}

ScopedAuthorizationDialog::ScopedAuthorizationDialog(AuthorizationDialogRunner runner)
    : previous_(std::move(Replacement()))
{
    Replacement() = std::move(runner);
}

ScopedAuthorizationDialog::~ScopedAuthorizationDialog() { Replacement() = std::move(previous_); }
