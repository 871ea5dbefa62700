#include "framework/SyncReport.h"

#include "framework/FileLocations.h"
#include "framework/FileVersionInfo.h"
#include "framework/LogMan.h"
#include "framework/ProductConstants.h"
#include "framework/ResultCodes.h"
#include "framework/SupportTime.h"
#include "framework/UserMessages.h"
#include "framework/WindowsHelpers.h"
#include "platform/Clock.h"
#include "platform/Format.h"
#include "platform/OsRecord.h"

#include <curl/curl.h>
#include <gcrypt.h>
#include <sqlite3.h>
#include <zlib.h>

namespace {

const char16_t* EditionText(DWORD type)
{
    switch (type) {
    case 1: return u"Ultimate Edition";
    case 2: return u"Home Basic Edition";
    case 3: return u"Home Premium Edition";
    case 4: return u"Enterprise Edition";
    case 6: return u"Business Edition";
    case 7: return u"Standard Edition";
    case 8: return u"Datacenter Edition";
    case 9: return u"Small Business Server";
    case 10: return u"Enterprise Edition";
    case 11: return u"Starter Edition";
    case 12: return u"Datacenter Edition (core installation)";
    case 13: return u"Standard Edition (core installation)";
    case 14: return u"Enterprise Edition (core installation)";
    case 15: return u"Enterprise Edition for Itanium-based Systems";
    case 17: return u"Web Server Edition";
    case 18: return u"Cluster Server Edition";
    case 25: return u"Small Business Server Premium Edition";
    case 28: return u"Ultimate N Edition";
    default: return nullptr;
    }
}

constexpr WORD kArchX86 = 0;
constexpr WORD kArchItanium = 6;
constexpr WORD kArchX64 = 9;
constexpr BYTE kWorkstation = 1;
constexpr WORD kSuiteEnterprise = 0x0002;
constexpr WORD kSuiteDatacenter = 0x0080;
constexpr WORD kSuitePersonal = 0x0200;
constexpr WORD kSuiteBlade = 0x0400;
constexpr WORD kSuiteStorageServer = 0x2000;
constexpr WORD kSuiteComputeServer = 0x4000;

// Appends as a bounded concatenation does: silently cut at the capacity.
class BoundedText {
public:
    explicit BoundedText(size_t capacity) : capacity_(capacity) {}
    BoundedText& operator+=(WStringView piece)
    {
        size_t room = text_.size() < capacity_ ? capacity_ - text_.size() : 0;
        text_.append(platform::CutToUnits(piece, room));
        return *this;
    }
    const WString& Text() const { return text_; }

private:
    size_t capacity_;
    WString text_;
};

void AppendEdition(BoundedText& text, const WindowsVersionFacts& f)
{
    const char16_t* edition = EditionText(f.productInfoType);
    text += edition ? WString(edition) : platform::FormatW(u"[%x]", f.productInfoType);
    if (f.processorArchitecture == kArchX64)
        text += u", 64-bit";
    else if (f.processorArchitecture == kArchX86)
        text += u", 32-bit";
}

void AppendServer2003(BoundedText& text, const WindowsVersionFacts& f)
{
    if (f.serverR2)
        text += u"Windows Server 2003 R2, ";
    else if (f.suiteMask == kSuiteStorageServer)
        text += u"Windows Storage Server 2003";
    else if (f.productType == kWorkstation && f.processorArchitecture == kArchX64) {
        text += u"Windows XP Professional x64 Edition";
        return;
    } else
        text += u"Windows Server 2003, ";
    if (f.productType == kWorkstation)
        return;
    if (f.processorArchitecture == kArchItanium) {
        if (f.suiteMask & kSuiteDatacenter)
            text += u"Datacenter Edition for Itanium-based Systems";
        else if (f.suiteMask & kSuiteEnterprise)
            text += u"Enterprise Edition for Itanium-based Systems";
    } else if (f.processorArchitecture == kArchX64) {
        if (f.suiteMask & kSuiteDatacenter)
            text += u"Datacenter x64 Edition";
        else if (f.suiteMask & kSuiteEnterprise)
            text += u"Enterprise x64 Edition";
        else
            text += u"Standard x64 Edition";
    } else {
        if (f.suiteMask & kSuiteComputeServer)
            text += u"Compute Cluster Edition";
        else if (f.suiteMask & kSuiteDatacenter)
            text += u"Datacenter Edition";
        else if (f.suiteMask & kSuiteEnterprise)
            text += u"Enterprise Edition";
        else if (f.suiteMask & kSuiteBlade)
            text += u"Web Edition";
        else
            text += u"Standard Edition";
    }
}

}  // namespace

