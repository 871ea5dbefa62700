// The check list box: check-box sizes by resolution, the toggle rule of each
// check style, clicks and the space key on enabled and disabled items, and the
// user data kept beside the check.

#include "calendar/ui/CheckListBoxEx.h"
#include "common/UiFixture.h"
#include "framework/WindowsHelpers.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using qmtr::test::UiFixture;

class CheckListBoxExTest : public UiFixture {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        list_ = std::make_unique<CCheckListBoxEx>();
        list_->resize(240, 120);
        for (const char16_t* text : {u"Appointment", u"Birthday", u"Google record"})
            list_->AddString(text);
        list_->show();
        QObject::connect(list_.get(), &CCheckListBoxEx::CheckChanged, [this](int index) { changes_.push_back(index); });
    }

    // A left click at x pixels into the item's row.
    void Click(int index, int x, bool twice = false)
    {
        const QRect rect = list_->visualItemRect(list_->item(index));
        const QPointF at(rect.left() + x, rect.center().y());
        QMouseEvent press(twice ? QEvent::MouseButtonDblClick : QEvent::MouseButtonPress, at,
                          list_->viewport()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list_->viewport(), &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, list_->viewport()->mapToGlobal(at), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(list_->viewport(), &release);
    }

    void Space(int index)
    {
        list_->setCurrentRow(index);
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QApplication::sendEvent(list_.get(), &key);
    }

    void TearDown() override
    {
        list_.reset();
        UiFixture::TearDown();
    }

    std::unique_ptr<CCheckListBoxEx> list_;
    std::vector<int> changes_;
};

TEST(CheckListBoxExSize, CheckBoxEdgeFollowsTheResolution)
{
    struct Case {
        int dpi;
        int version;
        int edge;
    } cases[] = {
        {96, WINDOWS_VERSION_VISTA, 13},
        {96, 6, 13},
        {119, 6, 13},
        {120, 6, 16},
        {143, WINDOWS_VERSION_VISTA, 16},
        {144, WINDOWS_VERSION_VISTA, 16},
        {144, 6, 20},
        {191, 6, 20},
        {192, WINDOWS_VERSION_VISTA, 25},
        {192, 6, 20},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CCheckListBoxEx::CheckBoxSizeFor(c.dpi, c.version), c.edge) << c.dpi << " " << c.version;
}

TEST_F(CheckListBoxExTest, AClickAnywhereOnTheRowTogglesAndNotifies)
{
    Click(0, 5);  // on the box
    EXPECT_EQ(list_->GetCheck(0), 1);
    Click(0, 100);  // on the text
    EXPECT_EQ(list_->GetCheck(0), 0);
    Click(1, 100, true);  // the second click of a double click is one more click
    EXPECT_EQ(list_->GetCheck(1), 1);
    EXPECT_EQ(changes_.size(), 3u);
    EXPECT_EQ(changes_.at(2), 1);
    // Below the last item nothing changes.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 110), QPointF(10, 110), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(list_->viewport(), &press);
    EXPECT_EQ(changes_.size(), 3u);
}

TEST_F(CheckListBoxExTest, DisabledItemsIgnoreClicksAndTheSpaceKey)
{
    list_->SetCheck(2, 1);
    list_->Enable(2, false);
    Click(2, 5);
    Space(2);
    EXPECT_EQ(list_->GetCheck(2), 1);
    EXPECT_FALSE(list_->IsEnabled(2));
    EXPECT_FALSE(list_->item(2)->isSelected());
    EXPECT_EQ(changes_.size(), 0u);
    Space(0);
    EXPECT_EQ(list_->GetCheck(0), 1);
    EXPECT_EQ(changes_.size(), 1u);
}

TEST_F(CheckListBoxExTest, ToggleRuleOfEachCheckStyle)
{
    // Auto three-state: two states until an item received the third.
    list_->SetCheckStyle(CCheckListBoxEx::BS_AUTO3STATE);
    Click(0, 5);
    Click(0, 5);
    EXPECT_EQ(list_->GetCheck(0), 0);
    list_->SetCheck(0, 2);
    EXPECT_TRUE(list_->IsThirdStateAllowed(0));
    Click(0, 5);
    EXPECT_EQ(list_->GetCheck(0), 0);
    Click(0, 5);
    Click(0, 5);
    EXPECT_EQ(list_->GetCheck(0), 2);
    // Two-state styles refuse the third state.
    list_->SetCheckStyle(CCheckListBoxEx::BS_AUTOCHECKBOX);
    list_->SetCheck(1, 1);
    list_->SetCheck(1, 2);
    EXPECT_EQ(list_->GetCheck(1), 1);
    // Plain check boxes never toggle on input.
    list_->SetCheckStyle(CCheckListBoxEx::BS_CHECKBOX);
    Click(1, 5);
    Space(1);
    EXPECT_EQ(list_->GetCheck(1), 1);
}

TEST_F(CheckListBoxExTest, UserDataLivesBesideTheCheckRecord)
{
    EXPECT_EQ(list_->GetCheckFlags(0), CCheckListBoxEx::kNewRecordFlags);
    list_->SetItemData(1, 42);
    list_->SetCheck(1, 1);
    EXPECT_EQ(list_->GetItemData(1), 42);
    EXPECT_EQ(list_->GetCheckFlags(1), CCheckListBoxEx::kItemEnabled | 1u);
    EXPECT_EQ(list_->InsertString(0, u"Anniversary"), 0);
    EXPECT_EQ(list_->GetItemData(2), 42);
    EXPECT_EQ(list_->GetText(0), u"Anniversary");
    EXPECT_GE(list_->CalcMinimumItemHeight(), list_->GetCheckBoxSize() + 1);
    platform::ui::SaveScreenshot(*list_, u"Check list box");
}

}  // namespace
