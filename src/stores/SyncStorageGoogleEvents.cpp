/*
 * Prepares the Google events store for a run: it reads the store's settings, loads the zone table
 * tzi.ini, reads the computer's zone, checks the calendar and Google's clock, and reads the
 * account's Google zone. Connect must run before ChooseTimeZone. Connect fills tzi_, localZone_,
 * userZone_ and a fixed-offset chosenZone_. ChooseTimeZone then replaces chosenZone_ only when an
 * IANA name maps back to the computer's Windows zone. NewEventItem builds events from the run's
 * Google item type.
 */
#include "stores/SyncStorageGoogleEvents.h"

#include "framework/FileLocations.h"
#include "framework/LogMan.h"
#include "framework/ProductConstants.h"
#include "framework/ResultCodes.h"
#include "framework/SettingsKeys.h"
#include "framework/SupportUtilities.h"
#include "framework/TextConversions.h"
#include "google/ServiceGCal.h"
#include "platform/Format.h"
#include "platform/TimeZone.h"
#include "sync/SyncRun.h"

#include <cmath>
#include <cstdlib>

namespace {

constexpr HRESULT kFileNotFound = 2;
constexpr HRESULT kNotAvailable = 1;

// Any nonzero setting shows as "1", so the report line records only whether a setting is on.
WString Digit(int32_t value) { return value ? u"1" : u"0"; }

}  // namespace

// Worked cases: bias -60 (one hour east) gives "Etc/GMT-1", and bias 330 gives "UTC" because 330 %
// 60 is 30.
WString FixedOffsetZoneName(LONG biasMinutes)
{
    if (biasMinutes == 0)
        return u"Etc/GMT";
    if (biasMinutes % 60 != 0)
        return u"UTC";
    // The POSIX sign of the Etc names: west of UTC is "+", as the bias is.
    return platform::FormatW(u"Etc/GMT%c%d", biasMinutes > 0 ? '+' : '-', std::abs(biasMinutes) / 60);
}

CSyncStorageGoogleEvents::CSyncStorageGoogleEvents(int32_t, const CGoogleAccountInfo& account, CServiceGCal* service)
    : CSyncStorageGoogle(kStoreKindGoogle, account, service)
{}

CSyncStorageGoogleEvents::~CSyncStorageGoogleEvents() = default;

HRESULT CSyncStorageGoogleEvents::Initialize()
{
    SetList(account_.calendarId, account_.calendarName);
    return S_OK;
}

HRESULT CSyncStorageGoogleEvents::LoadOptions()
{
    using namespace settings;
    constexpr SettingsReader worker = SettingsReader::Worker;
    // Runs first because the report line below also prints members the base options fill, such as
    // batching_, pageSize_ and batchSize_.
    CSyncStorageGoogle::LoadOptions();
    gsbn_ = ReadSetting(GSBN, worker);
    gsie400_ = ReadSetting(GSIE400, worker);
    gsdr_ = ReadSetting(GSDR, worker);
    gsrf_ = ReadSetting(GSRF, worker);
    gscc_ = ReadSetting(GSCC, worker);
    gsdu_ = ReadSetting(GSDU, worker);
    gstr_ = ReadSetting(GSTR, worker);
    gsto_ = ReadSetting(GSTO, worker);
    // The casts keep the low 16 bits, enough for the kReminderPopup, kReminderEmail and
    // kReminderSms masks.
    gsrr_ = static_cast<uint16_t>(ReadSetting(GSRR, worker));
    gsrs_ = static_cast<uint16_t>(ReadSetting(GSRS, worker));

    const int32_t ssl = ReadSetting(GSSL, worker);
    const int32_t gzip = ReadSetting(GSGZ, worker);
    const int32_t headerLog = ReadSetting(GSHL, worker);
    const int32_t logFlags = ReadSetting(GSLF, worker);
    LOG_INFO(u"RD1-" + Digit(batching_) + u"-" + Digit(gsbn_) + Digit(restoreDeleted_) + Digit(deleteLocally_) +
             Digit(gsdr_) + u"-" + Digit(gsrf_) + u"-" + Digit(ssl) + Digit(gzip) + Digit(headerLog) + u"-" +
             platform::FormatW(u"%d-%d-", pageSize_, batchSize_) + FormatHexForLog(gsrr_, FALSE) + u"-" +
             FormatHexForLog(gsrs_, FALSE) + u"-" + FormatHexForLog(static_cast<uint32_t>(logFlags)) + u"-" +
             Digit(gstr_) + Digit(gsto_));
    return S_OK;
}

