#include "platform/CompoundFile.h"

#include "platform/Clock.h"
#include "platform/File.h"
#include "platform/Text.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-output.h>
#include <gsf/gsf-utils.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <new>

namespace platform {

namespace {

constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
// Element names hold at most 31 UTF-16 units and none of these.
constexpr size_t kMaxNameUnits = 31;
constexpr std::string_view kNameForbidden = "/\\:!";
constexpr size_t kCopyChunk = 64 * 1024;
// A copy of a stream lets go of the file's pages it read every this many chunks.
constexpr int kChunksBetweenDrops = 16;
constexpr uint32_t kLockPollMs = 50;

void IgnoreGsfMessage(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

void InitGsf()
{
    static std::once_flag once;
    std::call_once(once, [] {
        gsf_init();
        // A damaged file makes libgsf complain on stderr; the damage is the
        // caller's result code, and the host's stderr is no place for it.
        const auto levels = static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING |
                                                        G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG);
        for (const char* domain : {"libgsf", "libgsf:msole"})
            g_log_set_handler(domain, levels, &IgnoreGsfMessage, nullptr);
    });
}

bool SameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

HRESULT FileErrorResult(int error)
{
    switch (error) {
    case ENOENT: return STG_E_FILENOTFOUND;
    case ENOTDIR: return STG_E_PATHNOTFOUND;
    case EACCES:
    case EPERM:
    case EROFS: return STG_E_ACCESSDENIED;
    case ENOMEM: return STG_E_INSUFFICIENTMEMORY;
    default: return ErrnoResult(error);
    }
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The private name a new file has until it is renamed over path: the name
// with a dot before it and six characters after it (mkostemp's).
std::string ReplacementPrefix(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return "." + (slash == std::string::npos ? path : path.substr(slash + 1)) + ".";
}

// A writer killed before its rename leaves its new file under the private name.
// Only a writer holding the folder's lock writes one, so while this process holds
// it, every such file is left over and nothing will ever read it.
void RemoveUnfinishedReplacements(const std::string& path)
{
    const std::string prefix = ReplacementPrefix(path);
    DIR* dir = ::opendir(FolderOf(path).c_str());
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.size() == prefix.size() + 6 && name.starts_with(prefix) &&
            std::all_of(name.end() - 6, name.end(), [](unsigned char c) { return std::isalnum(c) != 0; }))
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

struct FolderFault {
    std::mutex mutex;
    std::string folder;
    int error = 0;
};

FolderFault& GetFolderFault()
{
    static FolderFault fault;
    return fault;
}

std::string NormalFolder(const std::string& folder)
{
    std::string normal = std::filesystem::path(folder).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    return normal;
}

// The error the tests' seam gives the new files of folder; 0 for none.
int FolderFaultOf(const std::string& folder)
{
    FolderFault& fault = GetFolderFault();
    std::lock_guard<std::mutex> lock(fault.mutex);
    return fault.error != 0 && fault.folder == NormalFolder(folder) ? fault.error : 0;
}

HRESULT WriteErrorResult(int error)
{
    return error == ENOSPC || error == EDQUOT ? STG_E_MEDIUMFULL : FileErrorResult(error);
}

// Makes the new private file of path's folder (its name in temp); -1 with errno set on failure.
int OpenReplacement(const std::string& path, std::string& temp)
{
    const std::string folder = FolderOf(path);
    temp = folder + "/" + ReplacementPrefix(path) + "XXXXXX";
    if (const int error = FolderFaultOf(folder); error != 0 && error != ENOSPC) {
        errno = error;
        return -1;
    }
    return ::mkostemp(temp.data(), O_CLOEXEC);
}

// Writes a new private file of the folder through write (S_OK or a failure,
// given the file's descriptor), makes it durable, and renames it over path.
template <class Writer>
HRESULT ReplaceFile(const std::string& path, Writer write)
{
    const std::string folder = FolderOf(path);
    std::string temp;
    const int fd = OpenReplacement(path, temp);
    if (fd < 0)
        return FileErrorResult(errno);
    errno = 0;
    HRESULT written = write(fd);
    int error = 0;
    if (SUCCEEDED(written) && FolderFaultOf(folder) == ENOSPC)
        error = ENOSPC;
    if (SUCCEEDED(written) && error == 0 && ::fsync(fd) != 0)
        error = errno != 0 ? errno : EIO;
    if (::close(fd) != 0 && error == 0 && SUCCEEDED(written))
        error = errno;
    if (error == 0 && SUCCEEDED(written) && ::rename(temp.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0 || FAILED(written)) {
        ::unlink(temp.c_str());
        if (FAILED(written))
            return written;
        return WriteErrorResult(error);
    }
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return S_OK;
}

HRESULT CheckName(std::string_view name)
{
    std::u16string units;
    if (name.empty() || !Utf8ToUtf16(name, units) || units.size() > kMaxNameUnits ||
        name.find_first_of(kNameForbidden) != std::string_view::npos)
        return STG_E_INVALIDNAME;
    return S_OK;
}

// afterChunks: called after every few chunks, so that the caller can let go
// of what the copy read.
bool WriteStream(GsfOutput* out, CompoundFile::Stream& stream, const std::function<void()>& afterChunks)
{
    uint8_t chunk[kCopyChunk];
    if (FAILED(stream.Seek(0)))
        return false;
    for (int chunks = 1;; ++chunks) {
        size_t done = 0;
        if (FAILED(stream.Read(chunk, sizeof chunk, done)))
            return false;
        if (done == 0)
            return true;
        if (!gsf_output_write(out, done, chunk))
            return false;
        if (chunks % kChunksBetweenDrops == 0)
            afterChunks();
    }
}

}  // namespace

bool IsDamagedCompoundFile(HRESULT code)
{
    return code == STG_E_INVALIDHEADER || code == STG_E_DOCFILECORRUPT || code == STG_E_DOCFILETOOLARGE;
}

// ---- storages

CompoundFile::Storage::~Storage() = default;

HRESULT CompoundFile::Storage::OpenStorage(std::string_view name, Storage*& storage)
{
    storage = nullptr;
    for (const auto& s : storages_) {
        if (SameName(s->name_, name)) {
            storage = s.get();
            return S_OK;
        }
    }
    return STG_E_FILENOTFOUND;
}

HRESULT CompoundFile::Storage::OpenStream(std::string_view name, Stream*& stream)
{
    stream = nullptr;
    for (const auto& s : streams_) {
        if (SameName(s->name_, name)) {
            stream = s.get();
            return S_OK;
        }
    }
    return STG_E_FILENOTFOUND;
}

HRESULT CompoundFile::Storage::CheckChange(std::string_view name) const
{
    if (!file_ || !file_->IsWritable())
        return STG_E_ACCESSDENIED;
    return CheckName(name);
}

void CompoundFile::Storage::Remove(std::string_view name)
{
    std::erase_if(storages_, [&](const auto& s) { return SameName(s->name_, name); });
    std::erase_if(streams_, [&](const auto& s) { return SameName(s->name_, name); });
}

HRESULT CompoundFile::Storage::CreateStorage(std::string_view name, Storage*& storage)
{
    storage = nullptr;
    HRESULT hr = CheckChange(name);
    if (FAILED(hr))
        return hr;
    try {
        auto created = std::make_unique<Storage>();
        created->file_ = file_;
        created->name_.assign(name);
        Remove(name);
        storage = created.get();
        storages_.push_back(std::move(created));
    } catch (const std::bad_alloc&) {
        return STG_E_INSUFFICIENTMEMORY;
    }
    return S_OK;
}

HRESULT CompoundFile::Storage::CreateStream(std::string_view name, Stream*& stream)
{
    stream = nullptr;
    HRESULT hr = CheckChange(name);
    if (FAILED(hr))
        return hr;
    try {
        auto created = std::make_unique<Stream>();
        created->file_ = file_;
        created->name_.assign(name);
        created->loaded_ = true;
        Remove(name);
        stream = created.get();
        streams_.push_back(std::move(created));
    } catch (const std::bad_alloc&) {
        return STG_E_INSUFFICIENTMEMORY;
    }
    return S_OK;
}

HRESULT CompoundFile::Storage::DestroyElement(std::string_view name)
{
    if (!file_ || !file_->IsWritable())
        return STG_E_ACCESSDENIED;
    const size_t before = storages_.size() + streams_.size();
    Remove(name);
    return storages_.size() + streams_.size() == before ? STG_E_FILENOTFOUND : S_OK;
}

std::vector<std::string> CompoundFile::Storage::ElementNames() const
{
    std::vector<std::string> names;
    for (const auto& s : storages_)
        names.push_back(s->name_);
    for (const auto& s : streams_)
        names.push_back(s->name_);
    return names;
}

// ---- streams

CompoundFile::Stream::~Stream()
{
    if (source_)
        g_object_unref(source_);
}

bool CompoundFile::Stream::Make(const ByteSink& sink) const
{
    uint64_t made = 0;
    const HRESULT hr = maker_([&](const void* bytes, size_t size) {
        if (size > size_ - made)
            return false;
        made += size;
        return sink(bytes, size);
    });
    return SUCCEEDED(hr) && made == size_;
}

HRESULT CompoundFile::Stream::Load()
{
    if (loaded_)
        return S_OK;
    if (size_ > kMaxFileBytes)
        return STG_E_DOCFILETOOLARGE;
    if (maker_) {
        try {
            std::vector<uint8_t> bytes;
            bytes.reserve(static_cast<size_t>(size_));
            if (!Make([&](const void* data, size_t size) {
                    const auto* p = static_cast<const uint8_t*>(data);
                    bytes.insert(bytes.end(), p, p + size);
                    return true;
                }))
                return E_FAIL;
            bytes_ = std::move(bytes);
        } catch (const std::bad_alloc&) {
            return STG_E_INSUFFICIENTMEMORY;
        }
        maker_ = nullptr;
        loaded_ = true;
        return S_OK;
    }
    try {
        std::vector<uint8_t> bytes(static_cast<size_t>(size_));
        const uint64_t position = position_;
        position_ = 0;
        size_t done = 0;
        const HRESULT hr = Read(bytes.data(), bytes.size(), done);
        position_ = position;
        if (FAILED(hr))
            return hr;
        if (done != bytes.size())
            return STG_E_DOCFILECORRUPT;
        bytes_ = std::move(bytes);
        if (file_)
            file_->DropMappedPages();
    } catch (const std::bad_alloc&) {
        return STG_E_INSUFFICIENTMEMORY;
    }
    loaded_ = true;
    return S_OK;
}

HRESULT CompoundFile::Stream::Seek(uint64_t position)
{
    if (position > kMaxFileBytes)
        return STG_E_DOCFILETOOLARGE;
    position_ = position;
    return S_OK;
}

HRESULT CompoundFile::Stream::Read(void* buffer, size_t size, size_t& done)
{
    done = 0;
    if (position_ >= size_ || size == 0)
        return S_OK;
    if (maker_) {
        const HRESULT hr = Load();
        if (FAILED(hr))
            return hr;
    }
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size, size_ - position_));
    if (loaded_) {
        std::memcpy(buffer, bytes_.data() + position_, n);
    } else {
        auto* input = static_cast<GsfInput*>(source_);
        // a stream whose sectors do not hold together is damage, not a read error
        // (libgsf's seek answers TRUE on failure)
        if (!input || gsf_input_seek(input, static_cast<gsf_off_t>(position_), G_SEEK_SET) ||
            !gsf_input_read(input, n, static_cast<guint8*>(buffer)))
            return STG_E_DOCFILECORRUPT;
    }
    position_ += n;
    done = n;
    return S_OK;
}

HRESULT CompoundFile::Stream::Write(const void* buffer, size_t size, size_t& done)
{
    done = 0;
    if (!file_ || !file_->IsWritable())
        return STG_E_ACCESSDENIED;
    HRESULT hr = Load();
    if (FAILED(hr))
        return hr;
    if (size > kMaxFileBytes - position_)
        return STG_E_DOCFILETOOLARGE;
    const uint64_t end = position_ + size;
    try {
        if (end > bytes_.size())
            bytes_.resize(static_cast<size_t>(end));
    } catch (const std::bad_alloc&) {
        return STG_E_INSUFFICIENTMEMORY;
    }
    if (size > 0)
        std::memcpy(bytes_.data() + position_, buffer, size);
    position_ = end;
    size_ = std::max<uint64_t>(size_, end);
    done = size;
    return S_OK;
}

HRESULT CompoundFile::Stream::SetSize(uint64_t size)
{
    if (!file_ || !file_->IsWritable())
        return STG_E_ACCESSDENIED;
    if (size > kMaxFileBytes)
        return STG_E_DOCFILETOOLARGE;
    HRESULT hr = Load();
    if (FAILED(hr))
        return hr;
    try {
        bytes_.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        return STG_E_INSUFFICIENTMEMORY;
    }
    size_ = size;
    return S_OK;
}

HRESULT CompoundFile::Stream::Assign(std::vector<uint8_t>&& bytes)
{
    if (!file_ || !file_->IsWritable())
        return STG_E_ACCESSDENIED;
    if (bytes.size() > kMaxFileBytes)
        return STG_E_DOCFILETOOLARGE;
    bytes_ = std::move(bytes);
    maker_ = nullptr;
    loaded_ = true;
    size_ = bytes_.size();
    position_ = size_;
    return S_OK;
}

HRESULT CompoundFile::Stream::AssignSource(uint64_t size, ByteSource source)
{
    if (!file_ || !file_->IsWritable())
        return STG_E_ACCESSDENIED;
    if (size > kMaxFileBytes)
        return STG_E_DOCFILETOOLARGE;
    if (!source)
        return E_INVALIDARG;
    std::vector<uint8_t>().swap(bytes_);
    maker_ = std::move(source);
    loaded_ = false;
    size_ = size;
    position_ = size_;
    return S_OK;
}

HRESULT CompoundFile::Stream::View(const uint8_t*& data, size_t& size)
{
    data = nullptr;
    size = 0;
    const HRESULT hr = Load();
    if (FAILED(hr))
        return hr;
    data = bytes_.data();
    size = bytes_.size();
    return S_OK;
}

// ---- the file

CompoundFile::~CompoundFile()
{
    // the streams refer to the libgsf objects, and those to the content
    root_.storages_.clear();
    root_.streams_.clear();
    for (void* source : sources_)
        g_object_unref(source);
    if (mapped_)
        ::munmap(mapped_, mappedSize_);
    if (lockFd_ >= 0)
        ::close(lockFd_);
}

HRESULT CompoundFile::Lock()
{
    const std::string folder = FolderOf(path_);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return FileErrorResult(errno);
    Clock& clock = GetClock();
    const uint64_t start = clock.TickCountMs();
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || clock.TickCountMs() - start >= kLockWaitMs) {
            const int error = errno;
            ::close(fd);
            return error == EWOULDBLOCK ? STG_E_LOCKVIOLATION : FileErrorResult(error);
        }
        clock.SleepMs(kLockPollMs);
    }
    lockFd_ = fd;
    return S_OK;
}

