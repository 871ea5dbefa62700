#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace qmtr::test {

// Gives the whole test program a private HOME, XDG folders, TMPDIR and registry,
// so that no test reads or writes the user's own files. TZ starts as UTC.
class IsolatedEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;
    static const std::filesystem::path& Root();
};

// A fresh folder for one test, removed when the test ends.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Sets (or, with a null value, unsets) an environment variable for the life of
// the object, and restores what was there.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::string previous_;
    bool hadPrevious_ = false;
};

// The whole file as bytes ("" when it cannot be read), and the other way.
std::string ReadWholeFile(const std::filesystem::path& path);
void WriteFileText(const std::filesystem::path& path, const std::string& bytes);

// A case that loads or reads the worker library skips in a build that leaves it out.
#ifdef QMTR_TEST_NO_WORKER_LIBRARY
#define QMTR_NEEDS_WORKER_LIBRARY() \
    GTEST_SKIP() << "the thread-sanitizer build leaves out the worker library, whose engine runs on one thread"
#else
#define QMTR_NEEDS_WORKER_LIBRARY() static_cast<void>(0)
#endif

// Sets TZ for the lifetime of the object and restores the previous value.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* tz);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::string previous_;
    bool hadPrevious_ = false;
};

}  // namespace qmtr::test
