#include "calendar/BaseObj.h"
#include "calendar/ItemTypeMan.h"
#include "calendar/TaskObj.h"
#include "framework/Crc32.h"

#include <gtest/gtest.h>

namespace {

struct Item : CBaseObj {
    explicit Item(int32_t kind = kItemKindEvent) : CBaseObj(kind) {}
    Item(const Item& other) : CBaseObj(other.GetKind()) { CopyFrom(other); }
};

}  // namespace

TEST(BaseObj, DefaultsOfANewItem)
{
    const Item item;
    EXPECT_EQ(item.GetStateByte(), 3);
    EXPECT_EQ(item.GetItemTypeId(), -1);
    EXPECT_DOUBLE_EQ(item.GetReminderSpan().m_span, 1.0 / 96.0);
    EXPECT_EQ(item.GetReminderOptions().byte2, 30);
    EXPECT_EQ(item.GetSyncInfo(), nullptr);
    EXPECT_EQ(CBaseObj::GetKindOf(nullptr), -1);
    const CTaskObj task;
    EXPECT_EQ(task.GetKind(), kItemKindTask);
    EXPECT_EQ(task.GetStatusCode(), 0x11);
}

TEST(BaseObj, TextsAreCutNotRefused)
{
    Item item;
    item.SetSubject(std::u16string(300, u's'));
    item.SetTags(std::u16string(600, u't'));
    EXPECT_EQ(item.GetSubject().size(), 255u);
    EXPECT_EQ(item.GetTags().size(), 511u);
    // an emoji the limit would halve is left out whole
    const std::u16string smile = u"\U0001F600";
    item.SetSubject(std::u16string(254, u's') + smile);
    EXPECT_EQ(WString(item.GetSubject()), std::u16string(254, u's'));
    item.SetSubject(std::u16string(253, u's') + smile);
    EXPECT_EQ(WString(item.GetSubject()), std::u16string(253, u's') + smile);

    struct Case {
        const char16_t* in;
        const char16_t* out;
    };
    const Case cases[] = {
        {u"a\r\nb\nc", u"a\rb\rc\r"},
        {u"", u""},
        {u"done\r", u"done\r"},
        {u"\n", u"\r"},
    };
    for (const auto& c : cases) {
        item.SetDescription(c.in, true);
        EXPECT_EQ(item.GetDescription(), c.out);
    }
    const std::u16string exact(131070, u'x');
    item.SetDescription(exact, true);
    EXPECT_EQ(item.GetDescription().size(), 131070u);
    item.SetDescription(u"a\n", false);
    EXPECT_EQ(item.GetDescription(), u"a\n");
}

TEST(BaseObj, ItemTypeBinding)
{
    CItemTypeMan types;
    CTypeObj type;
    type.SetName(u"Meeting");
    platform::IconImage small(16, 16), large(32, 32);
    ASSERT_EQ(types.AddType(type, &small, &large, false), 1);

    Item item;
    item.SetItemTypeName(&types, u"Meeting");
    EXPECT_EQ(item.GetItemTypeId(), 0);
    EXPECT_EQ(item.GetItemTypeCrc(), Crc32OfString(WStringView(u"Meeting"), FALSE));

    const std::u16string longName(70, u'n');
    for (const CItemTypeMan* manager :
         {static_cast<const CItemTypeMan*>(&types), static_cast<const CItemTypeMan*>(nullptr)}) {
        item.SetItemTypeName(manager, longName);
        EXPECT_EQ(item.GetItemTypeId(), -1);
        EXPECT_EQ(item.GetItemTypeName(), longName.substr(0, 63));
        EXPECT_EQ(item.GetItemTypeCrc(), Crc32OfString(WStringView(longName.substr(0, 63)), FALSE));
    }
    EXPECT_EQ(item.SetItemType(nullptr), 0);
    EXPECT_EQ(item.GetItemTypeName().size(), 63u);
    item.SetItemTypeById(&types, 0);
    EXPECT_EQ(item.GetItemTypeCrc(), 0u);
    EXPECT_TRUE(item.GetItemTypeName().empty());
}

