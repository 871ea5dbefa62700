/*
 * Backs the shared settings table: kTable lists the keys, the lookup and read and write functions
 * route each key to a profile section or a registry path by its section and type, and Apply turns
 * a stored number into the value in use. A number is read as the stored value, or the reader's
 * default when missing, then passed through the key's rule; writes store what they are given.
 * Protected texts go through the registry helpers, and installer values are written only by
 * WriteInstallSecret.
 */
#include "framework/SettingsKeys.h"

#include "framework/Crc32.h"
#include "framework/FileLocations.h"
#include "framework/ProductConstants.h"
#include "framework/SupportRegistry.h"
#include "framework/TextConversions.h"
#include "platform/Format.h"

#include <algorithm>
#include <iterator>

namespace {

using namespace settings;

// This order is the order GetSettingKeys returns. Names repeat across sections ("Stamp" is
// per-file, common and installer; "Path" is per-file and installer), so a key is found by name and
// section together.
const SettingKey* const kTable[] = {
    &BA,      &Period, &Path, &SDIR, &Conflicts, &Hidden,  &MC,          &DPriorF,      &DPrior,
    &DAfter,  &DOA,    &SAA,  &MT,   &TPast,     &TFuture, &DOT,         &SAT,          &GSDM,
    &VSM,     &GAL,    &R2S,  &RTL,  &MAPI,      &P70,     &Private,     &SBND,         &LDC,
    &Log,     &DBI,    &TWM,  &DDD,  &DFA,       &DFT,     &DCT,         &Stamp,        &CommonStamp,
    &LRM,     &IQO,    &GSSL, &GSGZ, &GSCL,      &GSCS,    &GSRH,        &GSLF,         &GSHL,
    &GSPT,    &GSPS,   &GSPP, &GSPA, &GSPU,      &GSPW,    &GSMR,        &GSBB,         &GSBP,
    &GSRC,    &GSDC,   &GSAG, &GSCC, &GSRR,      &GSRS,    &HF,          &GSTZD,        &GSBN,
    &GSIE400, &GSDR,   &GSRF, &GSDU, &GSTR,      &GSTO,    &InstallPath, &InstallStamp, &InstallClientSecret,
    &Data7,
};

}  // namespace

int32_t SettingKey::Apply(int32_t stored) const
{
    // Examples: Period stored 0 gives 1 and 2000 gives 1440; BA stored 1 gives 0 and 3 gives 1;
    // SDIR stored 5 gives 0; Conflicts stored 0 gives 1, 2 stays 2, and -1 becomes 4294967295
    // unsigned, so it gives 3.
    switch (rule) {
    case SettingRule::AsStored: return stored;
    case SettingRule::Clamp: return std::clamp(stored, lowest, highest);
    case SettingRule::NonZero: return stored != 0 ? 1 : 0;
    case SettingRule::TwoOrMore: return stored >= 2 ? 1 : 0;
    case SettingRule::Direction: return stored == 1 || stored == 2 ? stored : 0;
    case SettingRule::Conflicts:
        if (stored == 0)
            return 1;
        // compared unsigned, so a negative value counts as large
        return static_cast<uint32_t>(stored) > 3 ? 3 : stored;
    }
    // Reached only for a rule value outside the enumerators; the stored number passes unchanged.
    return stored;
}

std::span<const SettingKey* const> GetSettingKeys() { return kTable; }

const SettingKey* FindSettingKey(WStringView name, SettingSection section)
{
    for (const SettingKey* key : kTable)
        if (key->section == section && IsSameTextNoCase(key->name, name))
            return key;
    return nullptr;
}

WString MakeAccountKey(WStringView dataFilePath)
{
    // Lower-casing gives two spellings of a path that differ only in case the same account key.
    CString lower(dataFilePath);
    MakeLowerCase(lower);
    return platform::FormatW(u"GA-%08X", Crc32OfString(lower, FALSE));
}

WString GetSettingSection(const SettingKey& key, WStringView accountKey)
{
    const WString settings = GetProductString(PS_SETTINGS_KEY);
    switch (key.section) {
    case SettingSection::Global: return settings;
    case SettingSection::PerFile:
        // without an account key a per-file value is read where the global one lives
        return accountKey.empty() ? settings : settings + u"\\" + WString(accountKey);
    case SettingSection::Common: return GetProductString(PS_COMMON_KEY);
    // The installer section has no profile section; callers reach those values through KeyPathOf
    // or GetInstallValue instead.
    case SettingSection::Install: return WString();
    }
    return settings;
}

