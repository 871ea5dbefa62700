/*
 * Hands paths and addresses to the desktop launcher and finds the program that handles mailto
 * links, logging each failure into the support log through LogFailure and LogText. ShellOpen sorts
 * a target into a web address, an address with another scheme, or a local path, and
 * ShellOpenLogged wraps it. The editor, association and mail-client functions first strip
 * surrounding quotes or split a command line with the small helpers in the anonymous namespace.
 */
#include "support/ShellHelpers.h"

#include "framework/LogMan.h"
#include "framework/ProductConstants.h"
#include "framework/SupportUtilities.h"
#include "framework/WindowsHelpers.h"
#include "platform/Format.h"
#include "platform/Launcher.h"
#include "platform/SystemError.h"
#include "support/SupportReporter.h"

#include <sys/stat.h>

namespace {

// Records a Windows-style error code with the text and the caller's line. The level defaults to
// error; OpenWithAssociation lowers it to warning when it still opens the file.
void LogFailure(uint32_t error, const std::u16string& text, int line, int level = LOG_LEVEL_ERROR)
{
    CLogMan::LogError(GetSupportLog(), static_cast<HRESULT>(error), text, u"", level, __FILE__, line);
}

void LogText(const std::u16string& text, int level, int line)
{
    CLogMan::LogMessage(GetSupportLog(), text, level, __FILE__, line);
}

// "scheme:" of an address (two letters at least, so that no path is taken for one).
bool HasScheme(const std::string& target)
{
    // The colon must be at index 2 or later, so "C:\dir" (colon at 1) stays a path while
    // "mailto:x" and "svn+ssh:" count. The first character must be a letter, and the rest letters,
    // digits, '+', '-' or '.'.
    const size_t colon = target.find(':');
    if (colon == std::string::npos || colon < 2)
        return false;
    for (size_t i = 0; i < colon; ++i) {
        const char c = target[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')))
            return false;
    }
    return true;
}

bool IsWebAddress(const std::string& target)
{
    const std::string lower = platform::AsciiLower(std::string_view(target).substr(0, 8));
    return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

// Surrounding double quotes belong to a command line, not to the file's name.
std::u16string Unquoted(const std::u16string& path)
{
    // A lone quote (size 1) or an unbalanced one leaves the text unchanged.
    if (path.size() >= 2 && path.front() == u'"' && path.back() == u'"')
        return path.substr(1, path.size() - 2);
    return path;
}

std::u16string Trimmed(const std::u16string& text)
{
    size_t first = text.find_first_not_of(u" \t\r\n");
    // Text made only of blanks, tabs and line breaks gives an empty string.
    if (first == std::u16string::npos)
        return {};
    size_t last = text.find_last_not_of(u" \t\r\n");
    return text.substr(first, last - first + 1);
}

bool IsRegularFile(const std::string& path)
{
    struct stat info {};
    // stat follows links, so a link to a regular file counts. An empty path is rejected before
    // stat is called.
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

bool ShellOpen(const std::u16string& path, BOOL showError, HWND owner, uint32_t* error)
{
    const std::string target = platform::ToUtf8Lenient(path);
    uint32_t failure = 0;
    // Web addresses are tested before other schemes, so http and https go to the browser and only
    // the rest, such as mailto, go to the default handler.
    if (IsWebAddress(target)) {
        if (!platform::OpenInBrowser(target))
            failure = ERROR_NO_ASSOCIATION;
    } else if (HasScheme(target)) {
        if (!platform::OpenWithDefaultHandler(target))
            failure = ERROR_NO_ASSOCIATION;
    } else {
        struct stat info {};
        // Only local paths are checked for existence first. A path that is not there gives
        // ERROR_FILE_NOT_FOUND rather than a missing association.
        if (target.empty() || stat(target.c_str(), &info) != 0)
            failure = ERROR_FILE_NOT_FOUND;
        else if (!platform::OpenWithDefaultHandler(target))
            failure = ERROR_NO_ASSOCIATION;
    }
    // error is written on success too, as 0, so a caller's earlier value never survives.
    if (error)
        *error = failure;
    if (failure == 0)
        return true;
    LogFailure(failure, path, __LINE__);
    // The box needs both showError and a registered reporter; without a reporter the failure is
    // only logged.
    if (ISupportReporter* reporter = GetSupportReporter(); showError && reporter)
        reporter->ShowErrorCode(static_cast<HRESULT>(failure), owner);
    return false;
}

void ShellOpenLogged(const std::u16string& path)
{
    uint32_t error = 0;
    if (!ShellOpen(path, FALSE, nullptr, &error))
        LogFailure(error, path, __LINE__);
}

void OpenTextFileInEditor(const std::u16string& path)
{
    const std::u16string file = Unquoted(path);
    WString before, extension;
    SplitFileExtension(file, before, extension);
    bool byAssociation = false;
    // Only a .txt file on Vista or later asks for the text/plain handler. The match on "editplus"
    // ignores case, so any handler name containing it skips the user's editor.
    if (IsSameTextNoCase(extension, u"txt") && IsWindowsVersionAtLeast(WINDOWS_VERSION_VISTA)) {
        std::string handler;
        platform::QueryDefaultHandler("text/plain", handler);
        byAssociation = platform::AsciiLower(handler).find("editplus") != std::string::npos;
    }
    const std::string target = platform::ToUtf8Lenient(file);
    if (!byAssociation) {
        if (platform::OpenInTextEditor(target))
            return;
        // No editor of the user's could start: the file's own handler is asked next.
        LogFailure(SE_ERR_FNF, u"", __LINE__);
    }
    // Reached both in the EditPlus case and after a failed editor. A failure here logs the code
    // and then the unquoted path as a second entry.
    if (!platform::OpenWithDefaultHandler(target)) {
        LogFailure(ERROR_NO_ASSOCIATION, u"", __LINE__);
        LogText(file, LOG_LEVEL_ERROR, __LINE__);
    }
}

std::u16string GetCommandProgramPath(const std::u16string& command)
{
    if (!command.empty() && command[0] == u'"') {
        const size_t close = command.find(u'"', 1);
        // A lone quote, or one that is never closed, gives empty. For "\"/usr/bin/mail\" -s" the
        // result is /usr/bin/mail.
        if (command.size() == 1 || close == std::u16string::npos)
            return {};
        return command.substr(1, close - 1);
    }
    const size_t blank = command.find(u' ');
    // An unquoted command without a blank gives empty, so "thunderbird" alone yields no program
    // while "thunderbird %u" yields thunderbird.
    return blank == std::u16string::npos ? std::u16string() : command.substr(0, blank);
}

bool FindDefaultMailClient(std::u16string& mailClient, BOOL log)
{
    mailClient.clear();
    constexpr const char* kMailto = "x-scheme-handler/mailto";
    // On Windows 7 or later a named default handler is enough: its name is returned as it is,
    // without checking that its program exists.
    if (IsWindowsVersionAtLeast(WINDOWS_VERSION_7)) {
        std::string choice;
        platform::QueryDefaultHandler(kMailto, choice);
        if (!choice.empty()) {
            mailClient = platform::ToUtf16Lenient(choice);
            if (log) {
                LogText(mailClient, LOG_LEVEL_INFO, __LINE__);
                LogText(platform::ToUtf16Lenient(platform::FindDesktopEntryExec(choice)), LOG_LEVEL_INFO, __LINE__);
            }
            return true;
        }
    }
    const std::u16string command =
        Trimmed(platform::ToUtf16Lenient(platform::FindDesktopEntryExec(platform::FindRegisteredHandler(kMailto))));
    if (command.empty()) {
        if (log)
            LogText(u"No mail client", LOG_LEVEL_WARNING, __LINE__);
        return false;
    }
    if (log)
        LogText(command, LOG_LEVEL_INFO, __LINE__);
    // The whole command is returned only when its program part resolves to a regular file. An
    // empty program, as with a bare name that has no arguments, fails with the program logged.
    const std::u16string program = Trimmed(GetCommandProgramPath(command));
    // A bare program name is looked up where the desktop would start it from.
    if (!program.empty() && IsRegularFile(platform::ResolveProgram(platform::ToUtf8Lenient(program)))) {
        mailClient = command;
        return true;
    }
    if (log)
        LogText(program, LOG_LEVEL_WARNING, __LINE__);
    return false;
}

void OpenWithAssociation(const std::u16string& path, BOOL allowOpenWith)
{
    const std::u16string file = Unquoted(path);
    const std::string target = platform::ToUtf8Lenient(file);
    std::string type, handler;
    // asked is true only when both the file-type query and the default-handler query succeed. A
    // failed query skips the no-handler branch and goes straight to the default handler.
    const bool asked = platform::QueryFileType(target, type) && platform::QueryDefaultHandler(type, handler);
    if (asked && handler.empty()) {
        // Without allowOpenWith, a type with no handler is logged as an error and the file is not
        // opened.
        if (!allowOpenWith) {
            LogFailure(SE_ERR_NOASSOC, file, __LINE__);
            return;
        }
        LogFailure(SE_ERR_NOASSOC, file, __LINE__, LOG_LEVEL_WARNING);
        // The desktop's own choice stands in for the Open With dialog.
        if (!platform::OpenWithDefaultHandler(target))
            LogFailure(ERROR_NO_ASSOCIATION, file, __LINE__);
        return;
    }
    if (!platform::OpenWithDefaultHandler(target))
        LogFailure(ERROR_NO_ASSOCIATION, file, __LINE__);
}
