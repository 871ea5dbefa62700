#include "worker/DataFileRunLock.h"

#include "framework/LogMan.h"

#include <cstdint>

namespace {

// A byte past every position of the data file (32-bit), so that no lock of
// the data-file engine, the host's included, ever meets it. An
// open-file-description lock on a descriptor of the run's own holds against a
// run of this process as against one of another.
constexpr uint64_t kRunLockByte = uint64_t{1} << 32;

}  // namespace

HRESULT DataFileRunLock::Take(platform::WStringView dataFilePath)
{
    HRESULT hr = file_.Open(platform::ToUtf8(dataFilePath), platform::File::Disposition::OpenExisting, false);
    if (hr == S_OK) {
        lock_.Bind(file_.Descriptor(), false);
        hr = lock_.Lock(kRunLockByte, platform::FileLock::Kind::Exclusive, false);
        if (hr == HRESULT_FROM_WIN32(ERROR_LOCK_VIOLATION))
            return hr;
    }
    if (hr != S_OK)
        LOG_WARNING_TEXT(hr, dataFilePath);
    return S_OK;
}
