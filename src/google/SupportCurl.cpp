#include "google/SupportCurl.h"

#include "framework/LogMan.h"
#include "framework/TextConversions.h"
#include "google/SupportGZip.h"
#include "platform/Format.h"

#include <cstring>
#include <string_view>

namespace {

bool StartsWith(std::string_view line, std::string_view prefix, bool caseInsensitive)
{
    if (line.size() < prefix.size())
        return false;
    if (!caseInsensitive)
        return line.compare(0, prefix.size(), prefix) == 0;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (lower(line[i]) != lower(prefix[i]))
            return false;
    }
    return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b) { return a.size() == b.size() && StartsWith(a, b, true); }

// Only into an open log: the body may be large and is of no use elsewhere.
void LogBodyFailure(const void* data, size_t length, bool withText)
{
    CLogMan* log = GetThreadLog();
    if (!log || !log->IsOpen())
        return;
    std::u16string text =
        FormatHexForLog(static_cast<uint32_t>(E_FAIL)) + platform::FormatW(u" %u", static_cast<unsigned>(length));
    if (withText) {
        const size_t shown = length < 256 ? length : 256;
        text += u" ";
        text += AnsiToWideString(std::string(static_cast<const char*>(data), shown));
    }
    CLogMan::LogMessage(log, text, LOG_LEVEL_ERROR, __FILE__, __LINE__);
}

}  // namespace

std::string FindHeaderValue(const HttpHeaderLines& headers, const std::string& prefix, int caseInsensitive)
{
    for (const std::string& line : headers) {
        if (StartsWith(line, prefix, caseInsensitive != 0))
            return line.substr(prefix.size());
    }
    return {};
}

int GzipRequestBody(std::string& body)
{
    if (body.empty())
        return 0;
    CGzipBuffer buffer;
    if (!buffer.Compress(body)) {
        LogBodyFailure(body.data(), body.size(), true);
        return 0;
    }
    body = buffer.TakeData();
    return 1;
}

void GunzipBody(std::string& body)
{
    if (body.empty())
        return;
    CGzipBuffer buffer;
    if (!buffer.Decompress(body)) {
        LogBodyFailure(body.data(), body.size(), true);
        return;
    }
    body = buffer.TakeData();
}

bool ProcessResponseEncoding(const HttpHeaderLines& headers, std::string& body, std::string* room)
{
    if (body.empty() || !EqualsNoCase(FindHeaderValue(headers, "content-encoding: ", 1), "gzip"))
        return true;
    CGzipBuffer buffer;
    if (room)
        buffer.UseRoom(std::move(*room));
    if (!buffer.Decompress(body)) {
        LogBodyFailure(body.data(), body.size(), true);
        return !buffer.ExceededLimit();
    }
    // Decoded once and handed over, never copied: a page may be tens of megabytes.
    body = buffer.TakeData();
    return true;
}

void GunzipBuffer(const void* data, int count, std::string& out)
{
    if (!data || count <= 0)
        return;
    CGzipBuffer buffer;
    if (!buffer.Decompress(data, count)) {
        LogBodyFailure(data, static_cast<size_t>(count), false);
        return;
    }
    out = buffer.TakeData();
}

void ParseStatusAndContentType(const HttpHeaderLines& headers, int status, std::string& statusText,
                               std::string& contentType)
{
    statusText.clear();
    contentType.clear();
    const std::string statusPrefix = platform::Format("HTTP/1.1 %d ", status);
    const std::string typePrefix = "Content-Type: ";
    bool haveStatus = false;
    bool haveType = false;
    for (const std::string& item : headers) {
        if (haveStatus && haveType)
            break;
        std::string_view line(item);
        if (!haveStatus && StartsWith(line, statusPrefix, false)) {
            statusText = line.substr(statusPrefix.size());
            haveStatus = true;
        } else if (!haveType && StartsWith(line, typePrefix, true)) {
            contentType = line.substr(typePrefix.size());
            haveType = true;
        }
    }
}
