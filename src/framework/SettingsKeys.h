#pragma once

// The one table of the settings values both libraries share through the
// registry: where each value lives, its type, the default each library reads
// (they differ for a few), and the rule that turns a stored value into the
// value the system uses. The settings sheet writes what the worker reads.
//
// Locations, under HKEY_CURRENT_USER\Software\<maker>\ZQ SyncGCal:
//   "Settings"              global values
//   "Settings\GA-%08X"      the values of one data file (its account key)
//   "Common"                values shared beyond the settings sheet
// and the installer's values under HKEY_LOCAL_MACHINE\SOFTWARE\<maker>\ZQ SyncGCal\Install.
//
// A missing value reads as the reader's default; rules apply on reading only,
// values are written as given.

#include "platform/Text.h"
#include "platform/WinTypes.h"

#include <cstdint>
#include <span>

enum class SettingSection : uint8_t { Global, PerFile, Common, Install };
// ProtectedString: a secret text, stored protected for the user (see
// RegWriteProtectedString); the plain text older installations stored is read too.
enum class SettingType : uint8_t { Dword, String, ProtectedString, Binary };
enum class SettingsReader : uint8_t { Interface, Worker };

// How a stored number becomes the value in use.
enum class SettingRule : uint8_t {
    AsStored,   // taken as it is
    Clamp,      // into lowest..highest
    NonZero,    // 0 off, anything else 1
    TwoOrMore,  // 2 or more on (1), anything else off (0)
    Direction,  // 1 or 2 as stored, any other value 0 (two-way)
    Conflicts,  // 1..3 as stored, 0 gives 1, anything else (a negative value too) 3
};

struct SettingKey {
    const char16_t* name;
    SettingSection section;
    SettingType type;
    SettingRule rule;
    int32_t interfaceDefault;
    int32_t workerDefault;
    int32_t lowest;
    int32_t highest;
    const char16_t* textDefault;  // string values; never null

    int32_t Default(SettingsReader reader) const
    {
        return reader == SettingsReader::Interface ? interfaceDefault : workerDefault;
    }
    // The value in use for a stored number.
    int32_t Apply(int32_t stored) const;
};

