/*
 * Turns a Google error reply into a reason and a message. A body that is not JSON logs the
 * parser's error and a masked excerpt, then returns the logged code. An object under "error" gives
 * its message, overridden by the first entry of its "errors" array when there is one. Any other
 * "error" member is read as the OAuth reason text.
 */
#include "google/SupportGSync.h"

#include "framework/LogMan.h"
#include "framework/ParserJSON.h"
#include "framework/ResultCodes.h"
#include "google/MaskSecrets.h"
#include "platform/Format.h"

namespace {

// Enough of a body to see what Google said; a reply cannot size the log.
constexpr size_t kMaxLoggedBodyBytes = 16384;

}  // namespace

HRESULT ParseGoogleError(const char* body, WString& reason, WString& message)
{
    CParserJSON parser;
    JsonHandle root = nullptr;
    if (!parser.Parse(body, &root)) {
        LOG_INFO(platform::FormatW(u"%s : %d", parser.GetParseError(), parser.GetErrorOffset()));
        // A null body is logged as an empty excerpt, and the excerpt is capped at
        // kMaxLoggedBodyBytes.
        return CLogMan::LogError(GetThreadLog(), E_JSON_PARSE_FAILED, u"",
                                 platform::ToUtf16Lenient(MaskSecretsExcerpt(body ? body : "", kMaxLoggedBodyBytes)),
                                 LOG_LEVEL_ERROR, __FILE__, __LINE__);
    }
    JsonHandle error = CParserJSON::GetSubObject(root, "error");
    if (CParserJSON::IsObject(error)) {
        // Clearing first means an error object without an "errors" array yields an empty reason.
        reason.clear();
        message = CParserJSON::GetStringW(error, "message");
        JsonHandle errors = CParserJSON::GetSubObject(error, "errors");
        if (CParserJSON::IsArray(errors)) {
            const uint32_t count = CParserJSON::GetArraySize(errors);
            // Only the first entry is read, so a reply with zero or several entries is logged
            // whole for inspection.
            if (count != 1)
                LOG_MESSAGE(platform::ToUtf16Lenient(MaskSecretsExcerpt(body, kMaxLoggedBodyBytes)), LOG_LEVEL_ERROR);
            if (JsonHandle first = CParserJSON::GetArrayObject(errors, 0)) {
                reason = CParserJSON::GetStringW(first, "reason");
                message = CParserJSON::GetStringW(first, "message");
            } else {
                LOG_MESSAGE(platform::ToUtf16Lenient(MaskSecretsExcerpt(body, kMaxLoggedBodyBytes)), LOG_LEVEL_ERROR);
            }
        }
    } else {
        reason = CParserJSON::GetStringW(root, "error");
        // The OAuth form has no message, so nothing stale from the caller survives.
        message.clear();
    }
    return S_OK;
}
