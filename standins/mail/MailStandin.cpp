// The test mail library: takes a message through the Simple MAPI calls as a
// mail client would, and instead of showing it writes it into the file that
// QMTR_MAIL_STANDIN_RECORD names (appended, one field a line). Its answer is
// QMTR_MAIL_STANDIN_RESULT (default 0, sent); 1 plays a user who cancels.
//
//   call MAPISendMail | MAPISendMailW
//   flags <decimal>
//   subject <text>            (line breaks written as \n; absent field: "-")
//   body <text>
//   recipient <class>\t<name>\t<address>
//   file <position>\t<path>\t<name>
//   end

#include "support/SimpleMapi.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string Utf8(const char* text) { return text ? text : "-"; }

std::string Utf8(const char16_t* text)
{
    if (!text)
        return "-";
    std::string out;
    for (const char16_t* p = text; *p; ++p) {
        uint32_t c = *p;
        if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (*++p - 0xDC00);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string OneLine(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

template <class Char>
uint32_t Record(const char* call, MapiMessageOf<Char>* message, uint32_t flags)
{
    const char* path = std::getenv("QMTR_MAIL_STANDIN_RECORD");
    if (path && *path && message) {
        if (FILE* out = std::fopen(path, "a")) {
            std::string text = std::string("call ") + call + "\nflags " + std::to_string(flags) + "\n";
            text += "subject " + OneLine(Utf8(message->subject)) + "\n";
            text += "body " + OneLine(Utf8(message->noteText)) + "\n";
            for (uint32_t i = 0; i < message->recipientCount && message->recipients; ++i) {
                const auto& r = message->recipients[i];
                text += "recipient " + std::to_string(r.recipientClass) + "\t" + Utf8(r.name) + "\t" + Utf8(r.address) +
                        "\n";
            }
            for (uint32_t i = 0; i < message->fileCount && message->files; ++i) {
                const auto& f = message->files[i];
                text += "file " + std::to_string(static_cast<int32_t>(f.position)) + "\t" + Utf8(f.path) + "\t" +
                        Utf8(f.fileName) + "\n";
            }
            text += "end\n";
            std::fputs(text.c_str(), out);
            std::fclose(out);
        }
    }
    const char* result = std::getenv("QMTR_MAIL_STANDIN_RESULT");
    return result && *result ? static_cast<uint32_t>(std::strtoul(result, nullptr, 10)) : SUCCESS_SUCCESS;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) uint32_t MAPISendMail(uintptr_t, uintptr_t, MapiMessage* message,
                                                                        uint32_t flags, uint32_t)
{
    return Record("MAPISendMail", message, flags);
}

extern "C" __attribute__((visibility("default"))) uint32_t MAPISendMailW(uintptr_t, uintptr_t, MapiMessageW* message,
                                                                         uint32_t flags, uint32_t)
{
    return Record("MAPISendMailW", message, flags);
}
