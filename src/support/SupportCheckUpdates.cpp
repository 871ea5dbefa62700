/*
 * Asks the product site for the latest version and tells the user the outcome. CheckForUpdatesReal
 * fills an UpdateRequest with the product code and the packed module version. RequestLatestVersion
 * performs the HTTP request and stores the result and a reply text of limited length back into the
 * same request. ShowUpdateCheckResult then parses that reply, compares versions and offers the
 * update page. Versions travel packed as one byte per part in a 32-bit value, and a test can set a
 * CA file before the request is made.
 */
#include "support/SupportCheckUpdates.h"

#include "framework/LogMan.h"
#include "framework/ProductConstants.h"
#include "framework/SupportUtilities.h"
#include "framework/TextConversions.h"
#include "google/ServiceBaseHTTP.h"
#include "google/ServiceGCal.h"
#include "platform/Format.h"
#include "platform/ui/MessageBox.h"
#include "support/ShellHelpers.h"
#include "support/SupportReporter.h"

#include <cstdio>

namespace {

// Characters reserved for the reply, terminator included: at most 31 are copied.
constexpr size_t kReplyCapacity = 32;
// Empty means the HTTP client keeps its default certificates.
std::string g_caFile;

std::u16string SourceWord(const UpdateRequest& request) { return request.beta ? u"beta" : u"rel"; }

// The maker's domain: the host of the product's published site address.
std::string MakerDomain()
{
    std::string site = platform::ToUtf8Lenient(GetProductString(PS_WEB_SITE));
    const size_t scheme = site.find("://");
    if (scheme != std::string::npos)
        site = site.substr(scheme + 3);
    return site.substr(0, site.find('/'));
}

uint32_t Pack(const int parts[4])
{
    return (static_cast<uint32_t>(parts[0] & 0xFF) << 24) | (static_cast<uint32_t>(parts[1] & 0xFF) << 16) |
           (static_cast<uint32_t>(parts[2] & 0xFF) << 8) | static_cast<uint32_t>(parts[3] & 0xFF);
}

void LogLine(const std::u16string& text, int line)
{
    CLogMan::LogMessage(GetSupportLog(), text, LOG_LEVEL_INFO, __FILE__, line);
}

void ShowWarning(const std::u16string& text, HWND owner)
{
    if (ISupportReporter* reporter = GetSupportReporter())
        reporter->ShowWarning(text, owner);
}

}  // namespace

std::u16string FormatPackedVersion(uint32_t version)
{
    // Reverses Pack: 0x0201000F prints as 2.1.0.15.
    return platform::FormatW(u"%d.%d.%d.%d", version >> 24, (version >> 16) & 0xFF, (version >> 8) & 0xFF,
                             version & 0xFF);
}

void SetUpdateCheckCaFileForTest(const std::string& path) { g_caFile = path; }

void CheckForUpdatesReal(HWND owner)
{
    // The wait cursor stays up through the blocking request and until the result box is closed.
    platform::ui::ScopedWaitCursor wait;
    UpdateRequest request;
    request.productCode = GetProductString(PS_PRODUCT_CODE);
    int beta = 0;
    request.version = GetModuleVersion(nullptr, &beta);
    request.beta = beta ? 1 : 0;
    // typeFlag 1 sends type=m in the query; 0 would send type=a.
    request.typeFlag = 1;
    RequestLatestVersion(request);
    ShowUpdateCheckResult(owner, request);
}