HRESULT CSyncStorageGoogleEvents::Connect()
{
    tziPath_ = GetInstallFolder();
    AppendToPath(tziPath_, kTziFileName);
    // A missing file and a failed load give the same code, and Connect stops before any network
    // request.
    if (!FileExists(tziPath_) || FAILED(tzi_.Load(platform::ToUtf8(tziPath_))))
        return LOG_CODE(kFileNotFound, LOG_LEVEL_ERROR, tziPath_);

    TIME_ZONE_INFORMATION zone;
    const DWORD zoneResult = platform::GetTimeZoneInformation(zone);
    if (zoneResult == TIME_ZONE_ID_INVALID) {
        LOG_ERROR(E_FAIL);
        return LOG_ERROR(E_INVALID_VALUE);
    }
    const LONG bias = zone.Bias;
    // Used only in the log, and its sign is the opposite of the bias: bias 300 logs "GMT-05:00",
    // while bias -330 logs "GMT+05:30".
    const WString offsetText =
        platform::FormatW(u"GMT%c%02d:%02d", bias > 0 ? '-' : '+', std::abs(bias) / 60, std::abs(bias) % 60);
    // Google takes IANA names only: the offset's own name stands in for the text.
    chosenZone_ = FixedOffsetZoneName(bias);
    LOG_INFO(platform::FormatW(u"TZ %d %s %s %s %s", zoneResult, offsetText, chosenZone_,
                               platform::ZoneName(zone.StandardName), platform::ZoneName(zone.DaylightName)));

    // The zone key name is preferred, with the standard name as the fallback; if both are empty,
    // ChooseTimeZone later returns early.
    localZone_ = platform::GetActiveZoneKeyName();
    if (localZone_.empty()) {
        LOG_CODE(kNotAvailable, LOG_LEVEL_WARNING, u"TimeZoneKeyName");
        localZone_ = platform::GetActiveZoneName();
        if (localZone_.empty())
            LOG_CODE(kNotAvailable, LOG_LEVEL_WARNING, u"StandardName");
    }

    ISyncRun* run = GetRun();
    if (run)
        run->SetStatusText(u"Connecting to Google Calendar...");
    if (!service_)
        return LOG_ERROR(E_INVALID_STATE);
    COleDateTime googleTime(0.0);
    std::string body;
    uint32_t status = 0;
    // Asking only for "summary" keeps the reply small, since the request just proves access and
    // carries Google's time. If googleTime is still 0.0 afterwards, the clock check below is
    // skipped.
    HRESULT hr =
        service_->GetWithServerDate(service_->GetCalendarUrl(listId_) + "?fields=summary", &googleTime, &body, &status);
    if (FAILED(hr)) {
        SaveAccountRecord();
        LOG_ERROR_TEXT(hr, platform::FormatW(u"Unable to connect to Google Calendar [%#010x]", status));
        return ReportOpenFailure(hr, status, body, u"Google Calendar", account_.calendarName, u"calendar");
    }

    const COleDateTime localTime = GetCurrentDateTime();
    CParserJSON parser;
    JsonHandle root = nullptr;
    // A body that will not parse is logged but not fatal, and the list check still runs.
    if (!parser.Parse(body.c_str(), &root)) {
        LOG_LINE(platform::FormatW(u"%d %s", parser.GetErrorOffset(), parser.GetParseError()), LOG_LEVEL_ERROR);
        LOG_ERROR_TEXT(E_JSON_PARSE_FAILED, body);
    } else {
        TakeListName(CParserJSON::GetStringW(root, "summary"), account_.calendarName, u"Calendar", LOG_LEVEL_WARNING);
    }
    EndListCheck(localTime, googleTime);

    if (googleTime.m_dt != 0.0) {
        const double minutes = std::abs((localTime - googleTime).GetTotalMinutes());
        // The tolerance is in days, so multiplying by 1440 gives minutes, and the cast truncates.
        // A difference of 10.9 minutes gives 10 and passes; 11 minutes is refused.
        const auto skew = static_cast<int64_t>(minutes + kOleDateTolerance * 1440.0);
        if (skew > 0)
            LOG_LINE(platform::FormatW(u"Clock difference %d minutes", skew), LOG_LEVEL_WARNING);
        if (skew > kMaxClockSkewMinutes)
            return LOG_ERROR(E_SYSTEM_TIME_INVALID);
    }

    body.clear();
    status = 0;
    hr = service_->GetWithServerDate(service_->GetTimeZoneSettingUrl(), nullptr, &body, &status);
    // The zone setting is optional. A failed request or parse only logs, Connect still succeeds,
    // and userZone_ keeps its earlier value.
    if (FAILED(hr)) {
        LOG_ERROR_TEXT(hr, platform::FormatW(u"%d ", status) + platform::ToUtf16Lenient(body));
        return S_OK;
    }
    if (!parser.Parse(body.c_str(), &root)) {
        LOG_ERROR_TEXT(E_JSON_PARSE_FAILED, platform::ToUtf16Lenient(body));
        return S_OK;
    }
    userZone_ = CParserJSON::GetStringW(root, "value");
    LOG_INFO(u"TZ-G-" + userZone_);
    WString windowsZone;
    // The mapped name is discarded; this call only writes the "TZ-W-" line or a warning.
    LogZoneMapping(userZone_, windowsZone);
    return S_OK;
}

