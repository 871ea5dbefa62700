/*
 * Loads an INI file whole into a map of sections, each a map of keys to values, then answers
 * GetString from memory. Load reads the bytes, drops a UTF-8 byte-order mark, converts them to
 * UTF-16 and walks the text line by line. Section and key names are stored trimmed and passed
 * through AsciiLower. GetString normalises its arguments the same way, so lookups match what Load
 * stored.
 */
#include "platform/IniFile.h"

#include "platform/File.h"

#include <vector>

namespace platform {

namespace {

WStringView Trim(WStringView text)
{
    const auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

}  // namespace

HRESULT IniFile::Load(const std::string& path)
{
    // Cleared first, so any failure below leaves the object empty and IsLoaded false.
    sections_.clear();
    loaded_ = false;
    File file;
    HRESULT hr = file.Open(path, File::Disposition::OpenExisting, true);
    if (FAILED(hr))
        return hr;
    uint64_t size = 0;
    hr = file.GetSize(size);
    if (FAILED(hr))
        return hr;
    if (size > kMaxFileBytes)
        return E_FAIL;
    std::string bytes(static_cast<size_t>(size), '\0');
    size_t done = 0;
    hr = file.ReadAt(0, bytes.data(), bytes.size(), done);
    if (FAILED(hr))
        return hr;
    bytes.resize(done);
    if (bytes.starts_with("\xEF\xBB\xBF"))
        bytes.erase(0, 3);

    const WString text = ToUtf16Lenient(bytes);
    std::map<WString, WString>* section = nullptr;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(u'\n', start);
        if (end == WString::npos)
            end = text.size();
        const WStringView line = Trim(WStringView(text).substr(start, end - start));
        // For a last line without '\n', end is the text size, so start passes it and the loop
        // ends.
        start = end + 1;
        if (line.empty() || line.front() == u';')
            continue;
        if (line.front() == u'[') {
            const size_t close = line.find(u']');
            // A '[' line without ']' sets no section, so key lines after it are dropped until the
            // next valid header.
            section = close == WStringView::npos ? nullptr : &sections_[AsciiLower(Trim(line.substr(1, close - 1)))];
            continue;
        }
        const size_t equals = line.find(u'=');
        if (!section || equals == WStringView::npos)
            continue;
        WString value(Trim(line.substr(equals + 1)));
        if (value.size() > kMaxValueLength)
            value.resize(kMaxValueLength);
        // emplace keeps a key that is already there, which makes the first of two equal keys win.
        section->emplace(AsciiLower(Trim(line.substr(0, equals))), std::move(value));
    }
    loaded_ = true;
    return S_OK;
}

bool IniFile::GetString(WStringView section, WStringView key, WString& value) const
{
    const auto found = sections_.find(AsciiLower(Trim(section)));
    if (found == sections_.end())
        return false;
    const auto entry = found->second.find(AsciiLower(Trim(key)));
    if (entry == found->second.end())
        return false;
    value = entry->second;
    return true;
}

}  // namespace platform
