#pragma once

// Writes one new zip archive from files and whole folder trees over minizip:
// deflate at level 9, each entry stamped with its file's local modification
// time. Entry names join folders with '/'. Links are never followed, so only
// the files and folders that really lie below a source are packed.

#include "platform/Text.h"

#include <minizip/zip.h>

class CZipHelper {
public:
    CZipHelper() = default;
    virtual ~CZipHelper();
    CZipHelper(const CZipHelper&) = delete;
    CZipHelper& operator=(const CZipHelper&) = delete;

    // Creates the archive (a file of that name is replaced): 1, or 0 when it
    // cannot be created or another archive is still open.
    int Open(const WString& path);
    // Packs a file, or every file below a folder with the folders' names
    // after prefix; with filter only ".txt" and ".dmp" files. The number of
    // files packed.
    int AddFolder(const WString& prefix, const WString& path, int filter, int deleteAfter);
    // 1 when the file was packed under prefix/name; deleteAfter removes it then.
    int AddFile(const WString& prefix, const WString& path, int filter, int deleteAfter);
    // 1 when the archive closed without error or none was open.
    int Close();

private:
    zipFile archive_ = nullptr;
    WString path_;
};

// Only text and dump files pass the package's filter.
bool PassesPackageFilter(WStringView path);
