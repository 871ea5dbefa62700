#include "calendar/SupportCrypto.h"

#include "framework/LogMan.h"
#include "platform/Format.h"
#include "platform/OsRecord.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

std::string BytesToHexUpper(const void* bytes, size_t count)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(count * 2);
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < count; ++i) {
        text.push_back(digits[p[i] >> 4]);
        text.push_back(digits[p[i] & 0x0F]);
    }
    return text;
}

std::string Sha256HexUpper(const char* text)
{
    Sha256Context context;
    if (text)
        context.Update(text, std::strlen(text));
    uint8_t digest[32];
    context.Finish(digest);
    return BytesToHexUpper(digest, sizeof digest);
}

WString AppendWindowsUserName(const char16_t* text)
{
    WString result = text ? WString(text) : WString();
    result += u'-';
    WString name;
    if (const uint32_t error = platform::ReadUserName(name)) {
        LOG_ERROR(HRESULT_FROM_WIN32(error));
        return result;
    }
    // Room for 256 characters and a terminator, as the Windows call gives.
    result += name.substr(0, 256);
    return result;
}