HRESULT CompoundFile::ReadWhole(int fd, size_t size)
{
    try {
        content_.resize(size);
    } catch (const std::bad_alloc&) {
        return STG_E_INSUFFICIENTMEMORY;
    }
    size_t got = 0;
    while (got < content_.size()) {
        const ssize_t n = ::read(fd, content_.data() + got, content_.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return FileErrorResult(errno);
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    content_.resize(got);
    return S_OK;
}

HRESULT CompoundFile::Read()
{
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return FileErrorResult(errno);
    struct stat st {};
    HRESULT hr = S_OK;
    if (::fstat(fd, &st) != 0)
        hr = FileErrorResult(errno);
    else if (!S_ISREG(st.st_mode))
        hr = STG_E_ACCESSDENIED;
    else if (static_cast<uint64_t>(st.st_size) > kMaxFileBytes)
        hr = STG_E_DOCFILETOOLARGE;
    // Mapped rather than copied: most reads look at a few streams only. The
    // file is never changed in place (Commit replaces it whole by a rename), so
    // the mapping stays what was opened.
    const size_t size = SUCCEEDED(hr) ? static_cast<size_t>(st.st_size) : 0;
    if (SUCCEEDED(hr) && size > 0) {
        void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped != MAP_FAILED) {
            mapped_ = mapped;
            mappedSize_ = size;
        }
    }
    if (SUCCEEDED(hr) && !mapped_)
        hr = ReadWhole(fd, size);
    ::close(fd);
    if (FAILED(hr))
        return hr;
    const uint8_t* data = mapped_ ? static_cast<const uint8_t*>(mapped_) : content_.data();
    const size_t dataSize = mapped_ ? mappedSize_ : content_.size();
    if (dataSize < sizeof kSignature || std::memcmp(data, kSignature, sizeof kSignature) != 0)
        return STG_E_INVALIDHEADER;

    InitGsf();
    GsfInput* input = gsf_input_memory_new(data, static_cast<gsf_off_t>(dataSize), FALSE);
    if (!input)
        return STG_E_INSUFFICIENTMEMORY;
    GError* error = nullptr;
    GsfInfile* infile = gsf_infile_msole_new(input, &error);
    g_object_unref(input);
    if (error)
        g_error_free(error);
    if (!infile)
        return STG_E_DOCFILECORRUPT;
    sources_.push_back(infile);
    return ReadStorage(infile, root_, 0);
}

HRESULT CompoundFile::ReadStorage(void* source, Storage& storage, int depth)
{
    if (depth > kMaxDepth)
        return STG_E_DOCFILECORRUPT;
    auto* infile = static_cast<GsfInfile*>(source);
    storage.file_ = this;
    storage.hasClassId_ = gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(infile), storage.classId_) != FALSE;
    const int count = gsf_infile_num_children(infile);
    for (int i = 0; i < count; ++i) {
        const char* name = gsf_infile_name_by_index(infile, i);
        GsfInput* child = gsf_infile_child_by_index(infile, i);
        if (!name || !child) {
            if (child)
                g_object_unref(child);
            return STG_E_DOCFILECORRUPT;
        }
        try {
            if (GSF_IS_INFILE(child) && gsf_infile_num_children(GSF_INFILE(child)) >= 0) {
                sources_.push_back(child);
                auto sub = std::make_unique<Storage>();
                sub->name_ = name;
                Storage& added = *sub;
                storage.storages_.push_back(std::move(sub));
                const HRESULT hr = ReadStorage(child, added, depth + 1);
                if (FAILED(hr))
                    return hr;
            } else {
                auto stream = std::make_unique<Stream>();
                stream->file_ = this;
                stream->name_ = name;
                stream->source_ = child;
                const gsf_off_t size = gsf_input_size(child);
                stream->size_ = size < 0 ? 0 : static_cast<uint64_t>(size);
                storage.streams_.push_back(std::move(stream));
            }
        } catch (const std::bad_alloc&) {
            g_object_unref(child);
            return STG_E_INSUFFICIENTMEMORY;
        }
    }
    return S_OK;
}

