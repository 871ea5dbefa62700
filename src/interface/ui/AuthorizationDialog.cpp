#include "interface/ui/AuthorizationDialog.h"

#include "interface/ui/OAuth20Dlg.h"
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
    COAuth20Dlg dialog(&service, parent);
    return dialog.DoModal();
}

ScopedAuthorizationDialog::ScopedAuthorizationDialog(AuthorizationDialogRunner runner)
    : previous_(std::move(Replacement()))
{
    Replacement() = std::move(runner);
}

ScopedAuthorizationDialog::~ScopedAuthorizationDialog() { Replacement() = std::move(previous_); }
