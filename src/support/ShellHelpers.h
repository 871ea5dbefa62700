#pragma once

// Paths and web addresses handed to the desktop: open an address or a folder
// with its default handler, a text file (the log) in an editor, and find the
// program that handles mailto links. All through the one launcher
// (platform/Launcher.h): argument vectors, never a shell. Failures are logged
// into the application log; only ShellOpen shows a box, and only when asked.

#include "platform/Text.h"
#include "platform/WinTypes.h"
#include "platform/ui/Kit.h"

// Instance values of a shell request that did not start anything.
inline constexpr int SE_ERR_FNF = 2;
inline constexpr int SE_ERR_NOASSOC = 31;

// Web addresses go to the user's browser, other addresses and existing files
// and folders to their default handler. False when nothing could be started;
// error (when given) then holds the Windows error, whose system message the box
// of showError tells.
bool ShellOpen(const std::u16string& path, BOOL showError, HWND owner, uint32_t* error = nullptr);
// ShellOpen without a box; a failure is logged once more with the path.
void ShellOpenLogged(const std::u16string& path);
// The user's editor ($VISUAL, $EDITOR) first; without one, or when it cannot be
// started, the file's default handler. A .txt file whose default handler is
// EditPlus goes to that handler at once.
void OpenTextFileInEditor(const std::u16string& path);
// The desktop entry of the user's default mailto handler; without one, the
// command of the handler installed applications register, when its program
// exists. mailClient is emptied first; log writes what was found.
bool FindDefaultMailClient(std::u16string& mailClient, BOOL log);
// Opens a file with its default handler; a file type without one is opened
// with the desktop's choice when allowOpenWith is set.
void OpenWithAssociation(const std::u16string& path, BOOL allowOpenWith);

// The program path of a command line: between the leading double quote and
// the next one, or before the first blank; empty when there is no such part.
std::u16string GetCommandProgramPath(const std::u16string& command);
