/*
 * Reads a zip archive back through a Python script that uses zipfile, so archives written by the
 * application are checked by a separate reader. The script tests every entry's checksum and prints
 * one tab-separated line per entry. ReadZipWithPython splits each line into ZipEntry fields and
 * turns the hex data back into bytes with FromHex. ZipNames then keeps only the names, in archive
 * order.
 */
#include "support/SupportFixture.h"

#include "common/ProcessRunner.h"

#include <sstream>

namespace qmtr::test {

namespace {

// Each entry: name, date, method and the data in hexadecimal, one line.
constexpr const char* kLister = R"(import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    for i in z.infolist():
        d = i.date_time
        print('%s\t%d-%d-%d %d:%d:%d\t%d\t%s' % ((i.filename,) + d + (i.compress_type, z.read(i).hex())))
)";

// Turns each pair of hex digits into one byte, so "6162" gives "ab". An odd last digit is skipped,
// and an empty string gives an empty result.
std::string FromHex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

}  // namespace

std::vector<ZipEntry> ReadZipWithPython(const std::filesystem::path& zip)
{
    // Found by its full path: some tests narrow PATH.
    const char* python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    const ProcessRun run = RunProgram(python, {"-c", kLister, zip.string()});
    // A failed run does not stop the test; any lines that were printed are still parsed below.
    EXPECT_EQ(run.status, 0) << run.out;
    std::vector<ZipEntry> entries;
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        ZipEntry entry;
        std::string method, hex;
        std::getline(fields, entry.name, '\t');
        std::getline(fields, entry.dateTime, '\t');
        std::getline(fields, method, '\t');
        std::getline(fields, hex, '\t');
        entry.method = std::stoi(method);
        entry.data = FromHex(hex);
        entries.push_back(entry);
    }
    return entries;
}

std::vector<std::string> ZipNames(const std::vector<ZipEntry>& entries)
{
    std::vector<std::string> names;
    for (const ZipEntry& entry : entries)
        names.push_back(entry.name);
    return names;
}

}  // namespace qmtr::test