HRESULT CompoundFile::SetAside(std::string& newPath)
{
    newPath.clear();
    return IsWritable() ? MoveAside(newPath) : STG_E_ACCESSDENIED;
}

HRESULT CompoundFile::MoveAside(std::string& newPath)
{
    char stamp[32] = {};
    const time_t now = static_cast<time_t>((GetClock().NowUtcTicks() - kUnixEpochTicks) / 10000000);
    struct tm parts {};
    gmtime_r(&now, &parts);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &parts);
    for (int n = 0; n < 100; ++n) {
        newPath = path_ + ".damaged-" + stamp + (n == 0 ? std::string() : "-" + std::to_string(n));
        // link fails on a name in use, so no earlier copy is ever overwritten
        if (::link(path_.c_str(), newPath.c_str()) == 0) {
            ::unlink(path_.c_str());
            return S_OK;
        }
        if (errno != EEXIST)
            return FileErrorResult(errno);
    }
    return STG_E_ACCESSDENIED;
}

HRESULT CompoundFile::Open(const std::string& path, DWORD mode, std::unique_ptr<CompoundFile>& file,
                           std::string* setAside)
{
    file.reset();
    if (setAside)
        setAside->clear();
    std::unique_ptr<CompoundFile> opened(new (std::nothrow) CompoundFile);
    if (!opened)
        return STG_E_INSUFFICIENTMEMORY;
    opened->path_ = path;
    opened->root_.file_ = opened.get();
    const bool writing = (mode & STGM_READWRITE) != 0;
    if (writing) {
        const HRESULT hr = opened->Lock();
        if (FAILED(hr))
            return hr;
    }
    HRESULT hr = opened->Read();
    if (FAILED(hr) && writing && (mode & STGM_CREATE) && (hr == STG_E_FILENOTFOUND || IsDamagedCompoundFile(hr))) {
        if (hr != STG_E_FILENOTFOUND) {
            std::string aside;
            const HRESULT moved = opened->MoveAside(aside);
            if (FAILED(moved))
                return moved;
            if (setAside)
                *setAside = aside;
        }
        opened->root_.storages_.clear();
        opened->root_.streams_.clear();
        hr = S_OK;
    }
    if (FAILED(hr))
        return hr;
    file = std::move(opened);
    return S_OK;
}

