/*
 * Emulates the Windows registry on SQLite databases, one per hive: HKEY_CURRENT_USER lives in a
 * private folder under the XDG config home, HKEY_LOCAL_MACHINE in the machine folder. Keys are
 * rows in keys linked by parent, with row 1 as the hive's root, and values are rows in vals.
 * Lookups compare a case-folded copy of each name, while the original spelling is kept for
 * listing. OpenHive caches one RegistryHive connection per database path. A RegKey holds a shared
 * pointer to that hive plus a key id, and each of its operations runs as one transaction under the
 * hive's mutex, first checking that its key row still exists.
 */
#include "platform/Registry.h"

#include "platform/Paths.h"
#include "platform/SystemError.h"
#include "platform/SystemTime.h"

#include <sqlite3.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <string_view>

namespace platform {

namespace {

// Row id of the hive's root key, inserted by kSchema; a RegKey opened with an empty path points
// here.
constexpr int64_t kRootKeyId = 1;
constexpr const char* kUserHiveFolder = "qmtr";
constexpr const char* kUserHiveFile = "registry.db";
constexpr const char* kMachineHiveFile = "qmtr-machine-registry.db";

std::atomic<int> g_busyTimeoutMs{5000};

// UNIQUE(parent, fold) makes sibling names unique regardless of case. ON DELETE CASCADE lets one
// delete of a key row remove its subkeys and values, but only while foreign_keys is on.
// AUTOINCREMENT keeps value ids from being reused, so ordering by id lists values in creation
// order.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    " id INTEGER PRIMARY KEY,"
    " parent INTEGER REFERENCES keys(id) ON DELETE CASCADE,"
    " name BLOB NOT NULL,"
    " fold BLOB NOT NULL,"
    " UNIQUE(parent, fold));"
    "CREATE TABLE IF NOT EXISTS vals("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,"
    " name BLOB NOT NULL,"
    " fold BLOB NOT NULL,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " UNIQUE(key, fold));"
    "INSERT OR IGNORE INTO keys(id, parent, name, fold) VALUES(1, NULL, x'', x'');";

uint32_t ErrorFromSqlite(int rc)
{
    // Masking drops the extended part of a result code: SQLITE_BUSY_SNAPSHOT (517) becomes 517 &
    // 0xFF = 5, which is SQLITE_BUSY and so ERROR_LOCK_VIOLATION.
    switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW: return ERROR_SUCCESS;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return ERROR_LOCK_VIOLATION;
    case SQLITE_NOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_FULL: return ERROR_DISK_FULL;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
    case SQLITE_CANTOPEN: return ERROR_ACCESS_DENIED;
    case SQLITE_TOOBIG: return ERROR_INVALID_PARAMETER;
    case SQLITE_IOERR: return ERROR_REGISTRY_IO_FAILED;
    default: return ERROR_BADDB;  // corrupt, not a database, schema damaged
    }
}

// Names are kept as their UTF-16LE bytes; the fold column holds the case-folded
// name big-endian, so that byte order sorts like the code units.
std::vector<uint8_t> NameBytes(WStringView name)
{
    // Little-endian byte pairs, so u"Ab" gives 41 00 62 00.
    std::vector<uint8_t> out;
    out.reserve(name.size() * 2);
    for (char16_t c : name) {
        out.push_back(static_cast<uint8_t>(c & 0xFF));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    return out;
}

std::vector<uint8_t> FoldBytes(WStringView name)
{
    // Folding can lengthen a name ("ß" folds to "ss"), so room for three units per input unit is
    // allowed. On an ICU failure the name is stored unfolded, and lookups then match only its
    // exact case.
    std::u16string folded(name.size() * 3 + 1, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = u_strFoldCase(reinterpret_cast<UChar*>(folded.data()), static_cast<int32_t>(folded.size()),
                                   reinterpret_cast<const UChar*>(name.data()), static_cast<int32_t>(name.size()),
                                   U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status))
        folded.assign(name);
    else
        folded.resize(static_cast<size_t>(length));
    std::vector<uint8_t> out;
    out.reserve(folded.size() * 2);
    // Big-endian here, so comparing the blobs byte by byte, as ORDER BY fold does, orders names by
    // code unit; u"b" gives 00 62.
    for (char16_t c : folded) {
        out.push_back(static_cast<uint8_t>(c >> 8));
        out.push_back(static_cast<uint8_t>(c & 0xFF));
    }
    return out;
}

WString NameFromBytes(const void* bytes, int size)
{
    WString out;
    // A null or empty blob gives ""; an odd last byte is dropped.
    if (!bytes || size <= 0)
        return out;
    const auto* p = static_cast<const uint8_t*>(bytes);
    out.reserve(static_cast<size_t>(size) / 2);
    for (int i = 0; i + 1 < size; i += 2)
        out.push_back(static_cast<char16_t>(p[i] | (p[i + 1] << 8)));
    return out;
}

uint32_t SplitKeyPath(WStringView path, std::vector<WString>& parts)
{
    parts.clear();
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(u'\\', start);
        if (end == WStringView::npos)
            end = path.size();
        if (end > start) {
            if (end - start > kRegMaxKeyNameChars)
                return ERROR_INVALID_PARAMETER;
            parts.emplace_back(path.substr(start, end - start));
            if (parts.size() > kRegMaxKeyDepth)
                return ERROR_INVALID_PARAMETER;
        }
        start = end + 1;
    }
    return ERROR_SUCCESS;
}

