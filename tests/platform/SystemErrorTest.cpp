/*
 * Checks how errno values map to Windows error numbers and to the HRESULTs built from them, and
 * the message text GetSystemMessage gives for such codes.
 */
#include "platform/SystemError.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <cerrno>

TEST(SystemError, ErrnoBecomesTheWindowsNumberAndItsHResult)
{
    struct Case {
        int err;
        uint32_t win32;
        uint32_t hr;
    };
    // Each HRESULT puts the Win32 number in the low 16 bits under 0x80070000, so
    // ERROR_ACCESS_DENIED, 5, gives 0x80070005; errno 0 gives 0, not 0x80070000, and several errno
    // values share one Win32 number.
    const Case cases[] = {
        {0, ERROR_SUCCESS, 0},
        {ENOENT, ERROR_FILE_NOT_FOUND, 0x80070002u},
        {ENOTDIR, ERROR_PATH_NOT_FOUND, 0x80070003u},
        {EACCES, ERROR_ACCESS_DENIED, 0x80070005u},
        {EPERM, ERROR_ACCESS_DENIED, 0x80070005u},
        {EISDIR, ERROR_ACCESS_DENIED, 0x80070005u},
        {EBADF, ERROR_INVALID_HANDLE, 0x80070006u},
        {ENOMEM, ERROR_NOT_ENOUGH_MEMORY, 0x80070008u},
        {EROFS, ERROR_WRITE_PROTECT, 0x80070013u},
        {EBUSY, ERROR_SHARING_VIOLATION, 0x80070020u},
        {EAGAIN, ERROR_LOCK_VIOLATION, 0x80070021u},
        {EEXIST, ERROR_ALREADY_EXISTS, 0x800700B7u},
        {EINVAL, ERROR_INVALID_PARAMETER, 0x80070057u},
        {ENOSPC, ERROR_DISK_FULL, 0x80070070u},
        {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE, 0x800700CEu},
        {ENOTEMPTY, ERROR_DIR_NOT_EMPTY, 0x80070091u},
        {ETIMEDOUT, ERROR_TIMEOUT, 0x800705B4u},
        {EILSEQ, ERROR_NO_UNICODE_TRANSLATION, 0x80070459u},
        {EIO, ERROR_IO_DEVICE, 0x8007045Du},
        {ENOTSOCK, ERROR_INTERNAL_ERROR, 0x8007054Fu},  // no Windows counterpart
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::Win32ErrorFromErrno(c.err), c.win32) << c.err;
        EXPECT_EQ(static_cast<uint32_t>(platform::HResultFromErrno(c.err)), c.hr) << c.err;
    }
    // HResultFromLastErrno reads whatever errno holds at the call.
    errno = ENOSPC;
    EXPECT_EQ(platform::HResultFromLastErrno(), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
}

TEST(SystemError, MessagesEndLikeTheSystemsWithCrLf)
{
    EXPECT_EQ(platform::ToUtf8(platform::GetSystemMessage(ERROR_ACCESS_DENIED)), "Permission denied.\r\n");
    // An HRESULT that wraps a Win32 error gets that error's text, and codes with no known message
    // give an empty string.
    EXPECT_EQ(platform::ToUtf8(platform::GetSystemMessage(0x80070005u)), "Permission denied.\r\n");
    EXPECT_EQ(platform::ToUtf8(platform::GetSystemMessage(0x80004005u)), "Unspecified error\r\n");
    EXPECT_EQ(platform::ToUtf8(platform::GetSystemMessage(0x80040502u)), "");
    EXPECT_EQ(platform::ToUtf8(platform::GetSystemMessage(4242)), "");
}
