#pragma once

// The system's failures are Windows error numbers and HRESULTs; ours come as
// errno. One mapping turns errno into the Windows error number a caller of the
// corresponding Windows function would have seen, and back into a message text.

#include "platform/WinTypes.h"

#include <string>

// Further Windows error numbers that the mapping gives.
inline constexpr uint32_t ERROR_GEN_FAILURE = 31;
inline constexpr uint32_t ERROR_NOT_SAME_DEVICE = 17;
inline constexpr uint32_t ERROR_LOCK_FAILED = 167;
inline constexpr uint32_t ERROR_CALL_NOT_IMPLEMENTED = 120;
inline constexpr uint32_t ERROR_SEEK_ON_DEVICE = 132;
inline constexpr uint32_t ERROR_WAIT_NO_CHILDREN = 128;
inline constexpr uint32_t ERROR_FILE_TOO_LARGE = 223;
inline constexpr uint32_t ERROR_OPERATION_ABORTED = 995;
inline constexpr uint32_t ERROR_IO_DEVICE = 1117;
inline constexpr uint32_t ERROR_POSSIBLE_DEADLOCK = 1131;
inline constexpr uint32_t ERROR_INTERNAL_ERROR = 1359;
inline constexpr uint32_t ERROR_CANT_RESOLVE_FILENAME = 1921;
inline constexpr uint32_t ERROR_NO_ASSOCIATION = 1155;

namespace platform {

// ERROR_SUCCESS for 0; ERROR_INTERNAL_ERROR for an errno without a Windows counterpart.
uint32_t Win32ErrorFromErrno(int err);
// HRESULT_FROM_WIN32 of the above; S_OK for 0.
HRESULT HResultFromErrno(int err);
// The calling thread's errno, mapped.
inline HRESULT HResultFromLastErrno();

// The system's message for a Windows error number or an HRESULT (0x8007xxxx
// codes by their Windows error number; a few common COM codes), in the system's
// form: one sentence ending in CR LF. Empty when there is none.
std::u16string GetSystemMessage(uint32_t code);

}  // namespace platform

#include <cerrno>

inline HRESULT platform::HResultFromLastErrno() { return HResultFromErrno(errno); }