void RequestLatestVersion(UpdateRequest& request)
{
    // A null product code is sent as empty.
    const std::u16string address =
        platform::ToUtf16Lenient(GetGoogleEndpoints().productSiteUrl) +
        platform::FormatW(u"/t/versionhead?product=%s&version=%s&src=%s&type=%c",
                          request.productCode ? request.productCode : u"", FormatPackedVersion(request.version),
                          SourceWord(request), request.typeFlag ? u'm' : u'a');
    CServiceBaseHTTP http;
    if (!g_caFile.empty())
        http.SetCaFile(g_caFile);
    std::string response, body;
    // The User-Agent carries the host from MakerDomain.
    const uint32_t result =
        http.Perform(CStringToAnsi(address), {"User-Agent: " + MakerDomain() + " Update Checker"}, response, &body);
    request.result = static_cast<HRESULT>(result);
    // The reply the server sent, whatever its status; a failed transfer has none
    // and leaves libcurl's reason.
    const bool transferFailed = (result >> 24) != 0 || result == CServiceBaseHTTP::kNoHandle;
    // Cut to kReplyCapacity - 1 characters. The zero fill before the copy terminates it, and
    // ShowUpdateCheckResult reads request.reply as a zero-terminated string.
    const std::u16string reply = AnsiToWideString(transferFailed ? response : body).substr(0, kReplyCapacity - 1);
    std::fill(std::begin(request.reply), std::end(request.reply), u'\0');
    std::copy(reply.begin(), reply.end(), request.reply);
}

void ShowUpdateCheckResult(HWND owner, const UpdateRequest& request)
{
    // Boxes are parented to the owner's last active popup so they appear above any dialog it has
    // open; no owner means no parent.
    const HWND popup = owner ? platform::ui::GetLastActivePopup(owner) : nullptr;
    const std::u16string reply = request.reply;
    // Any non-zero result counts as a failure, and the reply, when present, is appended after a
    // blank line.
    if (request.result != 0) {
        CLogMan::LogError(GetSupportLog(), request.result, u"", u"", LOG_LEVEL_ERROR, __FILE__, __LINE__);
        std::u16string text = u"Unable to check for updates.";
        if (!reply.empty())
            text += u"\n\n" + reply;
        ShowWarning(text, popup);
        return;
    }
    LogLine(reply, __LINE__);
    // Any "b" marks the offered version as a beta.
    std::u16string cleaned;
    int betaMarks = 0;
    for (char16_t c : platform::AsciiLower(reply)) {
        if (c == u'b')
            ++betaMarks;
        else
            cleaned += c;
    }
    int parts[4] = {};
    // sscanf ignores any text after the fourth number. Fewer than four numbers logs the count read
    // as the error code.
    const int read = std::sscanf(platform::ToUtf8Lenient(cleaned).c_str(), "%d.%d.%d.%d", &parts[0], &parts[1],
                                 &parts[2], &parts[3]);
    if (read != 4) {
        CLogMan::LogError(GetSupportLog(), static_cast<HRESULT>(read), u"", u"", LOG_LEVEL_ERROR, __FILE__, __LINE__);
        ShowWarning(u"Unable to check for updates.", popup);
        return;
    }
    // An offer that is equal or older means up to date.
    if (Pack(parts) <= request.version) {
        if (ISupportReporter* reporter = GetSupportReporter())
            reporter->ShowInformation(u"Your software is up to date.", popup);
        return;
    }
    // A beta-marked offer is labelled beta only for a user running a beta; a release user sees it
    // as an ordinary download.
    const bool betaOffer = request.beta && betaMarks > 0;
    const std::u16string site = platform::ToUtf16Lenient(GetGoogleEndpoints().productSiteUrl);
    const std::u16string text =
        platform::FormatW(u"Version %s%s is available for %s.\n\nDo you want to visit %s?", cleaned,
                          betaOffer ? u" (beta)" : u"", betaOffer ? u"beta-testing" : u"downloading", site);
    const int answer =
        platform::ui::ShowMessageBox(popup, text, GetProductString(PS_PRODUCT_NAME), MB_YESNOCANCEL | MB_ICONQUESTION);
    // Only Yes opens the update page, which is passed the current version, not the offered one.
    // ShellOpen shows no box on failure.
    if (answer == IDYES)
        ShellOpen(site + platform::FormatW(u"/cgi-bin/versionupdate.pl?product=%s&version=%s&src=%s",
                                           request.productCode ? request.productCode : u"",
                                           FormatPackedVersion(request.version), SourceWord(request)),
                  FALSE, popup);
}