namespace settings {

inline constexpr int32_t kNoLimit = 0;

constexpr SettingKey Dword(const char16_t* name, SettingSection section, int32_t interfaceDefault,
                           int32_t workerDefault, SettingRule rule = SettingRule::AsStored, int32_t lowest = kNoLimit,
                           int32_t highest = kNoLimit)
{
    return SettingKey{name, section, SettingType::Dword, rule, interfaceDefault, workerDefault, lowest, highest, u""};
}
constexpr SettingKey Text(const char16_t* name, SettingSection section, const char16_t* textDefault = u"")
{
    return SettingKey{name, section, SettingType::String, SettingRule::AsStored, 0, 0, 0, 0, textDefault};
}
constexpr SettingKey ProtectedText(const char16_t* name, SettingSection section)
{
    return SettingKey{name, section, SettingType::ProtectedString, SettingRule::AsStored, 0, 0, 0, 0, u""};
}

using enum SettingSection;

// ---- edited by the settings sheet
inline constexpr SettingKey BA = Dword(u"BA", Global, 2, 1, SettingRule::TwoOrMore);
inline constexpr SettingKey Period = Dword(u"Period", Global, 5, 5, SettingRule::Clamp, 1, 1440);
inline constexpr SettingKey Path = Text(u"Path", PerFile);
inline constexpr SettingKey SDIR = Dword(u"SDIR", PerFile, 0, 0, SettingRule::Direction);
inline constexpr SettingKey Conflicts = Dword(u"Conflicts", PerFile, 3, 3, SettingRule::Conflicts);
inline constexpr SettingKey Hidden = Dword(u"Hidden", PerFile, 0, 1, SettingRule::NonZero);
inline constexpr SettingKey MC = Dword(u"MC", PerFile, 0, 0, SettingRule::Clamp, 0, 3);
inline constexpr SettingKey DPriorF = Dword(u"DPriorF", PerFile, 90, 90, SettingRule::Clamp, 0, 999);
inline constexpr SettingKey DPrior = Dword(u"DPrior", PerFile, 7, 7, SettingRule::Clamp, 0, 999);
inline constexpr SettingKey DAfter = Dword(u"DAfter", PerFile, 14, 14, SettingRule::Clamp, 0, 999);
inline constexpr SettingKey DOA = Dword(u"DOA", PerFile, 0, 0, SettingRule::NonZero);
// One-shot request: 0 none, 1 full, bit 1 deep full; 10 stays after runs. The
// worker reads the global value first, then the data file's.
inline constexpr SettingKey SAA = Dword(u"SAA", PerFile, 0, 0);
inline constexpr SettingKey MT = Dword(u"MT", PerFile, 0, 0, SettingRule::Clamp, 0, 3);
inline constexpr SettingKey TPast = Dword(u"TPast", PerFile, 7, 7, SettingRule::Clamp, 0, 999);
inline constexpr SettingKey TFuture = Dword(u"TFuture", PerFile, 14, 14, SettingRule::Clamp, 0, 999);
inline constexpr SettingKey DOT = Dword(u"DOT", PerFile, 0, 0);
inline constexpr SettingKey SAT = Dword(u"SAT", PerFile, 0, 0);
// 0 off, 1 on, 10 on and locked.
inline constexpr SettingKey GSDM = Dword(u"GSDM", Global, 0, 0);

// ---- read by the interface library only
inline constexpr SettingKey VSM = Dword(u"VSM", Global, 1, 1, SettingRule::NonZero);
inline constexpr SettingKey GAL = Dword(u"GAL", Global, 0, 0, SettingRule::NonZero);
inline constexpr SettingKey R2S = Dword(u"R2S", Global, 1, 1, SettingRule::NonZero);
// 1 right-to-left, any other stored value left-to-right; missing: by system.
inline constexpr SettingKey RTL = Dword(u"RTL", Common, -1, -1);
inline constexpr SettingKey MAPI = Dword(u"MAPI", Common, 1, 1);
inline constexpr SettingKey P70 = Dword(u"P70", Global, 1, 1);

// ---- read by the worker only
inline constexpr SettingKey Private = Dword(u"Private", PerFile, 1, 1, SettingRule::NonZero);
inline constexpr SettingKey SBND = Dword(u"SBND", Global, 1, 1);
inline constexpr SettingKey LDC = Dword(u"LDC", Global, 1, 1);
inline constexpr SettingKey Log = Dword(u"Log", Global, 0, 0);
// One-shot: any value but 0 asks to drop the stored state; 10 stays.
inline constexpr SettingKey DBI = Dword(u"DBI", Global, 0, 0);
inline constexpr SettingKey TWM = Dword(u"TWM", Global, 10, 10, SettingRule::Clamp, 1, 10);
inline constexpr SettingKey DDD = Dword(u"DDD", Global, 0, 0);
inline constexpr SettingKey DFA = Dword(u"DFA", PerFile, 1, 1);
inline constexpr SettingKey DFT = Dword(u"DFT", PerFile, 1, 1);
inline constexpr SettingKey DCT = Dword(u"DCT", PerFile, 1, 1);
inline constexpr SettingKey Stamp = Text(u"Stamp", PerFile);
inline constexpr SettingKey CommonStamp = Text(u"Stamp", Common);
inline constexpr SettingKey LRM = Dword(u"LRM", Common, 3, 3, SettingRule::Clamp, 1, 9);
inline constexpr SettingKey IQO = Dword(u"IQO", Common, 1, 1);

// ---- network and Google-store values
inline constexpr SettingKey GSSL = Dword(u"GSSL", Global, 1, 1);
inline constexpr SettingKey GSGZ = Dword(u"GSGZ", Global, 1, 1);
inline constexpr SettingKey GSCL = Dword(u"GSCL", Global, 0, 0);
inline constexpr SettingKey GSCS = Text(u"GSCS", Global, u"RC4-MD5");
inline constexpr SettingKey GSRH = Dword(u"GSRH", Global, 1, 1);
inline constexpr SettingKey GSLF = Dword(u"GSLF", Global, 0, 0);
inline constexpr SettingKey GSHL = Dword(u"GSHL", Global, 0, 0);
inline constexpr SettingKey GSPT = Dword(u"GSPT", Global, 1, 1);
inline constexpr SettingKey GSPS = Text(u"GSPS", Global);
inline constexpr SettingKey GSPP = Dword(u"GSPP", Global, 0, 0);
inline constexpr SettingKey GSPA = Dword(u"GSPA", Global, 0, 0);
inline constexpr SettingKey GSPU = Text(u"GSPU", Global);
inline constexpr SettingKey GSPW = ProtectedText(u"GSPW", Global);
inline constexpr SettingKey GSMR = Dword(u"GSMR", Global, 25000, 25000, SettingRule::Clamp, 25, INT32_MAX);
inline constexpr SettingKey GSBB = Dword(u"GSBB", Global, 100, 100, SettingRule::Clamp, 10, 1000);
inline constexpr SettingKey GSBP = Dword(u"GSBP", Global, 1, 1);
inline constexpr SettingKey GSRC = Dword(u"GSRC", Global, 1, 1);
inline constexpr SettingKey GSDC = Dword(u"GSDC", Global, 0, 0);
inline constexpr SettingKey GSAG = Dword(u"GSAG", Global, 0, 0);
inline constexpr SettingKey GSCC = Dword(u"GSCC", Global, 0, 0);
inline constexpr SettingKey GSRR = Dword(u"GSRR", Global, 273, 273);
inline constexpr SettingKey GSRS = Dword(u"GSRS", Global, 1, 1);
inline constexpr SettingKey HF = Dword(u"HF", Global, 0, 0);
inline constexpr SettingKey GSTZD = Dword(u"GSTZD", Global, 1, 1);
inline constexpr SettingKey GSBN = Dword(u"GSBN", Global, 0, 0);
inline constexpr SettingKey GSIE400 = Dword(u"GSIE400", Global, 0, 0);
inline constexpr SettingKey GSDR = Dword(u"GSDR", Global, 1, 1);
inline constexpr SettingKey GSRF = Dword(u"GSRF", Global, 1, 1);
inline constexpr SettingKey GSDU = Dword(u"GSDU", Global, 0, 0);
inline constexpr SettingKey GSTR = Dword(u"GSTR", Global, 1, 1);
inline constexpr SettingKey GSTO = Dword(u"GSTO", Global, 1, 1);

// ---- installer values (HKEY_LOCAL_MACHINE)
inline constexpr SettingKey InstallPath = Text(u"Path", Install);
inline constexpr SettingKey InstallStamp = Text(u"Stamp", Install);
// The OAuth client secret of the installation's own Google client.
inline constexpr SettingKey InstallClientSecret = ProtectedText(u"OAuthClientSecret", Install);

// The protected Google account record of a data file (binary; read and written
// only through the account storage).
inline constexpr SettingKey Data7 =
    SettingKey{u"Data7", PerFile, SettingType::Binary, SettingRule::AsStored, 0, 0, 0, 0, u""};

// The value a one-shot request keeps across runs.
inline constexpr int32_t kOneShotKept = 10;

}  // namespace settings

