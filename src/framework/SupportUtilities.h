#pragma once

// Small operating-system services: libraries loaded from a folder, unique ids,
// the product's data, log and temporary folders, path joining and splitting,
// existence tests and deletion, byte-order marks, name cleaning, text
// comparisons, and waits that keep the thread's messages flowing.
//
// Paths are UTF-8 on disk and UTF-16 here; '/' separates folders. Nothing here
// throws; failures are logged into the calling thread's log and reported as
// empty texts, 0, false or -1 as each operation says.

#include "framework/SupportTime.h"
#include "platform/DynamicLibrary.h"
#include "platform/Text.h"
#include "platform/Waits.h"
#include "platform/WinTypes.h"

#include <cstdio>
#include <memory>

// Fixed path lengths of the original buffers.
inline constexpr size_t kMaxPath = 260;
inline constexpr size_t kMaxAppendedPath = 275;

// Special folders: roaming application data is the XDG config folder, local
// application data the XDG data folder, common application data the machine
// folder of the installation.
inline constexpr int CSIDL_APPDATA = 0x001A;
inline constexpr int CSIDL_LOCAL_APPDATA = 0x001C;
inline constexpr int CSIDL_COMMON_APPDATA = 0x0023;
inline constexpr int CSIDL_FLAG_CREATE = 0x8000;

// A library loaded from a folder; freed by FreeLibraryHandle only when owned.
struct LibraryHolder {
    std::unique_ptr<platform::DynamicLibrary> module;
    int owns = 0;
    uint32_t lastError = 0;  // the Windows error of a failed load
};
LibraryHolder& LoadLibraryFromFolder(LibraryHolder& holder, WStringView name, WStringView folder, int owns);
void FreeLibraryHandle(LibraryHolder& holder);

// 36 characters, upper-case hexadecimal grouped 8-4-4-4-12, random (version 4).
WString MakeUniqueId();
// The same form made from a name, the same for the same name (a version 5
// form over SHA-256); empty when the hash cannot be made.
WString MakeNamedId(std::string_view name);

// Reports a run-time library parameter fault into the thread's log; the process goes on.
void OnInvalidParameter(const char16_t* expression, const char16_t* function, const char16_t* file, unsigned line);

bool GetSpecialFolderPath(WString& path, int folderId, bool create);
// The special folder with the maker's and the product's names appended, both
// created; per-user folders are private. Empty on failure.
WString GetProductDataFolder(int folderId);
// <XDG state folder>/<maker>/Logs/<name>[/<subfolder>], private, created. Empty on failure.
WString GetLogFolder(WStringView name, WStringView subfolder);
// GetLogFolder with the formatted name and ".txt" appended; empty when the folder is.
WString BuildLogFilePath(WStringView folderName, WStringView subfolder, WStringView nameFormat, WStringView argument);
// The temporary folder with a trailing '/', or its private subfolder (no trailing '/').
WString GetTempFolder(WStringView subfolder = {});
// A new, empty, uniquely named file (mode 0600) in GetTempFolder(subfolder).
WString CreateTempFile(WStringView subfolder = {});

// Joins with one '/' between; refused (path unchanged, logged) when the result
// could exceed 275 characters.
void AppendToPath(WString& path, WStringView name);
// Creates path and its missing parents; 0 when it exists already.
uint32_t CreateFolderTree(WStringView path);
// Split at the last '.' of the last path component.
void SplitFileExtension(WStringView path, WString& before, WString& extension);
// Folder (with its separator, '/' or '\') and name, after trimming blanks.
void SplitFolderAndName(WStringView path, WString& folder, WString& name);
bool FileExists(WStringView path);
// 0x10 for an existing folder (one trailing separator ignored), else 0.
DWORD FolderExists(WStringView path);
// Deletes a file, a folder tree, or the matches of a wildcard in the last
// component ("*.*" matches every name). Links are removed, never followed.
// 0, a Windows error, or -1 for a path over 260 characters.
int DeleteFileOrFolder(WStringView path, BOOL permanent);

// The packed file version of a library (null: this library's own file): the low
// byte of each of the four parts, the first highest; 0 when it has no version
// record. beta, when given, tells whether "SpecialBuild" is "beta" in any case.
DWORD GetModuleVersion(const char16_t* path, int* beta = nullptr);
// "a.b.c.d SpecialBuild path", or "(%#010x) path" with the error when unreadable.
WString GetModuleVersionText(const char16_t* path);

// 0 none, 1 UTF-8, 2 UTF-16 big-endian, 3 UTF-16 little-endian.
int DetectTextFileBom(FILE* file);  // the position is restored
int DetectFileBom(int fd);          // left after the mark, or at the start

WString MakeSafeName(WStringView text);
WString FormatPercent(int n);
int ClearText(WString& text);
// A-Z folded to a-z, then UTF-16 units compared.
int CompareTextNoCase(WStringView a, WStringView b);
// UTF-16 units compared: -1, 0, 1.
int CompareText(WStringView a, WStringView b);

// Shows the folder of path in the file manager; logs 1 when path does not exist.
void OpenFolderAndSelect(WStringView path);

// Local now in whole seconds.
COleDateTime GetCurrentDateTimeSeconds();

// Waits on count objects with an optional time-out (0xFFFFFFFF for none) while
// the thread's message pump dispatches: the index of the signalled object,
// 0x102 on time-out, 0x1000000F when a quit request came (it is put back), or
// 0xFFFFFFFF when the wait failed (a null object). unused and wakeMask are not read.
DWORD WaitWithMessages(DWORD count, platform::WaitObject* const* handles, int unused, DWORD timeoutMs, DWORD wakeMask);
