#pragma once

// A compound file (OLE structured storage: storages holding storages and
// streams) in place of COM's structured storage, over libgsf. libgsf reads and
// writes such files but does not change them in place, so a file is read into
// a tree, changed in memory, and written whole by Commit into a new file in
// the same folder that then replaces the old one by a rename: a crash or a
// failure mid-write leaves the old file as it was. A writable file holds the
// folder's writer lock from Open to Close, so two writers never lose each
// other's storages; readers need no lock (a rename never changes what an open
// reader sees).

#include "platform/WinTypes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The codes of structured storage.
inline constexpr HRESULT STG_E_FILENOTFOUND = MakeHResult(0x80030002u);
inline constexpr HRESULT STG_E_PATHNOTFOUND = MakeHResult(0x80030003u);
inline constexpr HRESULT STG_E_ACCESSDENIED = MakeHResult(0x80030005u);
inline constexpr HRESULT STG_E_INSUFFICIENTMEMORY = MakeHResult(0x80030008u);
inline constexpr HRESULT STG_E_WRITEFAULT = MakeHResult(0x8003001Du);
inline constexpr HRESULT STG_E_READFAULT = MakeHResult(0x8003001Eu);
inline constexpr HRESULT STG_E_LOCKVIOLATION = MakeHResult(0x80030021u);
// No room left on the disk (or in the user's quota).
inline constexpr HRESULT STG_E_MEDIUMFULL = MakeHResult(0x80030070u);
inline constexpr HRESULT STG_E_FILEALREADYEXISTS = MakeHResult(0x80030050u);
inline constexpr HRESULT STG_E_INVALIDHEADER = MakeHResult(0x800300FBu);
inline constexpr HRESULT STG_E_INVALIDNAME = MakeHResult(0x800300FCu);
inline constexpr HRESULT STG_E_DOCFILECORRUPT = MakeHResult(0x80030109u);
inline constexpr HRESULT STG_E_DOCFILETOOLARGE = MakeHResult(0x80030111u);

// Access and creation flags as structured storage spells them.
inline constexpr DWORD STGM_READ = 0x0;
inline constexpr DWORD STGM_READWRITE = 0x2;
inline constexpr DWORD STGM_SHARE_EXCLUSIVE = 0x10;
inline constexpr DWORD STGM_CREATE = 0x1000;

// A file that is no compound file, or one whose structure does not hold together.
bool IsDamagedCompoundFile(HRESULT code);

class CompoundFile {
public:
    // Nothing larger is read: the file is held in memory while open.
    static constexpr uint64_t kMaxFileBytes = 256u << 20;
    // Storages nest no deeper than this.
    static constexpr int kMaxDepth = 32;
    // The writer lock is waited for this long before STG_E_LOCKVIOLATION.
    static constexpr uint32_t kLockWaitMs = 10000;

    class Stream;

    class Storage {
    public:
        const std::string& Name() const { return name_; }
        // Names are compared without regard to ASCII case, as structured storage does.
        HRESULT OpenStorage(std::string_view name, Storage*& storage);
        // Replaces an element of that name with a new empty storage.
        HRESULT CreateStorage(std::string_view name, Storage*& storage);
        HRESULT OpenStream(std::string_view name, Stream*& stream);
        // Replaces an element of that name with a new empty stream.
        HRESULT CreateStream(std::string_view name, Stream*& stream);
        HRESULT DestroyElement(std::string_view name);
        // The names of the elements, storages first, each in file order.
        std::vector<std::string> ElementNames() const;

        Storage() = default;
        ~Storage();
        Storage(const Storage&) = delete;
        Storage& operator=(const Storage&) = delete;

    private:
        friend class CompoundFile;
        HRESULT CheckChange(std::string_view name) const;
        void Remove(std::string_view name);

        CompoundFile* file_ = nullptr;
        std::string name_;
        bool hasClassId_ = false;
        uint8_t classId_[16] = {};
        std::vector<std::unique_ptr<Storage>> storages_;
        std::vector<std::unique_ptr<Stream>> streams_;
    };

    // Takes a stream's bytes in order; false stops the writing.
    using ByteSink = std::function<bool(const void* bytes, size_t size)>;
    // Hands a stream's bytes to the sink, the same bytes every time.
    using ByteSource = std::function<HRESULT(const ByteSink& sink)>;