// Every key above, in table order.
std::span<const SettingKey* const> GetSettingKeys();
// The key of that name and section; null when the table has none.
const SettingKey* FindSettingKey(WStringView name, SettingSection section);

// "GA-%08X" of the CRC-32 (start 0, no final inversion) of the lower-cased
// UTF-16 path: names a data file's settings subkey and its account record.
WString MakeAccountKey(WStringView dataFilePath);

// The profile section of a key: "Settings", "Settings\" + accountKey, "Common",
// or empty for an installer value.
WString GetSettingSection(const SettingKey& key, WStringView accountKey = {});

// The value in use: the stored number (or the reader's default when missing),
// through the key's rule. Installer values are strings only.
int32_t ReadSetting(const SettingKey& key, SettingsReader reader, WStringView accountKey = {});
// The stored number as it is, or fallback when missing.
int32_t ReadStoredSetting(const SettingKey& key, int32_t fallback, WStringView accountKey = {});
BOOL WriteSetting(const SettingKey& key, int32_t value, WStringView accountKey = {});
// Texts, protected ones included; the installer's values are read, never written.
WString ReadSettingText(const SettingKey& key, WStringView accountKey = {});
BOOL WriteSettingText(const SettingKey& key, WStringView text, WStringView accountKey = {});
// The installer's write of a protected value (the host's install command).
BOOL WriteInstallSecret(const SettingKey& key, WStringView text);

// Copies the installation stamp into the "Common" section when it changed
// (both libraries do at their start); true when written.
bool UpdateStampValue();

// Resets a one-shot request ("SAA", "SAT", "DBI") to 0 unless it is 0 or the
// kept value 10; true when it was reset.
bool ResetOneShotSetting(const SettingKey& key, WStringView accountKey = {});
