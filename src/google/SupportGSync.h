#pragma once

// Google-side helpers shared by the service and the stores.

#include "platform/Text.h"
#include "platform/WinTypes.h"

// Reads Google's error body: the API form {"error":{"message","errors":[{"reason","message"}]}}
// or the OAuth form {"error":"reason"}. 0 when the body is JSON, else E_JSON_PARSE_FAILED;
// the outputs change only as the form found says.
HRESULT ParseGoogleError(const char* body, WString& reason, WString& message);
