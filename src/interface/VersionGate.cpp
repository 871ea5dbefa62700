#include "interface/VersionGate.h"

#include "framework/LogMan.h"
#include "framework/ProductConstants.h"
#include "framework/ResultCodes.h"
#include "google/ServiceGCal.h"
#include "interface/App.h"
#include "platform/Format.h"
#include "platform/ui/MessageBox.h"
#include "support/ShellHelpers.h"

namespace {

HRESULT ShowIncompatibleVersion(HWND owner, const std::u16string& programName, const std::string& site,
                                const char16_t* linkPath, DWORD version, HRESULT code)
{
    const std::u16string siteText = platform::ToUtf16Lenient(site);
    const std::u16string text = u"Incompatible version of " + programName + u".\n\nPlease visit " + siteText +
                                u" and download\nthe latest version of the program.\n\nDo you want to visit the web "
                                u"site now?";
    const HWND popup = platform::ui::GetLastActivePopup(owner);
    const int answer = platform::ui::ShowMessageBox(popup, text, GetProductString(PS_PRODUCT_NAME),
                                                    MB_TOPMOST | MB_ICONEXCLAMATION | MB_YESNOCANCEL);
    if (answer == IDYES) {
        const std::u16string link =
            siteText + platform::FormatW(linkPath, u"rel", GetProductString(PS_PRODUCT_CODE),
                                         GetVersionTextWithoutR(GetProductString(PS_VERSION_FULL)), version);
        ShellOpen(link, TRUE, owner);
    }
    return CLogMan::LogError(GetAppLogMan(), code, u"", u"", LOG_LEVEL_ERROR, __FILE__, __LINE__);
}

}  // namespace

std::u16string GetVersionTextWithoutR(const std::u16string& version)
{
    if (!version.empty() && version.back() == u'r')
        return version.substr(0, version.size() - 1);
    return version;
}

HRESULT ShowIncompatibleHostVersion(HWND owner, DWORD hostVersion)
{
    return ShowIncompatibleVersion(owner, GetHostProgramName(), GetGoogleEndpoints().hostSiteUrl,
                                   u"/t/info_request?src=%s&product=%s&version=%s&zqdever=%x", hostVersion,
                                   E_HOST_VERSION_INCOMPATIBLE);
}

HRESULT ShowIncompatiblePluginVersion(HWND owner, DWORD version)
{
    return ShowIncompatibleVersion(owner, GetProductString(PS_PRODUCT_NAME), GetGoogleEndpoints().productSiteUrl,
                                   u"/t/info_request?src=%s&product=%s&version=%s&qmtrver=%x", version,
                                   E_MODULE_VERSION_MISMATCH);
}

std::u16string BuildProductPageUrl(const std::u16string& source)
{
    return platform::ToUtf16Lenient(GetGoogleEndpoints().productSiteUrl) +
           platform::FormatW(GetProductString(PS_PRODUCT_PAGE_PATH), std::u16string(u"qmtr") + source,
                             GetProductString(PS_VERSION_FULL));
}
