#include "calendar/SupportCrypto.h"

#include "framework/LogMan.h"
#include "platform/Format.h"

#include <pwd.h>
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
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    int error = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found);
    if (error != 0 || !found) {
        LOG_ERROR(error != 0 ? HRESULT_FROM_WIN32(static_cast<uint32_t>(error)) : E_FAIL);
        return result;
    }
    // Room for 256 characters and a terminator, as the Windows call gives.
    WString name = platform::ToUtf16(found->pw_name);
    result += name.substr(0, 256);
    return result;
}
