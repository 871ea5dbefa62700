#include "platform/Collate.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(Collate, LinguisticOrderAndCase)
{
    EXPECT_LT(CompareLocale(u"apple", u"Banana"), 0);  // by code unit 'B' < 'a'
    EXPECT_GT(CompareLocale(u"Banana", u"apple"), 0);
    EXPECT_NE(CompareLocale(u"Personal", u"personal"), 0);
    EXPECT_EQ(CompareLocale(u"Phone Calls", u"Phone Calls"), 0);
    EXPECT_EQ(CompareLocaleNoCase(u"personal", u"Personal"), 0);
    EXPECT_LT(CompareLocaleNoCase(u"gifts", u"Holiday"), 0);
    EXPECT_LT(CompareLocale(u"", u"a"), 0);
}

TEST(Collate, OrdinalNoCase)
{
    EXPECT_EQ(CompareNoCase(u"ABC", u"abc"), 0);
    EXPECT_LT(CompareNoCase(u"ab", u"ABC"), 0);
    EXPECT_GT(CompareNoCase(u"b", u"A"), 0);
    EXPECT_EQ(CompareNoCase(u"\u00C9t\u00E9", u"\u00E9T\u00C9"), 0);
}
