#include "google/SupportProtect.h"

#include "framework/LogMan.h"
#include "platform/DataProtection.h"
#include "platform/WinTypes.h"

#include <new>

namespace {

using ProtectFunction = uint32_t (*)(const uint8_t*, size_t, std::vector<uint8_t>&);

bool Transform(std::vector<uint8_t>& blob, ProtectFunction function)
{
    std::vector<uint8_t> out;
    uint32_t status = 0;
    try {
        status = function(blob.data(), blob.size(), out);
    } catch (const std::bad_alloc&) {
        LOG_ERROR(HRESULT_FROM_WIN32(ERROR_OUTOFMEMORY));
        return false;
    }
    if (status != 0) {
        LOG_ERROR(static_cast<HRESULT>(status));
        return false;
    }
    blob.swap(out);
    // The plain form of a record holds tokens: leave none of it in freed memory.
    volatile uint8_t* old = out.data();
    for (size_t i = 0; i < out.size(); ++i)
        old[i] = 0;
    return true;
}

}  // namespace

bool ProtectBlob(std::vector<uint8_t>& blob) { return Transform(blob, &platform::ProtectData); }

bool UnprotectBlob(std::vector<uint8_t>& blob) { return Transform(blob, &platform::UnprotectData); }