bool CSyncStorageGoogleEvents::LookupZoneName(WStringView ianaName, WString& windowsZone) const
{
    // An empty name is never looked up, so it can never match.
    return !ianaName.empty() && tzi_.GetString(kZoneNamesSection, ianaName, windowsZone);
}

bool CSyncStorageGoogleEvents::LogZoneMapping(WStringView ianaName, WString& windowsZone) const
{
    if (LookupZoneName(ianaName, windowsZone)) {
        LOG_INFO(u"TZ-W-" + windowsZone);
        return true;
    }
    LOG_LINE(WString(ianaName), LOG_LEVEL_WARNING);
    return false;
}

void CSyncStorageGoogleEvents::ChooseTimeZone()
{
    // Without a local zone nothing can be compared, and the fixed-offset name from Connect stays.
    if (localZone_.empty()) {
        LOG_LINE(u"TZ: no local zone", LOG_LEVEL_WARNING);
        return;
    }
    WString windowsZone;
    // The account's zone is tried before the calendar's. The first one whose "TZName" mapping
    // equals the computer's zone key, ignoring case, wins.
    for (const WString* candidate : {&userZone_, &calendarZone_}) {
        if (!candidate->empty() && LogZoneMapping(*candidate, windowsZone) &&
            IsSameTextNoCase(windowsZone, localZone_)) {
            chosenZone_ = *candidate;
            LOG_INFO(u"TZ-S-" + chosenZone_);
            return;
        }
    }
    // With GSTZD off, the fixed-offset name stays even though no candidate matched.
    if (!ReadSetting(settings::GSTZD, SettingsReader::Worker)) {
        LOG_LINE(u"TZ: GSTZD 0", LOG_LEVEL_WARNING);
        return;
    }
    WString defaultZone;
    // The "TZDefault" row is keyed by the computer's Windows zone name.
    if (!tzi_.GetString(kZoneDefaultsSection, localZone_, defaultZone)) {
        LOG_LINE(u"TZ: no default for " + localZone_, LOG_LEVEL_WARNING);
        return;
    }
    LOG_INFO(u"TZ-W-" + defaultZone);
    // The row names an IANA zone: it is taken when it is the computer's zone
    // under either name, so that a default never moves the events' wall clock.
    if (IsSameTextNoCase(defaultZone, localZone_) ||
        (LookupZoneName(defaultZone, windowsZone) && IsSameTextNoCase(windowsZone, localZone_))) {
        chosenZone_ = defaultZone;
        LOG_INFO(u"TZ-S-" + chosenZone_);
    }
}

std::unique_ptr<CEventObj> CSyncStorageGoogleEvents::NewEventItem() const
{
    auto event = std::make_unique<CEventObj>();
    // Without a run, the event gets neither an item type nor default reminders.
    if (const ISyncRun* run = GetRun()) {
        const CTypeObj& type = run->GetGoogleItemType();
        event->SetItemType(&type);
        event->SetReminders(type.GetReminders());
    }
    return event;
}