HRESULT CompoundFile::Create(const std::string& path, std::unique_ptr<CompoundFile>& file)
{
    file.reset();
    std::unique_ptr<CompoundFile> created(new (std::nothrow) CompoundFile);
    if (!created)
        return STG_E_INSUFFICIENTMEMORY;
    created->path_ = path;
    created->root_.file_ = created.get();
    const HRESULT hr = created->Lock();
    if (FAILED(hr))
        return hr;
    file = std::move(created);
    return S_OK;
}

HRESULT CompoundFile::Commit()
{
    if (!IsWritable())
        return STG_E_ACCESSDENIED;
    InitGsf();
    RemoveUnfinishedReplacements(path_);
    // The tree goes straight into the new file: a copy of the whole file in
    // memory first would double what a large state costs at its peak.
    return ReplaceFile(path_, [this](int fd) -> HRESULT {
        const int copy = ::dup(fd);
        FILE* file = copy >= 0 ? ::fdopen(copy, "wb") : nullptr;
        if (!file) {
            const int error = errno != 0 ? errno : EIO;
            if (copy >= 0)
                ::close(copy);
            return FileErrorResult(error);
        }
        GsfOutput* sink = gsf_output_stdio_new_FILE(path_.c_str(), file, TRUE);
        bool ok = sink != nullptr;
        if (ok) {
            GsfOutfile* out = gsf_outfile_msole_new(sink);
            ok = out != nullptr;
            if (ok) {
                ok = WriteTree(out, root_);
                ok = gsf_output_close(GSF_OUTPUT(out)) && ok;
                g_object_unref(out);
            }
            if (!gsf_output_is_closed(sink))
                ok = gsf_output_close(sink) && ok;
            g_object_unref(sink);
        }
        errno = 0;
        const bool flushed = std::fflush(file) == 0;
        const int error = errno;
        std::fclose(file);
        if (!flushed && (error == ENOSPC || error == EDQUOT))
            return STG_E_MEDIUMFULL;
        if (!ok)
            return STG_E_WRITEFAULT;
        return flushed ? S_OK : FileErrorResult(error != 0 ? error : EIO);
    });
}

