#include "platform/VersionRecord.h"

#include "platform/Text.h"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>
#include <charconv>
#include <cstring>

namespace platform {

namespace {

constexpr size_t kMaxRecord = 64 * 1024;
constexpr size_t kMaxSections = 4096;
constexpr size_t kMaxNames = 1024 * 1024;

bool ParseNumber(std::string_view text, uint32_t& value)
{
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return ec == std::errc() && end == text.data() + text.size();
}

bool ParseVersion(std::string_view text, uint16_t (&words)[4])
{
    for (int i = 0; i < 4; ++i) {
        size_t dot = i < 3 ? text.find('.') : text.size();
        if (dot == std::string_view::npos)
            return false;
        uint32_t value = 0;
        if (!ParseNumber(text.substr(0, dot), value) || value > 0xFFFF)
            return false;
        words[i] = static_cast<uint16_t>(value);
        text.remove_prefix(i < 3 ? dot + 1 : dot);
    }
    return true;
}

bool ReadAt(int fd, uint64_t offset, void* buffer, size_t size)
{
    auto* p = static_cast<char*>(buffer);
    while (size > 0) {
        ssize_t n = pread(fd, p, size, static_cast<off_t>(offset));
        if (n <= 0)
            return false;
        p += n;
        offset += static_cast<uint64_t>(n);
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool FindSection(int fd, std::string& block)
{
    Elf64_Ehdr header{};
    if (!ReadAt(fd, 0, &header, sizeof header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shnum == 0 ||
        header.e_shnum > kMaxSections || header.e_shstrndx >= header.e_shnum)
        return false;
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    if (!ReadAt(fd, header.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr)))
        return false;
    const Elf64_Shdr& names = sections[header.e_shstrndx];
    if (names.sh_size == 0 || names.sh_size > kMaxNames)
        return false;
    std::string nameTable(names.sh_size, '\0');
    if (!ReadAt(fd, names.sh_offset, nameTable.data(), nameTable.size()))
        return false;
    for (const auto& s : sections) {
        if (s.sh_name >= nameTable.size() || s.sh_type == SHT_NOBITS)
            continue;
        if (std::strcmp(nameTable.c_str() + s.sh_name, kVersionRecordSection) != 0)
            continue;
        if (s.sh_size == 0 || s.sh_size > kMaxRecord)
            return false;
        block.assign(s.sh_size, '\0');
        return ReadAt(fd, s.sh_offset, block.data(), block.size());
    }
    return false;
}

}  // namespace

bool ParseVersionRecord(std::string_view block, VersionRecord& record)
{
    record = VersionRecord();
    const size_t end = block.find('\0');
    if (end != std::string_view::npos)
        block = block.substr(0, end);
    constexpr std::string_view kMagic = "QMTRVER1\n";
    if (block.substr(0, kMagic.size()) != kMagic)
        return false;
    record.block.assign(block);
    std::string_view rest = block.substr(kMagic.size());
    while (!rest.empty()) {
        size_t newline = rest.find('\n');
        std::string_view line = rest.substr(0, newline);
        rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
        size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        std::string_view name = line.substr(0, eq), value = line.substr(eq + 1);
        uint32_t number = 0;
        if (name == "FileVersion") {
            ParseVersion(value, record.fileVersion);
        } else if (name == "ProductVersion") {
            ParseVersion(value, record.productVersion);
        } else if (name == "FileFlags" && ParseNumber(value, number)) {
            record.fileFlags = number;
        } else if (name == "FileOS" && ParseNumber(value, number)) {
            record.fileOS = number;
        } else if (name == "FileType" && ParseNumber(value, number)) {
            record.fileType = number;
        } else if (name == "FileSubtype" && ParseNumber(value, number)) {
            record.fileSubtype = number;
        } else if (name == "Translation") {
            uint32_t language = 0, codePage = 0;
            if (value.size() == 9 && value[4] == ' ' && ParseNumber("0x" + std::string(value.substr(0, 4)), language) &&
                ParseNumber("0x" + std::string(value.substr(5)), codePage)) {
                record.hasTranslation = true;
                record.language = static_cast<uint16_t>(language);
                record.codePage = static_cast<uint16_t>(codePage);
            }
        } else {
            record.strings.emplace_back(std::string(name), ToUtf16Lenient(value));
        }
    }
    return true;
}

bool ReadVersionRecord(const std::string& path, VersionRecord& record)
{
    record = VersionRecord();
    if (path.empty())
        return false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string block;
    bool found = FindSection(fd, block);
    ::close(fd);
    return found && ParseVersionRecord(block, record);
}

}  // namespace platform