// Wraps one prepared statement and keeps the first error. Once preparing or a bind fails, later
// binds are skipped and Step returns that error, so callers can chain binds and check only the
// result of the step.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool Ok() const { return rc_ == SQLITE_OK; }
    int Error() const { return rc_; }
    Statement& Bind(int index, int64_t value)
    {
        if (rc_ == SQLITE_OK)
            rc_ = sqlite3_bind_int64(stmt_, index, value);
        return *this;
    }
    Statement& Bind(int index, const std::vector<uint8_t>& bytes)
    {
        // An empty byte list is bound as a zero-length blob rather than NULL, which the NOT NULL
        // columns would reject; SQLITE_TRANSIENT makes SQLite copy the bytes.
        if (rc_ == SQLITE_OK)
            rc_ = sqlite3_bind_blob64(stmt_, index, bytes.empty() ? "" : static_cast<const void*>(bytes.data()),
                                      bytes.size(), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& Bind(int index, std::span<const uint8_t> bytes)
    {
        if (rc_ == SQLITE_OK)
            rc_ = sqlite3_bind_blob64(stmt_, index, bytes.empty() ? "" : static_cast<const void*>(bytes.data()),
                                      bytes.size(), SQLITE_TRANSIENT);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error.
    int Step()
    {
        // Stepping continues after SQLITE_ROW; after SQLITE_DONE or an error, Step repeats that
        // code without stepping again.
        if (rc_ != SQLITE_OK && rc_ != SQLITE_ROW)
            return rc_;
        rc_ = sqlite3_step(stmt_);
        return rc_;
    }
    int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
    // The pointer stays valid only until the next Step or until the statement is destroyed.
    const void* Blob(int column) const { return sqlite3_column_blob(stmt_, column); }
    int Size(int column) const { return sqlite3_column_bytes(stmt_, column); }

private:
    sqlite3_stmt* stmt_ = nullptr;
    int rc_ = SQLITE_OK;
};

}  // namespace

// One connection per hive database and process; each operation holds the lock
// for its one transaction.
class RegistryHive {
public:
    explicit RegistryHive(sqlite3* db) : db_(db) {}
    ~RegistryHive()
    {
        if (db_ && !abandoned_)
            sqlite3_close_v2(db_);
    }
    RegistryHive(const RegistryHive&) = delete;
    RegistryHive& operator=(const RegistryHive&) = delete;

    std::mutex lock;
    sqlite3* Db() const { return db_; }
    // After fork the child must not touch the parent's connection.
    void Abandon() { abandoned_ = true; }

    int Exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }

    // Runs body inside one transaction; a failure rolls everything back.
    template <class Body>
    uint32_t Transaction(bool write, Body&& body)
    {
        // The mutex serialises all use of the connection by this process's threads. The busy
        // timeout is set anew each time, so a change through SetRegistryBusyTimeoutMs reaches
        // hives that are already open.
        std::lock_guard guard(lock);
        sqlite3_busy_timeout(db_, g_busyTimeoutMs.load());
        // BEGIN IMMEDIATE takes the write lock at once, so a busy writer elsewhere is met (after
        // the timeout) before the body runs, not part way through it.
        int rc = Exec(write ? "BEGIN IMMEDIATE" : "BEGIN");
        if (rc != SQLITE_OK)
            return ErrorFromSqlite(rc);
        uint32_t result = body();
        // A read transaction commits even after the body failed, because it has nothing to undo. A
        // failed commit is rolled back and reported only when the body succeeded; otherwise the
        // body's error wins.
        if (result == ERROR_SUCCESS || !write) {
            rc = Exec("COMMIT");
            if (rc != SQLITE_OK) {
                Exec("ROLLBACK");
                return result == ERROR_SUCCESS ? ErrorFromSqlite(rc) : result;
            }
            return result;
        }
        Exec("ROLLBACK");
        return result;
    }

    // Inside a transaction: the id of the child named name, or 0.
    uint32_t FindChild(int64_t parent, WStringView name, int64_t& id)
    {
        id = 0;
        Statement st(db_, "SELECT id FROM keys WHERE parent = ?1 AND fold = ?2");
        st.Bind(1, parent).Bind(2, FoldBytes(name));
        int rc = st.Step();
        if (rc == SQLITE_ROW)
            id = st.Int(0);
        else if (rc != SQLITE_DONE)
            return ErrorFromSqlite(rc);
        return ERROR_SUCCESS;
    }

    uint32_t KeyExists(int64_t id)
    {
        Statement st(db_, "SELECT 1 FROM keys WHERE id = ?1");
        st.Bind(1, id);
        int rc = st.Step();
        if (rc == SQLITE_ROW)
            return ERROR_SUCCESS;
        // A row that is gone, for example deleted through another handle or process, reports
        // ERROR_KEY_DELETED rather than not found.
        return rc == SQLITE_DONE ? ERROR_KEY_DELETED : ErrorFromSqlite(rc);
    }

private:
    sqlite3* db_;
    bool abandoned_ = false;
};

