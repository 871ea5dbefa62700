#pragma once

// The text shown to the user, or written to the log, for a result code.

#include "platform/Text.h"
#include "platform/WinTypes.h"

// Own codes: facility 4 with bits 27 and 28 clear, or the value 0x1400 in bits 16 to 28.
bool IsOwnResultCode(HRESULT code);

// Empties text, fills it and returns it. Codes 0 and 1 give nothing; foreign codes
// the system's message (CR LF turned into a space); own codes a fixed text. An own
// code without one is logged and gives the generic text with the support address
// when withFallback is set, else "Error: 0x........".
CString GetUserMessageForCode(HRESULT code, CString& text, BOOL withFallback);
// An own code without a fixed text: the one kind of code GetUserMessageForCode logs.
bool IsUnknownOwnResultCode(HRESULT code);
CString GetUserMessageForCode(HRESULT code, BOOL withFallback = TRUE);
// A failure whose text names its cause and what the user does about it (a
// connection, the access granted, a calendar or task list refused, Google's
// rate and usage limits, a cancelled run, a sync state that cannot be
// written): its report asks for no copy to support.
bool IsUserActionResult(HRESULT code);
