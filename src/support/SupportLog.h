#pragma once

// The support tools write into the interface library's log: message lines
// (only while its file is open, as every message line), trace lines whose
// whole text is a number, and error entries of a code.

#include "framework/LogMan.h"
#include "platform/Format.h"
#include "support/SupportReporter.h"

#define SUPPORT_MESSAGE(text, level) CLogMan::LogMessage(GetSupportLog(), (text), (level), __FILE__, __LINE__)
#define SUPPORT_TRACE(number, level) SUPPORT_MESSAGE(platform::FormatW(u"%d", static_cast<int>(number)), (level))
#define SUPPORT_ERROR(code, text) \
    CLogMan::LogError(GetSupportLog(), static_cast<HRESULT>(code), (text), u"", LOG_LEVEL_ERROR, __FILE__, __LINE__)
