#include "framework/FileLocations.h"

#include "framework/SupportRegistry.h"

WString GetInstallValue(WStringView name)
{
    WString value;
    RegReadString(value, HKEY_LOCAL_MACHINE, GetSettingsKeyPath(u"Install"), name, {});
    return value;
}

WString GetInstallValueTrimmed(WStringView name)
{
    WString value = GetInstallValue(name);
    while (value.size() > 1 && (value.back() == u'\\' || value.back() == u'/'))
        value.pop_back();
    return value;
}
