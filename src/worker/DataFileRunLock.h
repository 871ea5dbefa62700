#pragma once

// One synchronization run per data file at a time, whatever process or thread
// makes it: the data file's own lock covers each load and each save, not what
// a run decides between them, so two runs at once would each add what the
// other adds too.

#include "platform/File.h"
#include "platform/FileLock.h"
#include "platform/Text.h"
#include "platform/WinTypes.h"

class DataFileRunLock {
public:
    // S_OK while this run holds the file's run lock, or when the file cannot
    // be opened to hold one (the run then goes as it would without);
    // HRESULT_FROM_WIN32(ERROR_LOCK_VIOLATION) when another run holds it.
    HRESULT Take(platform::WStringView dataFilePath);

private:
    // The lock goes with the descriptor's close, at the end of the run or of its process.
    platform::File file_;
    platform::FileLock lock_;
};
