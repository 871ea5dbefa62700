#include "google/MaskSecrets.h"

#include "platform/Text.h"

namespace {

const char* const kMask = "***";
const char* const kSecretFields[] = {"code", "client_secret", "refresh_token", "access_token", "id_token"};
const char* const kSecretHeaders[] = {"authorization:", "proxy-authorization:"};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithNoCase(std::string_view text, size_t at, std::string_view prefix)
{
    if (text.size() - at < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (Lower(text[at + i]) != prefix[i])
            return false;
    }
    return true;
}

bool StartsWith(std::string_view text, size_t at, std::string_view prefix)
{
    return text.size() - at >= prefix.size() && text.compare(at, prefix.size(), prefix) == 0;
}

}  // namespace

std::string MaskSecrets(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        bool masked = false;
        if (i == 0 || text[i - 1] == '\n') {
            for (std::string_view name : kSecretHeaders) {
                if (!StartsWithNoCase(text, i, name))
                    continue;
                size_t end = i + name.size();
                while (end < text.size() && text[end] == ' ')
                    ++end;
                out.append(text.substr(i, end - i));
                while (end < text.size() && text[end] != '\r' && text[end] != '\n')
                    ++end;
                out += kMask;
                i = end;
                masked = true;
                break;
            }
        }
        if (!masked && (i == 0 || text[i - 1] == '&' || text[i - 1] == '?' || text[i - 1] == '\n')) {
            for (std::string_view field : kSecretFields) {
                if (!StartsWith(text, i, field) || i + field.size() >= text.size() || text[i + field.size()] != '=')
                    continue;
                size_t end = i + field.size() + 1;
                out.append(text.substr(i, end - i));
                while (end < text.size() && text[end] != '&' && text[end] != ' ' && text[end] != '\r' &&
                       text[end] != '\n')
                    ++end;
                out += kMask;
                i = end;
                masked = true;
                break;
            }
        }
        if (!masked && text[i] == '"') {
            for (std::string_view field : kSecretFields) {
                if (!StartsWith(text, i + 1, field) || i + 1 + field.size() >= text.size() ||
                    text[i + 1 + field.size()] != '"')
                    continue;
                size_t end = i + field.size() + 2;
                while (end < text.size() && (text[end] == ' ' || text[end] == '\t' || text[end] == '\r' ||
                                             text[end] == '\n' || text[end] == ':'))
                    ++end;
                if (end >= text.size() || text[end] != '"')
                    continue;  // a number or another kind: no secret
                out.append(text.substr(i, end + 1 - i));
                ++end;
                while (end < text.size() && text[end] != '"')
                    end += text[end] == '\\' ? 2 : 1;
                out += kMask;
                i = end < text.size() ? end : text.size();
                masked = true;
                break;
            }
        }
        if (!masked)
            out += text[i++];
    }
    return out;
}

std::string MaskSecretsExcerpt(std::string_view text, size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return MaskSecrets(text);
    const std::string_view kept = platform::CutToBytes(text, maxBytes);
    return MaskSecrets(kept) + " ... (" + std::to_string(text.size() - kept.size()) + " bytes more)";
}