HRESULT CompoundFile::CheckCommit(const std::string& path, uint64_t size)
{
    std::unique_ptr<CompoundFile> probe(new (std::nothrow) CompoundFile);
    if (!probe)
        return STG_E_INSUFFICIENTMEMORY;
    probe->path_ = path;
    HRESULT hr = probe->Lock();
    if (FAILED(hr))
        return hr;
    // the file in place is read before it is replaced
    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in >= 0) {
        struct stat st {};
        const bool file = ::fstat(in, &st) == 0 && S_ISREG(st.st_mode);
        ::close(in);
        if (!file)
            return STG_E_ACCESSDENIED;
    } else if (errno != ENOENT) {
        return FileErrorResult(errno);
    }
    // Made under the writer lock as a Commit makes it: a kill leaves it to the next Commit.
    std::string temp;
    const int out = OpenReplacement(path, temp);
    if (out < 0)
        return FileErrorResult(errno);
    int error = FolderFaultOf(FolderOf(path));
    if (error == 0 && size > 0)
        error = ::posix_fallocate(out, 0, static_cast<off_t>(std::min<uint64_t>(size, kMaxFileBytes)));
    ::close(out);
    ::unlink(temp.c_str());
    return error == 0 ? S_OK : WriteErrorResult(error);
}

