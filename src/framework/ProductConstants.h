#pragma once

// The fixed names of the product, written once: maker and product names,
// versions, registry key and value names, file names and web paths.

#include "platform/Text.h"

#include <cstdint>

inline constexpr unsigned kProductStringCount = 101;
inline constexpr unsigned kProductStringEmpty = 100;

// Indexes the components read by name.
enum ProductStringIndex : unsigned {
    PS_MAKER_NAME = 0,
    PS_VERSION_FULL = 1,
    PS_VERSION_SHORT = 2,
    PS_WEB_SITE = 3,
    PS_COMMON_KEY = 4,
    PS_BACKUP_VALUE = 5,
    PS_RTL_VALUE = 7,
    PS_SETTINGS_KEY = 12,
    PS_PRODUCT_NAME = 15,
    PS_PRODUCT_NAME_TM = 16,
    PS_SUPPORT_ADDRESS = 17,
    PS_PRODUCT_PAGE_PATH = 18,
    PS_FEEDBACK_PAGE_PATH = 20,
    PS_PRODUCT_CODE = 22,
    PS_HOST_PROGRAM_FILE = 23,
    PS_GOOGLE_RECORD = 24,
    PS_FONT_SEGOE = 25,
    PS_FONT_TAHOMA = 26,
    PS_LOG_FOLDER = 27,
    PS_LOG_FILE_PATTERN = 28,
    PS_LOG_KEEP_VALUE = 29,
    PS_MAIL_SCHEME = 31,
    PS_SUBJECT_QUERY = 32,
    PS_SUBJECT_FEEDBACK = 33,
    PS_SUBJECT_BUG = 34,
    PS_SUBJECT_SUPPORT = 35,
    PS_SOFTWARE_KEY = 37,
    PS_INSTALL_KEY = 38,
    PS_DATABASE_VALUE = 40,
    PS_PATH_VALUE = 41,
    PS_DATA_FOLDER_VALUE = 42,
    PS_STAMP_VALUE = 44,
    PS_MAPI_VALUE = 46,
    PS_HOST_PROGRAM = 47,
    PS_PRODUCT_KEY = 50,
};

// The entry of that index; the empty entry 100 for any index above 100. Never null.
const char16_t* GetProductString(unsigned index);
// "ZQ SyncGCal", the settings key name of the product.
const char16_t* GetProductKeyName();
// "Veltrane".
const char16_t* GetHostProgramName();
// "Google Calendar" for 1, "Google Tasks" for 2, else empty.
const char16_t* GetServiceName(int kind);
// The library's string-table entry id; empty when there is none.
CString LoadResourceString(unsigned id);

bool IsEmptyText(WStringView text);
// Equal ignoring letter case (full case folding).
bool IsSameTextNoCase(WStringView a, WStringView b);
// The text case-folded as IsSameTextNoCase compares it: two texts are the same
// ignoring case exactly when their folded texts are equal (a key for look-ups).
WString FoldTextCase(WStringView text);
