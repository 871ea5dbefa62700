/*
 * Translates errno values into Windows error numbers and builds Windows-style message text for a
 * code. Win32ErrorFromErrno returns the first kMappings row for an errno, and HResultFromErrno
 * wraps that result as an HRESULT. GetSystemMessage first tries kOwnTexts with the full code. It
 * then reduces an HRESULT that wraps a Win32 number to its low 16 bits and tries kOwnTexts again.
 * Last, it takes the C library's description of the first errno mapped to that number. Every
 * message it returns ends in "\r\n".
 */
#include "platform/SystemError.h"

#include "platform/Text.h"

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

struct ErrnoMapping {
    int err;
    uint32_t win32;
};

// The first row of a Windows number is the one its message text comes from.
constexpr ErrnoMapping kMappings[] = {
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    {EISDIR, ERROR_ACCESS_DENIED},  // opening a folder as a file is refused this way on Windows
    {EBADF, ERROR_INVALID_HANDLE},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EXDEV, ERROR_NOT_SAME_DEVICE},
    {EROFS, ERROR_WRITE_PROTECT},
    {EBUSY, ERROR_SHARING_VIOLATION},
    {ETXTBSY, ERROR_SHARING_VIOLATION},
    {EAGAIN, ERROR_LOCK_VIOLATION},  // what a refused non-blocking lock gives
    {ENOTSUP, ERROR_NOT_SUPPORTED},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {EPIPE, ERROR_BROKEN_PIPE},
    {ENOSPC, ERROR_DISK_FULL},
    {EDQUOT, ERROR_DISK_FULL},
    {ENOSYS, ERROR_CALL_NOT_IMPLEMENTED},
    {ERANGE, ERROR_INSUFFICIENT_BUFFER},
    {ECHILD, ERROR_WAIT_NO_CHILDREN},
    {ESPIPE, ERROR_SEEK_ON_DEVICE},
    {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
    {ENOLCK, ERROR_LOCK_FAILED},
    {EEXIST, ERROR_ALREADY_EXISTS},
    {ENOEXEC, ERROR_BAD_EXE_FORMAT},
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {EFBIG, ERROR_FILE_TOO_LARGE},
    {EINTR, ERROR_OPERATION_ABORTED},
    {ECANCELED, ERROR_OPERATION_ABORTED},
    {EIO, ERROR_IO_DEVICE},
    {EDEADLK, ERROR_POSSIBLE_DEADLOCK},
    {ETIMEDOUT, ERROR_TIMEOUT},
    {EILSEQ, ERROR_NO_UNICODE_TRANSLATION},
    {ELOOP, ERROR_CANT_RESOLVE_FILENAME},
};

// Windows numbers the system names that no errno stands for, and common COM codes.
struct OwnText {
    uint32_t code;
    const char16_t* text;
};
constexpr OwnText kOwnTexts[] = {
    {ERROR_HANDLE_EOF, u"Reached the end of the file."},
    {ERROR_OUTOFMEMORY, u"Not enough memory resources are available to complete this operation."},
    {ERROR_FILE_EXISTS, u"The file exists."},
    {ERROR_INVALID_NAME, u"The filename, directory name, or volume label syntax is incorrect."},
    {ERROR_BAD_PATHNAME, u"The specified path is invalid."},
    {ERROR_MOD_NOT_FOUND, u"The specified module could not be found."},
    {ERROR_PROC_NOT_FOUND, u"The specified procedure could not be found."},
    {ERROR_NO_MORE_ITEMS, u"No more data is available."},
    {ERROR_DLL_INIT_FAILED, u"A dynamic link library (DLL) initialization routine failed."},
    {ERROR_INVALID_DLL, u"One of the library files needed to run this application is damaged."},
    {ERROR_GEN_FAILURE, u"A device attached to the system is not functioning."},
    {ERROR_INTERNAL_ERROR, u"An internal error occurred."},
    {ERROR_NO_ASSOCIATION, u"No application is associated with the specified file for this operation."},
    {static_cast<uint32_t>(E_NOTIMPL), u"Not implemented"},
    {static_cast<uint32_t>(E_POINTER), u"Invalid pointer"},
    {static_cast<uint32_t>(E_ABORT), u"Operation aborted"},
    {static_cast<uint32_t>(E_FAIL), u"Unspecified error"},
    {static_cast<uint32_t>(E_UNEXPECTED), u"Catastrophic failure"},
};

}  // namespace

uint32_t Win32ErrorFromErrno(int err)
{
    // No row holds 0, so success is answered before the scan.
    if (err == 0)
        return ERROR_SUCCESS;
    for (const auto& m : kMappings)
        if (m.err == err)
            return m.win32;
    // Any errno without a row, for example one missing from the table, becomes
    // ERROR_INTERNAL_ERROR.
    return ERROR_INTERNAL_ERROR;
}

HRESULT HResultFromErrno(int err) { return HRESULT_FROM_WIN32(Win32ErrorFromErrno(err)); }

std::u16string GetSystemMessage(uint32_t code)
{
    // This lookup runs on the full value first, because the COM codes in kOwnTexts are above
    // 0xFFFF and would be rejected by the check below.
    for (const auto& t : kOwnTexts)
        if (t.code == code)
            return std::u16string(t.text) + u"\r\n";
    uint32_t win32 = code;
    // For example, 0x80070005 becomes 5. Any other code above 0xFFFF has no text and yields an
    // empty string.
    if ((code & 0xFFFF0000u) == 0x80070000u)
        win32 = code & 0xFFFFu;
    else if (code > 0xFFFFu)
        return {};
    for (const auto& t : kOwnTexts)
        if (t.code == win32)
            return std::u16string(t.text) + u"\r\n";
    // Only the first row with the number is used. For ERROR_ACCESS_DENIED that row is EACCES, not
    // EPERM or EISDIR, so reordering the table changes the message.
    for (const auto& m : kMappings) {
        if (m.win32 != win32)
            continue;
        const char* text = strerrordesc_np(m.err);
        // A null description gives an empty string rather than falling through to later rows.
        if (!text)
            return {};
        // The period is added here because it is appended to the C library's description text.
        return ToUtf16Lenient(text) + u".\r\n";
    }
    return {};
}

}  // namespace platform