void CompoundFile::SetFolderFaultForTests(const std::string& folder, int error)
{
    FolderFault& fault = GetFolderFault();
    std::lock_guard<std::mutex> lock(fault.mutex);
    fault.folder = folder.empty() ? std::string() : NormalFolder(folder);
    fault.error = folder.empty() ? 0 : error;
}

void CompoundFile::DropMappedPages()
{
    // The mapping is private and read only, and the file is never changed in
    // place: a page dropped is read from the file again when it is needed, so
    // what was read once stays out of the process's memory.
    if (mapped_)
        ::madvise(mapped_, mappedSize_, MADV_DONTNEED);
}

bool CompoundFile::WriteTree(void* target, Storage& storage)
{
    auto* out = static_cast<GsfOutfile*>(target);
    if (storage.hasClassId_)
        gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(out), storage.classId_);
    for (const auto& sub : storage.storages_) {
        GsfOutput* child = gsf_outfile_new_child(out, sub->name_.c_str(), TRUE);
        if (!child)
            return false;
        bool ok = WriteTree(child, *sub);
        ok = gsf_output_close(child) && ok;
        g_object_unref(child);
        if (!ok)
            return false;
    }
    for (const auto& stream : storage.streams_) {
        GsfOutput* child = gsf_outfile_new_child(out, stream->name_.c_str(), FALSE);
        if (!child)
            return false;
        const uint64_t position = stream->position_;
        bool ok = stream->maker_ ? stream->Make([&](const void* bytes, size_t size) {
            return gsf_output_write(child, size, static_cast<const guint8*>(bytes)) != FALSE;
        })
                                 : WriteStream(child, *stream, [this] { DropMappedPages(); });
        DropMappedPages();
        stream->position_ = position;
        ok = gsf_output_close(child) && ok;
        g_object_unref(child);
        if (!ok)
            return false;
    }
    return true;
}

}  // namespace platform
