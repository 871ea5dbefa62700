#pragma once

// The sync-state file's view of a compound file: a stack of open storages (the
// root first) on which sub-storage and stream operations act at the top, the
// file's name and the result of the last operation. Changes reach the disk
// only through Commit, which replaces the whole file at once.

#include "platform/CompoundFile.h"
#include "platform/Text.h"
#include "platform/WinTypes.h"
#include "sync/SyncStateStream.h"

#include <memory>
#include <vector>

class StructuredStorage {
public:
    using Storage = platform::CompoundFile::Storage;
    using Stream = platform::CompoundFile::Stream;

    StructuredStorage() = default;
    ~StructuredStorage() = default;
    StructuredStorage(const StructuredStorage&) = delete;
    StructuredStorage& operator=(const StructuredStorage&) = delete;

    // A new empty file that replaces any file of that name on Commit; it becomes the root.
    HRESULT Create(const WString& path);
    // An existing file (STGM_READ or STGM_READWRITE); with STGM_READWRITE |
    // STGM_CREATE a missing or damaged file starts empty (a damaged one is set
    // aside first, see GetSetAsideName).
    HRESULT Open(const WString& path, DWORD mode);
    // A new storage in the top one (STGM_CREATE replaces one of that name);
    // pushed when push is set.
    HRESULT CreateSubStorage(WStringView name, BOOL push, DWORD mode);
    // Opens a storage of the top one and pushes it.
    HRESULT OpenSubStorage(WStringView name, DWORD mode);
    // A new stream in the top storage (STGM_CREATE replaces one of that name).
    HRESULT CreateStream(Stream*& stream, WStringView name, DWORD mode);
    HRESULT OpenStream(Stream*& stream, WStringView name, DWORD mode);
    HRESULT DestroyElement(WStringView name);
    // Releases the top storage unless it is the root.
    void PopStorage();
    // Takes an open file as the root; anything open before is closed.
    HRESULT Attach(std::unique_ptr<platform::CompoundFile> file);
    // Gives the file up; the stack is emptied.
    std::unique_ptr<platform::CompoundFile> DetachRoot();
    // Writes the file (only a writable one).
    HRESULT Commit();
    // Renames a writable file aside as a damaged one (see GetSetAsideName); the
    // storages stay open, and Commit writes them under the file's own name.
    HRESULT SetAside();
    // Releases all, empties the name and the result.
    void Close();

    bool IsOpen() const { return file_ != nullptr; }
    Storage* GetTop() const { return stack_.empty() ? nullptr : stack_.back(); }
    Storage* GetRoot() const { return stack_.empty() ? nullptr : stack_.front(); }
    // Null when out of range.
    Storage* GetAt(int index) const;
    // The names of the open storages, each followed by "|".
    WString GetPath() const;
    const WString& GetFileName() const { return fileName_; }
    HRESULT GetLastResult() const { return result_; }
    // Where a damaged file went when Open started a fresh one; empty otherwise.
    const WString& GetSetAsideName() const { return setAside_; }

private:
    HRESULT Store(HRESULT result) { return result_ = result; }

    std::unique_ptr<platform::CompoundFile> file_;
    std::vector<Storage*> stack_;
    WString fileName_;
    WString setAside_;
    HRESULT result_ = S_OK;
};

// A stream of the sync-state file as the state's reader and writer see it.
class CSyncStateFileStream : public ISyncStateStream {
public:
    explicit CSyncStateFileStream(platform::CompoundFile::Stream& stream) : stream_(stream) {}
    HRESULT Read(void* buffer, uint32_t size, uint32_t& done) override;
    HRESULT Write(const void* buffer, uint32_t size, uint32_t& done) override;
    uint64_t Remaining() const override;

private:
    platform::CompoundFile::Stream& stream_;
};
