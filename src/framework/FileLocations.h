#pragma once

// Where the product lives: installer values, the installation folder and the
// two libraries, the host program's folders, the per-user data folders, the log
// file path and the opening of the worker's log.

#include "platform/Text.h"
#include "platform/WinTypes.h"

// The string value name of the product's installer values
// (HKEY_LOCAL_MACHINE\SOFTWARE\<maker>\ZQ SyncGCal\Install); empty when missing.
WString GetInstallValue(WStringView name);
// The same with every backslash or slash at its end removed.
WString GetInstallValueTrimmed(WStringView name);
