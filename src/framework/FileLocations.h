#pragma once

// Where the product lives: installer values, the installation folder and the
// two libraries, the host program's folders, the per-user data folders, the log
// file path and the opening of the worker's log.

#include "platform/Text.h"
#include "platform/WinTypes.h"

// The main log (kind 0, "full"), the HTTP traffic log (1, "http"), other kinds "unk".
WString GetLogFilePath(int kind);
// Opens the calling thread's log as the worker does: 0 without a registered log
// or when it is open already (the mark is registered); else CLogMan::Open's result.
int OpenWorkerLog(char mark, BOOL append, BOOL noRotate);

// The string value name of the product's installer values
// (HKEY_LOCAL_MACHINE\SOFTWARE\<maker>\ZQ SyncGCal\Install); empty when missing.
WString GetInstallValue(WStringView name);
// The same with every separator at its end removed.
WString GetInstallValueTrimmed(WStringView name);
// The installer's "Path", or else the folder the libraries lie in.
WString GetInstallFolder();
WString GetInstallFolderTrimmed();
WString GetInterfaceDllName();
WString GetWorkerDllName();
WString GetInterfaceDllPath();
WString GetWorkerDllPath();
WString GetInterfaceDllPathTrimmed();
WString GetWorkerDllPathTrimmed();
bool InterfaceDllExists();
bool InterfaceDllInstalled();
bool WorkerDllInstalled();
WString GetUtilityDllPath();
// Both libraries exist at their trimmed paths and agree in the first two version parts.
bool CheckDllVersionsMatch();
// "MMDDhh" of a "YYMMDDhhmmss" installation stamp; "no" without one; any other
// stamp unchanged.
WString GetInstallStampShort();
void GetFileKeyPaths(WStringView fileKey, WString& workerPath, WString& dataFilePath);

// The host program's installer values (HKEY_LOCAL_MACHINE\SOFTWARE\<maker>\Veltrane\Install);
// "Path" comes trimmed of blanks and final separators.
WString GetHostInstallValue(WStringView name);
WString GetHostExePath();
bool HostExeExists();
WString GetHostDataFolder();

// The product's folder in the common, local and roaming application-data folders.
WString GetCommonAppDataFolder();
WString GetLocalAppDataFolder();
WString GetRoamingAppDataFolder();