TEST(BaseObj, RecurrenceFieldsAndEndByCount)
{
    Item item;
    item.SetStateFlags(kStateSplitOccurrence | kStatePendingReminder);
    const COleDateTime end(2024, 3, 1, 0, 0, 0);
    item.SetRecurrenceFields(0x1201, 1, 2, 0, 0, COleDateTime(2024, 1, 1, 0, 0, 0), end);
    EXPECT_DOUBLE_EQ(item.GetPatternEnd().m_dt, 0.0);  // no end bit: the end stays
    EXPECT_EQ(item.GetStateFlags() & (kStateRecurring | kStateSplitOccurrence), kStateRecurring);

    struct Case {
        uint32_t word;
        int byCount;
    };
    const Case cases[] = {{0x3000000, 1}, {0x2000000, 0}, {0x1000000, 0}, {0x7000000, 1}, {0, 0}};
    for (const auto& c : cases) {
        item.SetRecurrenceWord(c.word);
        EXPECT_EQ(item.IsRecurrenceEndByCount(), c.byCount) << std::hex << c.word;
    }
    item.SetRecurrenceFields(kRecurHasEnd | 0x1200, 1, 2, 0, 0, COleDateTime(2024, 1, 1, 0, 0, 0), end);
    EXPECT_TRUE(IsSameDateTime(item.GetPatternEnd(), end));
    item.ClearRecurrenceFields();
    EXPECT_EQ(item.GetStateFlags() & 0x811u, 0u);
    EXPECT_EQ(item.GetRecurrenceWord(), 0u);
    EXPECT_EQ(item.GetInterval(), 0);
}

TEST(BaseObj, CopyKeepsKindAndClonesSyncInfo)
{
    CTaskObj task;
    task.SetSubject(u"s");
    auto info = std::make_unique<CSyncExtraInfo>();
    info->SetNumber(4);
    task.SetSyncInfo(std::move(info));
    Item event;
    event.CopyFrom(task);
    EXPECT_EQ(event.GetKind(), kItemKindEvent);
    EXPECT_EQ(event.GetSubject(), u"s");
    ASSERT_NE(event.GetSyncInfo(), nullptr);
    EXPECT_NE(event.GetSyncInfo(), task.GetSyncInfo());
    EXPECT_EQ(event.GetSyncInfo()->GetNumber(), 4);
    event.CopyFrom(event);
    EXPECT_EQ(event.GetSubject(), u"s");
    EXPECT_NE(event.GetSyncInfo(), nullptr);
}

TEST(BaseObj, PendingReminderAndOptions)
{
    Item item;
    const COleDateTime t(2024, 1, 1, 9, 0, 0);
    item.SetChangeFlags(kChangeKeepReminderSpan);
    item.SetPendingReminder(t, t, COleDateTimeSpan(0.5), t);
    EXPECT_DOUBLE_EQ(item.GetReminderSpan().m_span, 1.0 / 96.0);
    EXPECT_EQ(item.GetChangeFlags() & kChangeKeepReminderSpan, 0u);
    item.SetPendingReminder(t, t, COleDateTimeSpan(0.5), t);
    EXPECT_DOUBLE_EQ(item.GetReminderSpan().m_span, 0.5);
    EXPECT_TRUE(item.HasStateFlags(kStatePendingReminder));

    item.SetReminderOptionsValue1(true, 0x12345, 7);
    EXPECT_EQ(item.GetReminderOptions().value1, 0x00072345);
    item.SetReminderOptionsValue2(false, 1, 2);
    EXPECT_EQ(item.GetReminderOptions().value2, 0);
    ReminderOptions options;
    options.text = u"x";
    item.SetReminderOptions(true, options);
    EXPECT_TRUE(item.HasStateFlags(kStateOwnReminderOptions));
    EXPECT_EQ(item.GetReminderOptions().text, u"x");
}

TEST(SyncExtraInfo, FlagsAndMerge)
{
    CSyncExtraInfo a;
    EXPECT_EQ(a.GetNumber(), -1);
    a.AssignSyncFlags(0x10);
    EXPECT_FALSE(a.HasSyncFlags(0x90));
    EXPECT_TRUE(a.HasSyncFlags(0x10));
    a.ChangeSyncFlags(1, 0x80);
    EXPECT_EQ(a.GetSyncFlags(), 0x90);
    a.ChangeSyncFlags(0, 0x10);
    EXPECT_EQ(a.GetSyncFlags(), 0x80);

    struct Case {
        int mine, other, kept;
    };
    const Case cases[] = {{5, 3, 5}, {-1, 7, 7}, {2, 2, 2}};
    for (const auto& c : cases) {
        CSyncExtraInfo x, y;
        x.SetNumber(c.mine);
        y.SetNumber(c.other);
        y.AssignSyncFlags(0x04);
        y.SetByte(9);
        x.Merge(y);
        EXPECT_EQ(x.GetNumber(), c.kept);
        EXPECT_EQ(x.GetSyncFlags(), 0x04);
        EXPECT_EQ(x.GetByte(), 9);
    }
}

