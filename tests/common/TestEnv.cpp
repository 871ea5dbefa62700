/*
 * Gives the whole test program a private folder tree, points HOME, the XDG folders, TMPDIR and the
 * program's own variables into it, and removes the tree at the end. SetUp must run before any
 * TempDir is made, because TempDir creates its folders under the root that SetUp stores. ScopedEnv
 * and ScopedTimeZone save a variable's old value when built and restore it, or unset it, when
 * destroyed.
 */
#include "common/TestEnv.h"

#include "TestFolders.h"

#include <unistd.h>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>

namespace qmtr::test {

namespace {
// The root made by SetUp, shared with Root() and TempDir; it stays empty until SetUp runs.
std::filesystem::path g_root;

std::filesystem::path MakeUniqueDir(const std::filesystem::path& parent, const std::string& prefix)
{
    // mkdtemp replaces the six X's in place with a unique suffix, so the filled-in pattern is the
    // new folder's path.
    std::string pattern = (parent / (prefix + "XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder under " + parent.string());
    return pattern;
}
}  // namespace

void IsolatedEnvironment::SetUp()
{
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp.
    std::filesystem::path parent = base && *base ? base : "/tmp";
    g_root = MakeUniqueDir(parent, "qmtr-test-");
    for (const char* sub : {"home", "config", "data", "cache", "state", "runtime", "tmp", "machine"})
        std::filesystem::create_directories(g_root / sub);
    // The runtime folder is limited to its owner, as XDG runtime folders are expected to be.
    std::filesystem::permissions(g_root / "runtime", std::filesystem::perms::owner_all);
    setenv("HOME", (g_root / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (g_root / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (g_root / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (g_root / "cache").c_str(), 1);
    setenv("XDG_STATE_HOME", (g_root / "state").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (g_root / "runtime").c_str(), 1);
    setenv("TMPDIR", (g_root / "tmp").c_str(), 1);
    setenv("QMTR_MACHINE_DIR", (g_root / "machine").c_str(), 1);
    // A per-process name, so two test programs running at once keep separate shared-memory names.
    setenv("QMTR_SHM_NAMESPACE", ("qmtr-test-" + std::to_string(getpid())).c_str(), 1);
    setenv("TZ", "UTC", 1);
    tzset();
    // The last argument 0 keeps any value already set in the environment.
    setenv("QMTR_SOURCE_DIR", QMTR_TEST_SOURCE_DIR, 0);
    setenv("QMTR_BINARY_DIR", QMTR_TEST_BINARY_DIR, 0);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
}

void IsolatedEnvironment::TearDown()
{
    std::error_code ec;
    // Setting QMTR_KEEP_TEST_FILES leaves the tree for inspection; errors while removing are
    // ignored.
    if (!std::getenv("QMTR_KEEP_TEST_FILES"))
        std::filesystem::remove_all(g_root, ec);
}

const std::filesystem::path& IsolatedEnvironment::Root() { return g_root; }

TempDir::TempDir() : path_(MakeUniqueDir(IsolatedEnvironment::Root() / "tmp", "t-")) {}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name)
{
    if (const char* old = std::getenv(name)) {
        previous_ = old;
        hadPrevious_ = true;
    }
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

ScopedEnv::~ScopedEnv()
{
    if (hadPrevious_)
        setenv(name_.c_str(), previous_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

std::string ReadWholeFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFileText(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

ScopedTimeZone::ScopedTimeZone(const char* tz)
{
    if (const char* old = std::getenv("TZ")) {
        previous_ = old;
        hadPrevious_ = true;
    }
    setenv("TZ", tz, 1);
    tzset();
}

ScopedTimeZone::~ScopedTimeZone()
{
    if (hadPrevious_)
        setenv("TZ", previous_.c_str(), 1);
    else
        unsetenv("TZ");
    // tzset makes the C library read the restored TZ again.
    tzset();
}

}  // namespace qmtr::test