WString FormatWindowsVersionText(const WindowsVersionFacts& f, size_t capacity, WStringView previous)
{
    BoundedText text(capacity);
    if (!f.versionRead) {
        LOG_MESSAGE(u"0", LOG_LEVEL_ERROR);
        if (f.kernelVersionRead) {
            text += platform::FormatW(u"Windows %x", f.kernelVersionMajorWord);
            return text.Text();
        }
        LOG_MESSAGE(u"0", LOG_LEVEL_ERROR);
        return WString(previous);
    }
    if (f.platformId != 2) {
        text += platform::FormatW(u"Unknown %d.%d ", f.majorVersion, f.minorVersion);
        return text.Text();
    }
    const DWORD major = f.majorVersion;
    const DWORD minor = f.minorVersion;
    if (major > 10 || (major == 10 && minor != 0)) {
        text += platform::FormatW(u"Windows %d.%d", major, minor);
    } else if (major == 10) {
        text += f.buildNumber < 22000 ? u"Windows 10 " : u"Windows 11 ";
        AppendEdition(text, f);
    } else if (major == 6) {
        const char16_t* names[] = {nullptr, u"Windows 7 ", u"Windows 8 ", u"Windows 8.1 "};
        if (minor == 0) {
            text += f.productType == kWorkstation ? u"Windows Vista " : u"Windows Server 2008 ";
            AppendEdition(text, f);
        } else if (minor <= 3) {
            text += names[minor];
            AppendEdition(text, f);
        }
    } else if (major == 5 && minor == 2) {
        AppendServer2003(text, f);
    } else if (major == 5 && minor == 1) {
        text += u"Windows XP ";
        text += (f.suiteMask & kSuitePersonal) ? u"Home Edition" : u"Professional";
    } else if (major == 5 && minor == 0) {
        text += u"Windows 2000 ";
        if (f.productType == kWorkstation)
            text += u"Professional";
        else if (f.suiteMask & kSuiteDatacenter)
            text += u"Datacenter Server";
        else if (f.suiteMask & kSuiteEnterprise)
            text += u"Advanced Server";
        else
            text += u"Server";
    }
    if (!f.servicePack.empty()) {
        text += u" ";
        text += f.servicePack;
    }
    text += platform::FormatW(u" (build %d", f.buildNumber);
    if (f.versionCode >= 7 && f.updateBuildRevision != 0)
        text += platform::FormatW(u".%d", f.updateBuildRevision);
    text += platform::FormatW(u") [%d, 0x%x] ", f.productType, f.suiteMask);
    text += f.productName;
    if (f.versionCode >= 7) {
        text += u" ";
        text += f.displayVersion;
    }
    text += u" ";
    int64_t ticks = platform::kUnixEpochTicks + static_cast<int64_t>(f.installDate) * 10000000;
    FILETIME utc;
    utc.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) & 0xFFFFFFFFu);
    utc.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
    text += FormatDateTimeLocale(FileTimeToDateTime(UtcFileTimeToLocal(utc)));
    return text.Text();
}

WString FourPartVersion(std::string_view text)
{
    int parts[4] = {0, 0, 0, 0};
    size_t i = 0;
    int count = 0;
    while (count < 4 && i < text.size() && text[i] >= '0' && text[i] <= '9') {
        long value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && value < 100000)
            value = value * 10 + (text[i++] - '0');
        parts[count++] = static_cast<int>(value);
        if (i < text.size() && text[i] == '.')
            ++i;
        else
            break;
    }
    if (count == 0)
        return u"-.-.-.-";
    return platform::FormatW(u"%d.%d.%d.%d", parts[0], parts[1], parts[2], parts[3]);
}

std::vector<LinkedLibraryVersion> GetLinkedLibraryVersions()
{
    std::vector<LinkedLibraryVersion> list;
    const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
    list.push_back({u"libcurl", FourPartVersion(curl && curl->version ? curl->version : "")});
    list.push_back({u"zlib", FourPartVersion(zlibVersion())});
    const char* gcrypt = gcry_check_version(nullptr);
    list.push_back({u"libgcrypt", FourPartVersion(gcrypt ? gcrypt : "")});
    list.push_back({u"SQLite", FourPartVersion(sqlite3_libversion())});
    return list;
}

namespace {

constexpr size_t kReportFenceWidth = 84;
constexpr size_t kBannerFenceWidth = 79;
constexpr size_t kVersionTextCapacity = 256;

void Line(WStringView text, int level = LOG_LEVEL_INFO)
{
    CLogMan::LogMessage(GetThreadLog(), text, level, __FILE__, __LINE__);
}

}  // namespace