TEST(BaseObjInfoMan, FreeSlotsAreReused)
{
    CBaseObjInfoMan man;
    man.Add(1, 10, u"a");
    man.Add(2, 20, u"b");
    man.Add(3, 30, u"c");
    man.Remove(0, 0, u"b");
    EXPECT_EQ(man.GetFirstFree(), 1);
    EXPECT_EQ(man.Find(u"b"), nullptr);
    man.Add(4, 40, u"d");
    EXPECT_EQ(man.GetAt(1)->idText, u"d");
    EXPECT_EQ(man.GetFirstFree(), -1);
    EXPECT_EQ(man.GetCount(), 3);
    man.Add(5, 0, u"");
    EXPECT_EQ(man.Find(u""), nullptr);
    EXPECT_EQ(man.Find(u"c")->keyNumber, 3);

    CBaseObjInfoMan big;
    for (int i = 0; i < 512; ++i)
        big.Add(i, 0, u"x");
    EXPECT_EQ(big.GetCapacity(), 512);
    big.Add(512, 0, u"y");
    EXPECT_EQ(big.GetCapacity(), 1024);
    big.Remove(0, 0, u"x");
    EXPECT_EQ(big.GetFirstFree(), 0);
    EXPECT_EQ(big.Find(u"y")->keyNumber, 512);
    big.RemoveAll();
    EXPECT_EQ(big.GetCount(), 0);
    EXPECT_EQ(big.GetCapacity(), 1024);
    EXPECT_EQ(big.Find(u"y"), nullptr);
}

// Of records with one text, the one in the lowest slot is found, however late
// it was added; removing the text removes them all.
TEST(BaseObjInfoMan, FindTakesTheLowestSlotOfATextAndRemoveTakesThemAll)
{
    CBaseObjInfoMan man;
    man.Add(1, 0, u"x");
    man.Add(2, 0, u"k");
    man.Add(3, 0, u"k");
    man.Remove(0, 0, u"x");
    man.Add(4, 0, u"k");  // into slot 0
    EXPECT_EQ(man.Find(u"k")->keyNumber, 4);
    man.Remove(0, 0, u"k");
    EXPECT_EQ(man.Find(u"k"), nullptr);
    EXPECT_EQ(man.GetFirstFree(), 0);
    for (int slot = 0; slot < man.GetCount(); ++slot)
        EXPECT_EQ(man.GetAt(slot), nullptr) << slot;
    man.Add(5, 0, u"k");
    EXPECT_EQ(man.Find(u"k")->keyNumber, 5);
    EXPECT_EQ(man.GetFirstFree(), 1);
}

TEST(NewObjContainer, HoldsOneItem)
{
    CNewObjContainer container(kItemKindTask);
    ASSERT_NE(container.IsTask(), nullptr);
    EXPECT_EQ(container.IsEvent(), nullptr);
    std::unique_ptr<CBaseObj> task = container.Detach();
    EXPECT_NE(task, nullptr);
    EXPECT_EQ(container.Get(), nullptr);
    container.Set(std::make_unique<Item>(kItemKindNone));
    EXPECT_EQ(container.Detach(), nullptr);
    EXPECT_NE(container.Get(), nullptr);
}

// A description a peer gave back is its cut copy only when it is the text's
// start, long enough to be a cut, with more than blanks of the text left out.
TEST(BaseObj, CutDescriptionsAreToldFromChangedOnes)
{
    const std::u16string text = u"one\rtwo\r\nthree four\r";
    struct Case {
        std::u16string held;
        size_t atLeast;
        bool cut;
    } cases[] = {
        {NormaliseDescription(u"one\ntwo\n\nthr"), 4, true},            // line breaks read back as CR
        {NormaliseDescription(u"one\ntwo\n\nthree "), 4, true},         // the blank where it ends aside
        {NormaliseDescription(u"one\ntwo\n\nthree four\n"), 4, false},  // the whole text
        {NormaliseDescription(u"one\ntwo\n\nthree four"), 4, false},
        {NormaliseDescription(u"one\ntwo"), 8, false},  // shorter than a cut
        {NormaliseDescription(u"one\ntwx"), 4, false},  // changed, not cut
        {u"", 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsCutDescription(text, c.held, c.atLeast), c.cut) << platform::ToUtf8(c.held);
}