    class Stream {
    public:
        const std::string& Name() const { return name_; }
        uint64_t Size() const { return size_; }
        uint64_t Position() const { return position_; }
        HRESULT Seek(uint64_t position);
        // Reads up to size bytes from the position; done says how many (fewer at the end).
        HRESULT Read(void* buffer, size_t size, size_t& done);
        // Writes at the position, growing the stream as needed.
        HRESULT Write(const void* buffer, size_t size, size_t& done);
        HRESULT SetSize(uint64_t size);
        // The whole stream becomes bytes, taken without a copy; the position
        // goes to its end.
        HRESULT Assign(std::vector<uint8_t>&& bytes);
        // The whole stream becomes the size bytes source hands over, asked for
        // only when they are needed (by Commit, or a read, which keeps them):
        // a large stream need not be held in memory to be written. The source
        // must stay valid until the stream changes or closes.
        HRESULT AssignSource(uint64_t size, ByteSource source);
        // The whole stream in memory, read once: valid until the stream
        // changes or closes. Reads from the position go on as before.
        HRESULT View(const uint8_t*& data, size_t& size);

        Stream() = default;
        ~Stream();
        Stream(const Stream&) = delete;
        Stream& operator=(const Stream&) = delete;

    private:
        friend class CompoundFile;
        HRESULT Load();
        // The maker's bytes to sink: false when it fails or hands other than size bytes.
        bool Make(const ByteSink& sink) const;

        CompoundFile* file_ = nullptr;
        std::string name_;
        // The stream in the file it was read from (a GsfInput), until it is loaded.
        void* source_ = nullptr;
        // The maker of the stream's bytes, until they are loaded.
        ByteSource maker_;
        bool loaded_ = false;
        std::vector<uint8_t> bytes_;
        uint64_t size_ = 0;
        uint64_t position_ = 0;
    };

    ~CompoundFile();
    CompoundFile(const CompoundFile&) = delete;
    CompoundFile& operator=(const CompoundFile&) = delete;

    // Opens an existing file (path in UTF-8) for reading, or with STGM_READWRITE
    // for writing. With STGM_READWRITE | STGM_CREATE a missing file starts empty,
    // and so does a damaged one, which is first renamed aside (kept, never
    // deleted) to the name set in setAside.
    static HRESULT Open(const std::string& path, DWORD mode, std::unique_ptr<CompoundFile>& file,
                        std::string* setAside = nullptr);
    // A new, empty, writable file that replaces any file of that name on Commit.
    static HRESULT Create(const std::string& path, std::unique_ptr<CompoundFile>& file);

    Storage& Root() { return root_; }
    const std::string& Path() const { return path_; }
    bool IsWritable() const { return lockFd_ >= 0; }
    // Writes the tree as the new file; the file stays open for further changes.
    HRESULT Commit();
    // Whether a Commit of a file of about size bytes at path would go through,
    // without changing anything: the folder's writer lock, the file in place
    // (when there is one) readable as a file, and a new file in the folder
    // with room for size bytes, made and removed again.
    static HRESULT CheckCommit(const std::string& path, uint64_t size);
    // Test seam: the new files of a Commit or a CheckCommit in folder fail with
    // error (an errno value), as in a folder the process may not write (EACCES,
    // EROFS, made when the file is) or on a full disk (ENOSPC, when its bytes
    // are); 0 or an empty folder ends it.
    static void SetFolderFaultForTests(const std::string& folder, int error);
    // Renames the file on disk aside to a new name, set in newPath (kept, never
    // deleted); only a writable file. The tree stays open, and Commit writes it
    // anew under the file's own name.
    HRESULT SetAside(std::string& newPath);

private:
    CompoundFile() = default;
    HRESULT Lock();
    HRESULT Read();
    HRESULT ReadWhole(int fd, size_t size);
    HRESULT ReadStorage(void* infile, Storage& storage, int depth);
    // SetAside without the check that the file is writable.
    HRESULT MoveAside(std::string& newPath);
    // Lets go of the pages of the mapped file read so far.
    void DropMappedPages();
    // Writes the storage's class id and elements into a libgsf output storage.
    bool WriteTree(void* out, Storage& storage);

    std::string path_;
    Storage root_;
    // The file read: mapped, or copied where it cannot be mapped.
    void* mapped_ = nullptr;
    size_t mappedSize_ = 0;
    std::vector<uint8_t> content_;
    // The libgsf objects of the file read (GsfInfile), released with the file.
    std::vector<void*> sources_;
    int lockFd_ = -1;
};

}  // namespace platform
