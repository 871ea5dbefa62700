#pragma once

// The support package: copies of the current log, a crash dump and an export
// of the plug-in's settings (secrets left out), with the whole log folder
// when asked, packed into one zip file in a working folder private to the
// user, named by the product code, the kind and the local date and time.

#include "platform/Text.h"
#include "platform/WinTypes.h"

#include <vector>

// Package modes.
inline constexpr int kPackageCurrentLog = 1;
inline constexpr int kPackageLogFolder = 2;

// One item to pack: the entry-name prefix (empty for a single file) and its source.
struct tagLogRecordInfo {
    WString entryName;
    WString sourcePath;
};

class CPrepareLogsData {
public:
    CPrepareLogsData() = default;
    virtual ~CPrepareLogsData() = default;

    void Init(int mode, int settings, int dump, const char16_t* dumpPath);
    // The job of the progress runner: builds the package; always 0, the
    // outcome shows in the package path and the log.
    static HRESULT Run(void* context);
    void PrepareZipReal();

    // The zip file made, or empty when none was made.
    const WString& GetPackagePath() const { return packagePath_; }

private:
    // The items found, in entry order.
    std::vector<tagLogRecordInfo> CollectItems(const WString& workFolder, const WString& copyName, bool addLog);
    WString Pack(const WString& workFolder, const std::vector<tagLogRecordInfo>& items);

    int mode_ = 0;
    int settings_ = 0;
    int dump_ = 0;
    WString dumpPath_;
    WString packagePath_;
};
