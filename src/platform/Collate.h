#pragma once

// Locale-aware text comparison in place of lstrcmpW / lstrcmpiW, through an ICU
// collator for the user's locale; and the ordinal case-insensitive comparison of
// _wcsicmp. Each is a strict weak order, so it can be handed to sorting.
// Id texts are not compared here: they compare as exact UTF-16.

#include "platform/Text.h"

namespace platform {

// < 0, 0, > 0 as lstrcmpW: linguistic, case counts.
int CompareLocale(WStringView a, WStringView b);
// As lstrcmpiW: linguistic, letter case ignored.
int CompareLocaleNoCase(WStringView a, WStringView b);
// As _wcsicmp: UTF-16 units compared after simple lower-casing, no locale.
int CompareNoCase(WStringView a, WStringView b);

}  // namespace platform
