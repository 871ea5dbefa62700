#include "framework/ProductConstants.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

namespace {

// Entries 6, 8, 13, 14, 19, 21, 30 and 45 are read by nothing and stay empty;
// 48 and 49 name host editions that nothing reads either.
const char16_t* const kProductStrings[kProductStringCount] = {
    u"Corvane Software",  // 0 maker
    u"6.3.5.1r",          // 1 full version
    u"6.3.5",             // 2 short version
    // placeholder: the product web site's real address is not known to us
    u"https://brightfen.example.com",  // 3
    u"Common",                         // 4
    u"Backup",                         // 5
    u"",                               // 6
    u"RTL",                            // 7
    u"",                               // 8
    u"info",                           // 9
    u"online",                         // 10
    u"NULH",                           // 11
    u"Settings",                       // 12
    u"",                               // 13
    u"",                               // 14
    u"Brightfen for Google",           // 15 product name
    u"Brightfen\u2122 for Google",     // 16
    // placeholder: the support address's real value is not known to us
    u"support@brightfen.example.com",                                                          // 17
    u"/google-calendar/?src=%s&version=%s",                                                    // 18
    u"",                                                                                       // 19
    u"/google-calendar/feedbacku.html?version=",                                               // 20
    u"",                                                                                       // 21
    u"qmtr",                                                                                   // 22 product code
    u"zqde.exe",                                                                               // 23
    u"Google record",                                                                          // 24
    u"Segoe UI",                                                                               // 25
    u"Tahoma",                                                                                 // 26
    u"qmtr_logs",                                                                              // 27
    u"qmtr_log_%s",                                                                            // 28
    u"LRM",                                                                                    // 29
    u"",                                                                                       // 30
    u"mailto:",                                                                                // 31
    u"Query/Info Request ",                                                                    // 32
    u"Feedback ",                                                                              // 33
    u"Bug Report ",                                                                            // 34
    u"Support Request ",                                                                       // 35
    u"Corvane Software",                                                                       // 36
    u"SOFTWARE",                                                                               // 37
    u"Install",                                                                                // 38
    u"Users",                                                                                  // 39
    u"Database",                                                                               // 40
    u"Path",                                                                                   // 41
    u"DDIR",                                                                                   // 42
    u"Data",                                                                                   // 43
    u"Stamp",                                                                                  // 44
    u"",                                                                                       // 45
    u"MAPI",                                                                                   // 46
    u"Veltrane",                                                                               // 47
    u"",                                                                                       // 48
    u"",                                                                                       // 49
    u"ZQ SyncGCal",                                                                            // 50
    u"GSTZD", u"GSBP", u"GSMR", u"GSBB", u"GSAG", u"GSBN", u"GSIE400", u"GSRC", u"GSDC",       // 51-59
    u"GSDR", u"GSDM", u"GSLF", u"GSSL", u"GSGZ", u"GSRH", u"GSHL", u"GSPT", u"GSPS", u"GSPP",  // 60-69
    u"GSPA", u"GSPU", u"GSPW", u"GSCL", u"GSCS", u"GSRR", u"GSRS", u"GSRF", u"GSCC", u"GSDU",  // 70-79
    u"GSTR", u"GSTO", u"GS1S", u"GS1SR", u"GS1DF", u"P70", u"GAL", u"R2S", u"TWM", u"HF",      // 80-89
    u"SDIR", u"SBND", u"LDC", u"FT", u"BA", u"Period", u"DDD", u"IQO", u"DD", u"DS",           // 90-99
    u"",                                                                                       // 100
};

struct ResourceString {
    unsigned id;
    const char16_t* text;
};

// The libraries' string table.
constexpr ResourceString kResourceStrings[] = {
    {12, u"An unexpected error has occurred, error code %#010x.\nPlease send a copy of this information to %s"},
    {14, u"An error occurred while processing your request."},
    {15, u"MC"},
    {17, u"MT"},
    {18, u"DPrior"},
    {19, u"DAfter"},
    {20, u"DPriorF"},
    {21, u"TPast"},
    {22, u"TFuture"},
    {24, u"Please send a copy of this information to "},
    {27, u"DOA"},
    {29, u"SAA"},
    {30, u"SAT"},
    {32, u"DFA"},
    {33, u"DFT"},
    {34, u"DCT"},
    {59167,
     u"Warning: this program is protected by copyright law and international treaties. Unauthorized reproduction "
     u"or distribution of this program, or of any part of it, may result in severe civil and criminal penalties."},
    {59169,
     u"The password you entered was incorrect. Please try again.\n\nYou may have made a typing error or typed the "
     u"password for a different file."},
};

}  // namespace

const char16_t* GetProductString(unsigned index)
{
    return kProductStrings[index < kProductStringCount ? index : kProductStringEmpty];
}

const char16_t* GetProductKeyName() { return GetProductString(PS_PRODUCT_KEY); }

const char16_t* GetHostProgramName() { return u"Veltrane"; }

const char16_t* GetServiceName(int kind)
{
    switch (kind) {
    case 1: return u"Google Calendar";
    case 2: return u"Google Tasks";
    default: return u"";
    }
}

CString LoadResourceString(unsigned id)
{
    for (const auto& s : kResourceStrings)
        if (s.id == id)
            return s.text;
    return CString();
}

bool IsEmptyText(WStringView text) { return text.empty(); }

bool IsSameTextNoCase(WStringView a, WStringView b)
{
    UErrorCode status = U_ZERO_ERROR;
    if (a.size() > INT32_MAX || b.size() > INT32_MAX)
        return false;
    int result = u_strCaseCompare(a.data(), static_cast<int32_t>(a.size()), b.data(), static_cast<int32_t>(b.size()),
                                  U_FOLD_CASE_DEFAULT, &status);
    return U_SUCCESS(status) && result == 0;
}

WString FoldTextCase(WStringView text)
{
    WString folded(text);
    bool ascii = true;
    for (char16_t& c : folded) {
        if (c >= 0x80) {
            ascii = false;
            break;
        }
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    }
    if (ascii)
        return folded;
    if (text.size() > INT32_MAX / 3)
        return WString(text);
    // full folding can make a text up to three times longer
    folded.assign(text.size() * 3, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_strFoldCase(folded.data(), static_cast<int32_t>(folded.size()), text.data(),
                                         static_cast<int32_t>(text.size()), U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status))
        return WString(text);
    folded.resize(static_cast<size_t>(length));
    return folded;
}