void ReportSyncResult(HRESULT code, const ISyncRunError* manager, BOOL)
{
    if (!GetThreadLog())
        return;
    WString message;
    if (code == E_ALREADY_REPORTED) {
        if (manager && manager->GetRunErrorCode() != 0)
            CLogMan::LogError(GetThreadLog(), manager->GetRunErrorCode(), u"", u"", LOG_LEVEL_ERROR, __FILE__,
                              __LINE__);
    } else {
        GetUserMessageForCode(code, message, FALSE);
        platform::ReplaceAll(message, u"\r\n", u"\n");
    }

    if (!manager) {
        Line(message);
    } else {
        const WString row(kReportFenceWidth, u'#');
        WString shown = message;
        const WString errorText = manager->GetRunErrorText();
        const bool doubled = !errorText.empty();
        if (doubled) {
            if (code != E_ALREADY_REPORTED)
                Line(message);
            shown = u"### " + errorText;
            platform::ReplaceAll(shown, u"\n", u"\n### ");
        }
        Line(u" ");
        Line(row);
        if (doubled)
            Line(row);
        Line(shown);
        Line(row);
        if (doubled)
            Line(row);
        Line(u" ");
        if (code == E_ALREADY_REPORTED && manager->GetRunErrorCode() != 0)
            code = manager->GetRunErrorCode();
    }

    if (code == E_CANNOT_CONNECT)
        return;
    Line(u" ");
    Line(platform::FormatW(u"Synchronization failed [%#010x]", static_cast<uint32_t>(code)));
    if (code == E_DATA_FILE_OTHER_VERSION) {
        Line(u" ");
        Line(
            platform::FormatW(u"   -- Unable to work with calendar data file created by another version of "
                              u"Veltrane.\r\n      Update %s or contact support at %s",
                              GetProductString(PS_PRODUCT_NAME), GetProductString(PS_SUPPORT_ADDRESS)));
    } else if (!IsUserActionResult(code)) {
        Line(LoadResourceString(24) + GetProductString(PS_SUPPORT_ADDRESS));
    }
}

void WriteLogBanner(WStringView kindText, WStringView modulePath, DWORD hostVersion,
                    const std::vector<LinkedLibraryVersion>& components)
{
    CLogMan* log = GetThreadLog();
    if (!log)
        return;
    auto write = [log](WStringView text, int level = LOG_LEVEL_INFO) {
        if (log->IsOpen())
            CLogMan::LogMessage(log, text, level, __FILE__, __LINE__);
    };
    write(WString(kBannerFenceWidth, u'*'));
    write(GetOperatingSystemText(kVersionTextCapacity));

    WString product = GetProductString(PS_PRODUCT_NAME);
    CFileVersionInfo info(modulePath);
    WORD words[4] = {};
    if (!modulePath.empty() && info.Read() && info.GetFileVersion(words)) {
        product += platform::FormatW(u" %d.%d.%d.%d", words[0], words[1], words[2], words[3]);
        CString special;
        if (info.QueryString(u"SpecialBuild", special) && !special.empty())
            product += u" " + special;
    } else {
        write(WString(modulePath), LOG_LEVEL_WARNING);
        product += u" -.-.-.-";
    }
    if (hostVersion != 0)
        product += platform::FormatW(u" (%d.%d.%d.%d)", hostVersion >> 24, (hostVersion >> 16) & 0xFF,
                                     (hostVersion >> 8) & 0xFF, hostVersion & 0xFF);
    product += platform::FormatW(u" (%s)", kindText);
    write(product);

    write(platform::FormatW(u"%llu %s", static_cast<unsigned long long>(platform::GetClock().TickCountMs()),
                            log->GetFilePath()));
    write(GetInstallValue(GetProductString(PS_STAMP_VALUE)));
    for (const auto& library : components) {
        if (library.version == u"-.-.-.-")
            write(library.name, LOG_LEVEL_WARNING);
        write(library.version);
    }

    WString computer;
    const uint32_t computerError = platform::ReadComputerName(computer);
    if (computer.empty()) {
        CLogMan::LogError(log, HRESULT_FROM_WIN32(computerError ? computerError : ERROR_INVALID_DATA), u"", u"",
                          LOG_LEVEL_ERROR, __FILE__, __LINE__);
        computer = u"<null>";
    }
    WString user = platform::GetOsRecord().userName;
    if (user.empty()) {
        CLogMan::LogError(log, E_FAIL, u"", u"", LOG_LEVEL_ERROR, __FILE__, __LINE__);
        user = u"<null>";
    }
    write(platform::FormatW(u"%s [%s] %d", computer, user, IsUserAdministrator() ? 1 : 0));
}

WString GetOperatingSystemText(size_t capacity)
{
    const platform::OsRecord os = platform::GetOsRecord();
    WString text = platform::FormatW(u"%s (%s %s, %s)", os.distribution.empty() ? os.osName : os.distribution,
                                     os.osName, os.osRelease, os.machine);
    return WString(platform::CutToUnits(text, capacity));
}