int32_t ReadStoredSetting(const SettingKey& key, int32_t fallback, WStringView accountKey)
{
    // Texts, binary records and installer values are not numbers here, so the caller's fallback
    // comes back unchanged.
    if (key.type != SettingType::Dword || key.section == SettingSection::Install)
        return fallback;
    return static_cast<int32_t>(GetProfileInt(GetSettingSection(key, accountKey), key.name, fallback));
}

int32_t ReadSetting(const SettingKey& key, SettingsReader reader, WStringView accountKey)
{
    // The default depends on the reader: a missing BA reads as 2, so on (1), for the interface and
    // as 1, so off (0), for the worker.
    return key.Apply(ReadStoredSetting(key, key.Default(reader), accountKey));
}

BOOL WriteSetting(const SettingKey& key, int32_t value, WStringView accountKey)
{
    if (key.type != SettingType::Dword || key.section == SettingSection::Install)
        return FALSE;
    return WriteProfileInt(GetSettingSection(key, accountKey), key.name, value);
}

namespace {

HKEY RootOf(const SettingKey& key)
{
    return key.section == SettingSection::Install ? GetInstallRootKey() : HKEY_CURRENT_USER;
}

WString KeyPathOf(const SettingKey& key, WStringView accountKey)
{
    // Installer keys sit under the install key, below the root from GetInstallRootKey; every other
    // key sits under HKEY_CURRENT_USER at its section's path.
    return GetSettingsKeyPath(key.section == SettingSection::Install ? WString(GetProductString(PS_INSTALL_KEY))
                                                                     : GetSettingSection(key, accountKey));
}

}  // namespace

WString ReadSettingText(const SettingKey& key, WStringView accountKey)
{
    // Protected texts are checked first, so an installer secret such as InstallClientSecret is
    // read from the registry rather than through GetInstallValue.
    if (key.type == SettingType::ProtectedString) {
        WString text;
        RegReadProtectedString(text, RootOf(key), KeyPathOf(key, accountKey), key.name);
        return text;
    }
    if (key.type != SettingType::String)
        return WString();
    if (key.section == SettingSection::Install)
        return GetInstallValue(key.name);
    return GetProfileString(GetSettingSection(key, accountKey), key.name, key.textDefault);
}

BOOL WriteSettingText(const SettingKey& key, WStringView text, WStringView accountKey)
{
    // This is checked before the type, so even a protected installer value is refused here;
    // WriteInstallSecret is the only way to write one.
    if (key.section == SettingSection::Install)
        return FALSE;
    if (key.type == SettingType::ProtectedString)
        return RegWriteProtectedString(RootOf(key), KeyPathOf(key, accountKey), key.name, text) == ERROR_SUCCESS;
    if (key.type != SettingType::String)
        return FALSE;
    const WString value(text);
    return WriteProfileString(GetSettingSection(key, accountKey), key.name, value.c_str());
}

BOOL WriteInstallSecret(const SettingKey& key, WStringView text)
{
    if (key.section != SettingSection::Install || key.type != SettingType::ProtectedString)
        return FALSE;
    return RegWriteProtectedString(RootOf(key), KeyPathOf(key, {}), key.name, text) == ERROR_SUCCESS;
}

bool ResetOneShotSetting(const SettingKey& key, WStringView accountKey)
{
    // Fallback 0 makes a missing value count as no request, so nothing is written. Stored 3 is
    // reset to 0 and gives true; stored 10 is kept and gives false.
    const int32_t value = ReadStoredSetting(key, 0, accountKey);
    if (value == 0 || value == kOneShotKept)
        return false;
    return WriteSetting(key, 0, accountKey) != FALSE;
}

bool UpdateStampValue()
{
    const WString stamp = ReadSettingText(settings::InstallStamp);
    // An empty installer stamp leaves "Common" untouched, and an equal stamp skips the write.
    if (stamp.empty() || stamp == ReadSettingText(settings::CommonStamp))
        return false;
    return WriteSettingText(settings::CommonStamp, stamp) != FALSE;
}