namespace {

std::mutex g_hivesLock;
std::map<std::string, std::shared_ptr<RegistryHive>>* g_hives =
    new std::map<std::string, std::shared_ptr<RegistryHive>>;

// The prepare handler takes g_hivesLock, so no thread is inside the map when the process forks.
// The parent just releases it. The child marks every inherited hive abandoned, empties the map so
// that its next OpenHive opens fresh connections, and then releases the lock.
void LockHivesBeforeFork() { g_hivesLock.lock(); }
void UnlockHivesInParent() { g_hivesLock.unlock(); }
void ForgetHivesInChild()
{
    // The child gets fresh connections; the inherited ones belong to the parent.
    for (auto& [path, hive] : *g_hives)
        hive->Abandon();
    g_hives->clear();
    g_hivesLock.unlock();
}

void RegisterForkHandlers()
{
    static std::once_flag once;
    // Registered once per process, on the first OpenHive.
    std::call_once(once, [] { pthread_atfork(LockHivesBeforeFork, UnlockHivesInParent, ForgetHivesInChild); });
}

std::atomic<DamagedHiveHandler> g_damagedHiveHandler{nullptr};

// Folder of the hive's database and whether it is the user's private one.
std::string HiveFolder(HKEY root, bool& privateFolder)
{
    privateFolder = false;
    if (root == HKEY_CURRENT_USER) {
        privateFolder = true;
        return GetXdgConfigHome();
    }
    if (root == HKEY_LOCAL_MACHINE)
        return GetMachineFolder();
    return {};
}

// Opens (or makes) the database at path and checks that it is one of ours.
uint32_t OpenDatabase(const std::string& path, bool privateFolder, std::shared_ptr<RegistryHive>& out)
{
    out.reset();
    struct stat st {};
    // Existence is checked before the open can create the file, so only a file new to this call
    // has its mode set to 0600.
    const bool exists = stat(path.c_str(), &st) == 0;
    sqlite3* db = nullptr;
    // SQLITE_OPEN_NOFOLLOW refuses a path that is a symbolic link; FULLMUTEX lets the connection
    // be used from any thread.
    int rc = sqlite3_open_v2(path.c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW,
                             nullptr);
    if (rc != SQLITE_OK) {
        // sqlite3_open_v2 can hand back a handle even when it fails, so the handle is closed here.
        sqlite3_close_v2(db);
        return ErrorFromSqlite(rc);
    }
    if (privateFolder && !exists)
        chmod(path.c_str(), 0600);
    auto hive = std::make_shared<RegistryHive>(db);
    sqlite3_busy_timeout(db, g_busyTimeoutMs.load());
    sqlite3_extended_result_codes(db, 0);
    // The user's hive takes a write-ahead log: commits need no sync of their own,
    // and readers never wait for a writer. The machine hive may be read-only, so it
    // keeps the plain journal that needs no writable side files.
    if (privateFolder)
        hive->Exec("PRAGMA journal_mode = WAL");
    hive->Exec("PRAGMA synchronous = NORMAL");
    // Without foreign keys the cascades in kSchema would not run, so failure here is fatal. On
    // this and every later early return, the local hive closes the connection as it goes out of
    // scope.
    rc = hive->Exec("PRAGMA foreign_keys = ON");
    if (rc != SQLITE_OK)
        return ErrorFromSqlite(rc);
    // A hive we may not write (an installed machine hive) is still readable.
    uint32_t error = hive->Transaction(true, [&] { return ErrorFromSqlite(hive->Exec(kSchema)); });
    if (error != ERROR_SUCCESS && error != ERROR_ACCESS_DENIED)
        return error;
    // A database that opens may still be damaged inside; every later write would fail.
    Statement check(hive->Db(), "PRAGMA quick_check(1)");
    // quick_check(1) stops at the first problem and returns one row, the text "ok" when it found
    // none. No row at all, or any other text, counts as a damaged database.
    rc = check.Step();
    if (rc != SQLITE_ROW)
        return rc == SQLITE_DONE ? ERROR_BADDB : ErrorFromSqlite(rc);
    const auto* verdict = static_cast<const char*>(check.Blob(0));
    if (!verdict || std::string_view(verdict, static_cast<size_t>(check.Size(0))) != "ok")
        return ERROR_BADDB;
    out = std::move(hive);
    return ERROR_SUCCESS;
}

// Renames a damaged database (with its journal files) to a dated name beside
// it; the index file of the write-ahead log is only a cache and goes.
uint32_t MoveDamagedAside(const std::string& path, std::string& movedTo)
{
    SYSTEMTIME now;
    GetLocalTime(now);
    char stamp[32];
    // The stamp is the local time to the second, in the form YYYYMMDD-hhmmss.
    snprintf(stamp, sizeof stamp, "%04u%02u%02u-%02u%02u%02u", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
             now.wSecond);
    const std::string stem = path.substr(0, path.rfind('.'));
    for (int n = 1; n <= 100; ++n) {
        // The name keeps everything before the last dot. ".../qmtr/registry.db" is moved to
        // ".../qmtr/registry.damaged-STAMP.db", and then to names ending "-2", "-3" and so on, up
        // to 100 when a name is taken.
        std::string candidate = stem + ".damaged-" + stamp + (n > 1 ? "-" + std::to_string(n) : "") + ".db";
        // link and unlink, so that an older copy of the same name is never replaced
        if (link(path.c_str(), candidate.c_str()) != 0) {
            if (errno == EEXIST)
                continue;
            return Win32ErrorFromErrno(errno);
        }
        unlink(path.c_str());
        // The side files follow the new name, so a journal stays with its database; failures of
        // these renames and of the unlinks are ignored.
        for (const char* side : {"-wal", "-journal"})
            rename((path + side).c_str(), (candidate + side).c_str());
        unlink((path + "-shm").c_str());
        movedTo = candidate;
        return ERROR_SUCCESS;
    }
    // All 100 names for this second are already taken.
    return ERROR_ALREADY_EXISTS;
}

uint32_t OpenHive(HKEY root, bool create, std::shared_ptr<RegistryHive>& out)
{
    out.reset();
    RegisterForkHandlers();
    bool privateFolder = false;
    std::string folder = HiveFolder(root, privateFolder);
    if (folder.empty())
        return ERROR_INVALID_HANDLE;
    std::string path =
        privateFolder ? folder + "/" + kUserHiveFolder + "/" + kUserHiveFile : folder + "/" + kMachineHiveFile;

    std::string movedTo;
    uint32_t error = ERROR_SUCCESS;
    {
        std::lock_guard guard(g_hivesLock);
        auto found = g_hives->find(path);
        // A cached hive is returned whether or not create was asked for, and without checking that
        // the file is still there.
        if (found != g_hives->end()) {
            out = found->second;
            return ERROR_SUCCESS;
        }
        struct stat st {};
        const bool exists = stat(path.c_str(), &st) == 0;
        // Opening without create never makes a database.
        if (!exists && !create)
            return ERROR_FILE_NOT_FOUND;
        if (privateFolder) {
            // Checked also when the database exists: a link or someone else's folder is refused.
            std::string made;
            error = MakePrivateFolders(folder, {kUserHiveFolder}, made);
            if (error != ERROR_SUCCESS)
                return error;
        }
        std::shared_ptr<RegistryHive> hive;
        error = OpenDatabase(path, privateFolder, hive);
        // The user's own settings start afresh rather than fail for ever; the
        // damaged file is kept for whoever wants to look into it.
        if (error == ERROR_BADDB && privateFolder && exists) {
            // Only an existing user hive is moved aside; a damaged machine hive, or a fresh file
            // that fails the checks, returns ERROR_BADDB. Without create, the new database is left
            // for the next call that creates.
            error = MoveDamagedAside(path, movedTo);
            if (error == ERROR_SUCCESS)
                error = create ? OpenDatabase(path, privateFolder, hive) : ERROR_FILE_NOT_FOUND;
        }
        // Only a database that passed OpenDatabase is cached, so a failed open is tried again on
        // the next call.
        if (hive) {
            (*g_hives)[path] = hive;
            out = std::move(hive);
        }
    }
    // The handler runs after g_hivesLock is released, so it may use the registry itself without
    // deadlocking on that lock.
    if (!movedTo.empty())
        if (DamagedHiveHandler handler = g_damagedHiveHandler.load())
            handler(path, movedTo);
    return error;
}

}  // namespace

