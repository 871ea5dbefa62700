/*
 * Compares UTF-16 strings by the user's locale through ICU collators, and also offers a
 * case-insensitive per-unit comparison of its own. Each thread builds its collators lazily and
 * keeps them. A collator that cannot be built gives code-unit order, or the case-insensitive
 * comparison for the case-blind strength. A failed comparison gives code-unit order.
 */
#include "platform/Collate.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>

#include <cstring>
#include <memory>

namespace platform {

namespace {

// The POSIX locale's collation orders by code point; the user of a C locale is
// better served by the root collation, which is what Windows' default gives.
icu::Locale UserLocale()
{
    const icu::Locale& locale = icu::Locale::getDefault();
    const char* name = locale.getName();
    if (name == nullptr || *name == 0 || std::strcmp(name, "en_US_POSIX") == 0 || std::strcmp(name, "c") == 0)
        return icu::Locale::getRoot();
    return locale;
}

// A collator is not safe to share between threads while in use: one per thread and strength.
icu::Collator* ThreadCollator(icu::Collator::ECollationStrength strength)
{
    thread_local std::unique_ptr<icu::Collator> tertiary;
    thread_local std::unique_ptr<icu::Collator> secondary;
    // Tertiary strength tells case apart; any other strength asked for shares the secondary slot.
    auto& slot = strength == icu::Collator::TERTIARY ? tertiary : secondary;
    if (!slot) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(UserLocale(), status));
        // A failure stores nothing, so the next call on this thread tries again.
        if (U_FAILURE(status) || !made)
            return nullptr;
        made->setStrength(strength);
        slot = std::move(made);
    }
    return slot.get();
}

int OrdinalCompare(WStringView a, WStringView b)
{
    int r = a.compare(b);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int Collate(WStringView a, WStringView b, icu::Collator::ECollationStrength strength)
{
    icu::Collator* collator = ThreadCollator(strength);
    if (collator == nullptr)
        return strength == icu::Collator::TERTIARY ? OrdinalCompare(a, b) : CompareNoCase(a, b);
    UErrorCode status = U_ZERO_ERROR;
    // char16_t and UChar are both 16-bit units, so the views are passed without copying.
    UCollationResult r =
        collator->compare(reinterpret_cast<const UChar*>(a.data()), static_cast<int32_t>(a.size()),
                          reinterpret_cast<const UChar*>(b.data()), static_cast<int32_t>(b.size()), status);
    if (U_FAILURE(status))
        return OrdinalCompare(a, b);
    return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

}  // namespace

int CompareLocale(WStringView a, WStringView b) { return Collate(a, b, icu::Collator::TERTIARY); }

int CompareLocaleNoCase(WStringView a, WStringView b) { return Collate(a, b, icu::Collator::SECONDARY); }

int CompareNoCase(WStringView a, WStringView b)
{
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        auto ca = static_cast<char16_t>(u_tolower(a[i]));
        auto cb = static_cast<char16_t>(u_tolower(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    // When one string is a prefix of the other, ignoring case, the shorter sorts first: "ab"
    // against "ABC" gives -1.
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

}  // namespace platform
