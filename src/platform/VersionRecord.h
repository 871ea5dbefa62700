#pragma once

// The version record compiled into each library, in place of a Windows version
// resource, and its reader. The record is a short text in the ELF section
// ".qmtr_version": a first line "QMTRVER1", then "Name=value" lines (UTF-8):
// FileVersion and ProductVersion as a.b.c.d, FileFlags, FileOS, FileType,
// FileSubtype as numbers, Translation as "llll cccc" (hexadecimal language and
// code page), and the strings (CompanyName, ProductName, FileDescription, SpecialBuild, ...).

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform {

inline constexpr const char* kVersionRecordSection = ".qmtr_version";

struct VersionRecord {
    uint16_t fileVersion[4] = {};
    uint16_t productVersion[4] = {};
    uint32_t fileFlags = 0;
    uint32_t fileOS = 0;
    uint32_t fileType = 0;
    uint32_t fileSubtype = 0;
    bool hasTranslation = false;
    uint16_t language = 0;
    uint16_t codePage = 0;
    std::vector<std::pair<std::string, std::u16string>> strings;
    std::string block;  // the record as stored
};

// Parses a record text; false when it is not one.
bool ParseVersionRecord(std::string_view block, VersionRecord& record);
// Finds and parses the record of an ELF file; false when the file has none.
bool ReadVersionRecord(const std::string& path, VersionRecord& record);

}  // namespace platform

#define QMTR_VERSION_RECORD_TEXT(description, specialBuild) \
    "QMTRVER1\n"                                            \
    "FileVersion=" QMTR_VERSION_TEXT                        \
    "\n"                                                    \
    "ProductVersion=" QMTR_VERSION_TEXT                     \
    "\n"                                                    \
    "FileFlags=0\n"                                         \
    "FileOS=0x40004\n"                                      \
    "FileType=2\n"                                          \
    "FileSubtype=0\n"                                       \
    "Translation=0409 04b0\n"                               \
    "CompanyName=Corvane Software\n"                        \
    "ProductName=Brightfen for Google\n"                    \
    "FileDescription=" description                          \
    "\n"                                                    \
    "SpecialBuild=" specialBuild "\n"

// Compiles the record into the library that expands it (once per library).
#define QMTR_DEFINE_VERSION_RECORD(description, specialBuild)                               \
    __attribute__((used, section(".qmtr_version"))) static const char qmtrVersionRecord[] = \
        QMTR_VERSION_RECORD_TEXT(description, specialBuild)
