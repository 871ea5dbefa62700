#include "framework/XpThemeSupport.h"

#include "framework/LogMan.h"
#include "platform/Format.h"

const char* const CXpThemeSupport::kFunctionNames[kThemeFunctionCount] = {
    "GetThemeBitmap",
    "CloseThemeData",
    "DrawThemeBackground",
    "DrawThemeEdge",
    "DrawThemeIcon",
    "DrawThemeParentBackground",
    "DrawThemeText",
    "EnableThemeDialogTexture",
    "EnableTheming",
    "GetCurrentThemeName",
    "GetThemeAppProperties",
    "GetThemeBackgroundContentRect",
    "GetThemeBackgroundExtent",
    "GetThemeBackgroundRegion",
    "GetThemeBool",
    "GetThemeColor",
    "GetThemeDocumentationProperty",
    "GetThemeEnumValue",
    "GetThemeFilename",
    "GetThemeFont",
    "GetThemeInt",
    "GetThemeIntList",
    "GetThemeMargins",
    "GetThemeMetric",
    "GetThemePartSize",
    "GetThemePosition",
    "GetThemePropertyOrigin",
    "GetThemeRect",
    "GetThemeString",
    "GetThemeSysBool",
    "GetThemeSysColor",
    "GetThemeSysColorBrush",
    "GetThemeSysFont",
    "GetThemeSysInt",
    "GetThemeSysSize",
    "GetThemeSysString",
    "GetThemeTextExtent",
    "GetThemeTextMetrics",
    "GetWindowTheme",
    "HitTestThemeBackground",
    "IsAppThemed",
    "IsThemeActive",
    "IsThemeBackgroundPartiallyTransparent",
    "IsThemeDialogTextureEnabled",
    "IsThemePartDefined",
    "OpenThemeData",
    "SetThemeAppProperties",
    "SetWindowTheme",
};

void* CXpThemeSupport::s_functions[kThemeFunctionCount] = {};
int32_t CXpThemeSupport::s_users = 0;
void* CXpThemeSupport::s_module = nullptr;
uint32_t CXpThemeSupport::s_commonControlsVersion = 0;
uint8_t CXpThemeSupport::s_usable = 0;

CXpThemeSupport::CXpThemeSupport() { LoadThemeLibrary(); }

CXpThemeSupport::~CXpThemeSupport() { FreeThemeLibrary(); }

uint32_t GetDllVersion(WStringView fileName)
{
    return platform::AsciiLower(fileName) == u"comctl32.dll" ? kCommonControlsVersion : 0;
}

void CXpThemeSupport::LoadThemeLibrary()
{
    s_usable = 1;
    s_commonControlsVersion = GetDllVersion(u"comctl32.dll");
    if (s_commonControlsVersion < 0x60000) {
        s_usable = 0;
        return;
    }
    // The visual-styles library does not exist here: the load fails as a missing module would.
    s_usable = 0;
    CLogMan* log = GetThreadLog();
    if (log != nullptr && log->IsOpen())
        CLogMan::LogMessage(log, platform::FormatW(u"%#010x", ERROR_MOD_NOT_FOUND), LOG_LEVEL_ERROR, __FILE__,
                            __LINE__);
}

void CXpThemeSupport::FreeThemeLibrary()
{
    if (!s_usable)
        return;
    --s_users;
    s_usable = 0;
    if (s_users > 0)
        return;
    for (void*& f : s_functions)
        f = nullptr;
    s_module = nullptr;
}

bool CXpThemeSupport::IsThemeActive() { return s_usable != 0 && s_functions[41] != nullptr; }

uint32_t CXpThemeSupport::GetCommonControlsVersion()
{
    GetThemeSupport();
    return s_commonControlsVersion;
}

CXpThemeSupport& GetThemeSupport()
{
    static CXpThemeSupport instance;
    return instance;
}