RegKey::RegKey() = default;
RegKey::~RegKey() = default;
RegKey::RegKey(RegKey&&) noexcept = default;
RegKey& RegKey::operator=(RegKey&&) noexcept = default;

void RegKey::Close()
{
    hive_.reset();
    id_ = 0;
}

uint32_t RegKey::Open(HKEY root, WStringView path) { return Reach(root, path, false); }

uint32_t RegKey::Create(HKEY root, WStringView path) { return Reach(root, path, true); }

uint32_t RegKey::Reach(HKEY root, WStringView path, bool create)
{
    // Closed first, so a failed Open or Create leaves the key closed.
    Close();
    std::vector<WString> parts;
    uint32_t error = SplitKeyPath(path, parts);
    if (error != ERROR_SUCCESS)
        return error;
    std::shared_ptr<RegistryHive> hive;
    error = OpenHive(root, create, hive);
    if (error != ERROR_SUCCESS)
        return error;
    int64_t id = kRootKeyId;
    // A plain open runs as a read transaction. When creating, each missing part is inserted with
    // its spelling and its folded name, and the whole path is one transaction: if a later insert
    // fails, the parts inserted before it are rolled back too.
    error = hive->Transaction(create, [&] {
        for (const WString& part : parts) {
            int64_t child = 0;
            uint32_t e = hive->FindChild(id, part, child);
            if (e != ERROR_SUCCESS)
                return e;
            if (child == 0 && !create)
                return ERROR_FILE_NOT_FOUND;
            if (child == 0) {
                Statement insert(hive->Db(), "INSERT INTO keys(parent, name, fold) VALUES(?1, ?2, ?3)");
                insert.Bind(1, id).Bind(2, NameBytes(part)).Bind(3, FoldBytes(part));
                int rc = insert.Step();
                if (rc != SQLITE_DONE)
                    return ErrorFromSqlite(rc);
                child = sqlite3_last_insert_rowid(hive->Db());
            }
            id = child;
        }
        // With no parts, this confirms the root row for an open; a created key needs no check.
        return create || hive->KeyExists(id) == ERROR_SUCCESS ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
    if (error != ERROR_SUCCESS)
        return error;
    hive_ = std::move(hive);
    id_ = id;
    return ERROR_SUCCESS;
}

template <class Body>
uint32_t RegKey::OnKey(bool write, Body&& body) const
{
    if (!hive_)
        return ERROR_INVALID_HANDLE;
    return hive_->Transaction(write, [&] {
        const uint32_t e = hive_->KeyExists(id_);
        // The key is checked inside the same transaction, so a key deleted meanwhile gives
        // ERROR_KEY_DELETED before body runs.
        return e != ERROR_SUCCESS ? e : body(*hive_);
    });
}

uint32_t RegKey::QueryValue(WStringView name, DWORD& type, std::vector<uint8_t>& data) const
{
    type = REG_NONE;
    data.clear();
    // A name too long to have been stored cannot exist, so it is reported as not found. The test
    // needs hive_, so a closed key still reports ERROR_INVALID_HANDLE.
    if (hive_ && name.size() > kRegMaxValueNameChars)
        return ERROR_FILE_NOT_FOUND;
    return OnKey(false, [&](RegistryHive& hive) {
        Statement st(hive.Db(), "SELECT type, length(data), data FROM vals WHERE key = ?1 AND fold = ?2");
        st.Bind(1, id_).Bind(2, FoldBytes(name));
        int rc = st.Step();
        if (rc == SQLITE_DONE)
            return ERROR_FILE_NOT_FOUND;
        if (rc != SQLITE_ROW)
            return ErrorFromSqlite(rc);
        int64_t storedType = st.Int(0);
        int64_t length = st.Int(1);
        // The type must fit a DWORD, and length(data) must match the blob as read and stay within
        // kRegMaxValueBytes; anything else is reported as ERROR_BADDB.
        if (storedType < 0 || storedType > 0xFFFFFFFFLL || length < 0 ||
            static_cast<uint64_t>(length) > kRegMaxValueBytes)
            return ERROR_BADDB;
        const auto* bytes = static_cast<const uint8_t*>(st.Blob(2));
        int size = st.Size(2);
        if (size != length || (size > 0 && !bytes))
            return ERROR_BADDB;
        type = static_cast<DWORD>(storedType);
        data.assign(bytes, bytes + size);
        return static_cast<uint32_t>(ERROR_SUCCESS);
    });
}

uint32_t RegKey::SetValue(WStringView name, DWORD type, std::span<const uint8_t> data)
{
    // Oversized names or data are refused only for an open key; a closed key reports
    // ERROR_INVALID_HANDLE instead.
    if (hive_ && (name.size() > kRegMaxValueNameChars || data.size() > kRegMaxValueBytes))
        return ERROR_INVALID_PARAMETER;
    return OnKey(true, [&](RegistryHive& hive) {
        // An existing value keeps its place in the enumeration and its spelling.
        Statement update(hive.Db(), "UPDATE vals SET type = ?1, data = ?2 WHERE key = ?3 AND fold = ?4");
        // The match is on the folded name: setting "PATH" over an existing "Path" replaces its
        // type and data but leaves the stored name "Path" and its id.
        update.Bind(1, type).Bind(2, data).Bind(3, id_).Bind(4, FoldBytes(name));
        int rc = update.Step();
        if (rc != SQLITE_DONE)
            return ErrorFromSqlite(rc);
        // sqlite3_changes tells whether the update matched a row; if it did not, a new row is
        // inserted.
        if (sqlite3_changes(hive.Db()) > 0)
            return static_cast<uint32_t>(ERROR_SUCCESS);
        Statement insert(hive.Db(), "INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5)");
        insert.Bind(1, id_).Bind(2, NameBytes(name)).Bind(3, FoldBytes(name)).Bind(4, type).Bind(5, data);
        rc = insert.Step();
        return rc == SQLITE_DONE ? ERROR_SUCCESS : ErrorFromSqlite(rc);
    });
}

uint32_t RegKey::DeleteValue(WStringView name)
{
    if (hive_ && name.size() > kRegMaxValueNameChars)
        return ERROR_FILE_NOT_FOUND;
    return OnKey(true, [&](RegistryHive& hive) {
        Statement del(hive.Db(), "DELETE FROM vals WHERE key = ?1 AND fold = ?2");
        del.Bind(1, id_).Bind(2, FoldBytes(name));
        int rc = del.Step();
        if (rc != SQLITE_DONE)
            return ErrorFromSqlite(rc);
        return sqlite3_changes(hive.Db()) > 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
}

uint32_t RegKey::GetValues(std::vector<RegValue>& values) const
{
    values.clear();
    return OnKey(false, [&](RegistryHive& hive) {
        // Ordered by id, so values come in the order in which they were first set.
        Statement st(hive.Db(), "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY id");
        st.Bind(1, id_);
        int rc;
        while ((rc = st.Step()) == SQLITE_ROW) {
            int64_t type = st.Int(1);
            int size = st.Size(2);
            const auto* bytes = static_cast<const uint8_t*>(st.Blob(2));
            // A row whose type exceeds 32 bits, or whose blob is oversized or missing, stops the
            // listing with ERROR_BADDB.
            if (type < 0 || type > 0xFFFFFFFFLL || static_cast<size_t>(size) > kRegMaxValueBytes ||
                (size > 0 && !bytes))
                return ERROR_BADDB;
            RegValue value;
            value.name = NameFromBytes(st.Blob(0), st.Size(0));
            value.type = static_cast<DWORD>(type);
            value.data.assign(bytes, bytes + size);
            values.push_back(std::move(value));
        }
        return rc == SQLITE_DONE ? ERROR_SUCCESS : ErrorFromSqlite(rc);
    });
}

uint32_t RegKey::GetSubKeyNames(std::vector<WString>& names) const
{
    names.clear();
    return OnKey(false, [&](RegistryHive& hive) {
        // Sorted by the big-endian fold bytes, so names come in case-insensitive code-unit order
        // while keeping their stored spelling.
        Statement st(hive.Db(), "SELECT name FROM keys WHERE parent = ?1 ORDER BY fold");
        st.Bind(1, id_);
        int rc;
        while ((rc = st.Step()) == SQLITE_ROW)
            names.push_back(NameFromBytes(st.Blob(0), st.Size(0)));
        return rc == SQLITE_DONE ? ERROR_SUCCESS : ErrorFromSqlite(rc);
    });
}

uint32_t RegKey::DeleteSubKeyTree(WStringView path)
{
    std::vector<WString> parts;
    if (hive_) {
        const uint32_t error = SplitKeyPath(path, parts);
        if (error != ERROR_SUCCESS)
            return error;
        // An empty path, or one made only of backslashes, would name this key itself and is
        // refused.
        if (parts.empty())
            return ERROR_INVALID_PARAMETER;
    }
    return OnKey(true, [&](RegistryHive& hive) {
        int64_t id = id_;
        for (const WString& part : parts) {
            int64_t child = 0;
            const uint32_t e = hive.FindChild(id, part, child);
            if (e != ERROR_SUCCESS)
                return e;
            if (child == 0)
                return ERROR_FILE_NOT_FOUND;
            id = child;
        }
        // One delete of the row; with foreign keys on, the cascade removes every subkey and value
        // below it, and handles open on those keys then get ERROR_KEY_DELETED.
        Statement del(hive.Db(), "DELETE FROM keys WHERE id = ?1");
        del.Bind(1, id);
        int rc = del.Step();
        return rc == SQLITE_DONE ? ERROR_SUCCESS : ErrorFromSqlite(rc);
    });
}

std::string GetRegistryDatabasePath(HKEY root)
{
    bool privateFolder = false;
    std::string folder = HiveFolder(root, privateFolder);
    if (folder.empty())
        return {};
    // Builds the same path that OpenHive uses, without opening or making anything; any other root
    // gives "".
    return privateFolder ? folder + "/" + kUserHiveFolder + "/" + kUserHiveFile : folder + "/" + kMachineHiveFile;
}

void SetDamagedHiveHandler(DamagedHiveHandler handler) { g_damagedHiveHandler = handler; }

// Negative values count as 0; the value takes effect at the next transaction of every hive,
// whether it is open already or not.
void SetRegistryBusyTimeoutMs(int milliseconds) { g_busyTimeoutMs = milliseconds < 0 ? 0 : milliseconds; }
int GetRegistryBusyTimeoutMs() { return g_busyTimeoutMs.load(); }

}  // namespace platform
