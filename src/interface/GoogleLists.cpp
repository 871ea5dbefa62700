#include "interface/GoogleLists.h"

#include "framework/LogMan.h"
#include "framework/ParserJSON.h"
#include "framework/ResultCodes.h"
#include "framework/TextConversions.h"
#include "google/MaskSecrets.h"
#include "google/ServiceGCal.h"

#include <cstddef>
#include <set>
#include <string>

namespace {

constexpr const char* kGzipHeader = "Accept-Encoding: gzip";

// Reads the entries of one page; false when the page did not parse. The next
// page's token is left in nextPageToken (empty on the last page).
bool ReadPage(GoogleListKind kind, const std::string& body, GoogleListReply& reply, std::string& nextPageToken)
{
    nextPageToken.clear();
    CParserJSON parser;
    JsonHandle root = nullptr;
    if (!parser.Parse(body.c_str(), &root)) {
        LOG_LINE(std::string(parser.GetParseError() ? parser.GetParseError() : "") + " : " +
                     std::to_string(parser.GetErrorOffset()),
                 LOG_LEVEL_ERROR);
        LOG_LINE(MaskSecretsExcerpt(body, CServiceBase::kMaxLoggedBodyBytes), LOG_LEVEL_ERROR);
        return false;
    }
    const char* nameMember = kind == GoogleListKind::Calendars ? "summary" : "title";
    JsonHandle items = CParserJSON::GetSubObject(root, "items");
    const uint32_t count = CParserJSON::IsArray(items) ? CParserJSON::GetArraySize(items) : 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (reply.entries.size() == kMaxGoogleListEntries)
            break;
        JsonHandle item = CParserJSON::GetArrayObject(items, i);
        if (!CParserJSON::IsObject(item))
            continue;
        GoogleListEntry entry;
        entry.id = CParserJSON::GetStringW(item, "id");
        entry.name = CParserJSON::GetStringW(item, nameMember);
        if (kind == GoogleListKind::Calendars) {
            entry.accessRole = CParserJSON::GetStringW(item, "accessRole");
            entry.primary = CParserJSON::HasMember(item, "primary") != 0;
        }
        reply.entries.push_back(std::move(entry));
    }
    if (const char* token = CParserJSON::GetStringA(root, "nextPageToken"))
        nextPageToken = token;
    return true;
}

}  // namespace

bool IsWritableCalendarRole(WStringView accessRole) { return accessRole == u"owner" || accessRole == u"writer"; }

HRESULT LoadGoogleList(CServiceGCal& service, GoogleListKind kind, GoogleListReply& reply)
{
    reply = GoogleListReply();
    if (!service.InitCurl())
        return LOG_ERROR(E_INVALID_STATE);
    const std::string base =
        kind == GoogleListKind::Calendars ? service.GetCalendarListUrl() : service.GetTaskListsUrl();
    std::set<std::string> seenTokens;
    std::string pageToken;
    for (int page = 0;; ++page) {
        if (page == kMaxGoogleListPages) {
            LOG_LINE(std::to_string(page), LOG_LEVEL_WARNING);
            reply.complete = false;
            break;
        }
        HttpRequest request;
        request.method = "GET";
        request.url = pageToken.empty() ? base : base + "?pageToken=" + PercentEncode(pageToken);
        if (service.GetGzip())
            request.headers.push_back(kGzipHeader);
        HttpReply answer;
        const HRESULT hr = service.SendRequestWithRetry(request, answer);
        if (hr != S_OK) {
            LOG_LINE(FormatHexForLogUtf8(static_cast<uint32_t>(hr)) + " " + FormatHexForLogUtf8(answer.status) + " " +
                         MaskSecretsExcerpt(answer.body, CServiceBase::kMaxLoggedBodyBytes),
                     LOG_LEVEL_ERROR);
            reply.result = hr;
            reply.status = answer.status;
            return LOG_ERROR(hr);
        }
        if (!ReadPage(kind, answer.body, reply, pageToken)) {
            reply.complete = false;
            break;
        }
        // The entries' bound ends the walk, and so does a token seen before,
        // which would walk the same pages for ever.
        if (reply.entries.size() == kMaxGoogleListEntries ||
            (!pageToken.empty() && !seenTokens.insert(pageToken).second)) {
            LOG_LINE("nextPageToken " + std::to_string(page), LOG_LEVEL_WARNING);
            reply.complete = false;
            break;
        }
        if (pageToken.empty())
            break;
    }
    return S_OK;
}
