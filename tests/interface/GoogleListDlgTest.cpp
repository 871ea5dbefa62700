// The calendar and task-list pickers against the Google stand-in: what is
// listed and how, the preselection, the choice handed back, every page of a
// long list, and the messages of failed requests.

#include "SettingsFixture.h"
#include "interface/ui/GoogleListDlg.h"
#include "platform/ui/KitWindows.h"
#include "platform/ui/MessageBox.h"

#include <QListWidget>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

using qmtr::test::SettingsFixture;

class GoogleListDlgTest : public SettingsFixture {
protected:
    static QListWidget* List(CGoogleListDlg& dialog, int id) { return dialog.ItemAs<QListWidget>(id); }

    static std::vector<std::u16string> Texts(QListWidget* list)
    {
        std::vector<std::u16string> texts;
        for (int i = 0; i < list->count(); ++i)
            texts.push_back(platform::ui::FromQString(list->item(i)->text()));
        return texts;
    }

    // Selects the entry with that text and presses OK.
    static void Choose(CGoogleListDlg& dialog, int listId, const std::u16string& text)
    {
        QListWidget* list = List(dialog, listId);
        const auto found = list->findItems(platform::ui::ToQString(text), Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1);
        list->setCurrentItem(found.front());
        dialog.ItemAs<QPushButton>(IDOK)->click();
    }
};

TEST_F(GoogleListDlgTest, CalendarsTheUserCanWriteSortedWithEmptyNamesUnderTheirIds)
{
    const struct {
        const char* id;
        const char* summary;
        const char* role;
    } calendars[] = {
        {"work@group.example.com", "Work", "writer"},         {"zeta@group.example.com", "", "owner"},
        {"holidays@group.example.com", "Holidays", "reader"}, {"busy@group.example.com", "Busy", "freeBusyReader"},
        {"case@group.example.com", "Case", "Owner"},          {"alpha@group.example.com", "alpha", "owner"},
    };
    for (const auto& c : calendars) {
        standin::CalendarSpec spec;
        spec.id = c.id;
        spec.summary = c.summary;
        spec.accessRole = c.role;
        standin_.AddCalendar(spec);
    }
    const WString preselect = u"work@group.example.com";
    CGoogleCalendarListDlg picker(&service_, &preselect, nullptr);
    std::vector<std::u16string> listed;
    std::u16string selected;
    OnShown<CGoogleCalendarListDlg>([&](CGoogleCalendarListDlg& dialog) {
        QListWidget* list = List(dialog, IDC_CALENDAR_LIST);
        listed = Texts(list);
        selected = list->currentItem() ? platform::ui::FromQString(list->currentItem()->text()) : u"";
        Choose(dialog, IDC_CALENDAR_LIST, u"zeta@group.example.com");
    });
    ASSERT_EQ(picker.DoModal(), IDOK);
    // The stand-in's primary calendar is listed too, under its own summary.
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_EQ(listed[0], u"alpha");
    EXPECT_EQ(listed[2], u"Work");
    EXPECT_EQ(listed[3], u"zeta@group.example.com");
    EXPECT_EQ(selected, u"Work");
    EXPECT_EQ(picker.GetId(), u"zeta@group.example.com");
    EXPECT_EQ(picker.GetName(), u"zeta@group.example.com");
    EXPECT_EQ(picker.GetPrimaryId(), platform::ToUtf16(standin::GoogleStandin::kPrimaryCalendarId));
    EXPECT_EQ(picker.GetResult(), S_OK);
}

TEST_F(GoogleListDlgTest, TheLastOfManyPagesCanBePicked)
{
    standin_.SetPageCap(2);
    for (int i = 0; i < 7; ++i) {
        standin::CalendarSpec spec;
        spec.id = "cal" + std::to_string(i) + "@group.example.com";
        spec.summary = "Calendar " + std::to_string(i);
        standin_.AddCalendar(spec);
    }
    // The chosen one lies on the last page; it is preselected there too.
    const WString preselect = u"cal6@group.example.com";
    CGoogleCalendarListDlg picker(&service_, &preselect, nullptr);
    size_t count = 0;
    OnShown<CGoogleCalendarListDlg>([&](CGoogleCalendarListDlg& dialog) {
        QListWidget* list = List(dialog, IDC_CALENDAR_LIST);
        count = static_cast<size_t>(list->count());
        ASSERT_NE(list->currentItem(), nullptr);
        EXPECT_EQ(list->currentItem()->text(), QStringLiteral("Calendar 6"));
        dialog.ItemAs<QPushButton>(IDOK)->click();
    });
    ASSERT_EQ(picker.DoModal(), IDOK);
    EXPECT_EQ(count, 8u);
    EXPECT_EQ(picker.GetId(), u"cal6@group.example.com");
    EXPECT_EQ(picker.GetName(), u"Calendar 6");
    int listRequests = 0;
    for (const auto& request : standin_.Requests())
        listRequests += request.path.find("/calendarList") != std::string::npos;
    EXPECT_EQ(listRequests, 4);
}

TEST_F(GoogleListDlgTest, OkWithoutAChoiceAsksForOne)
{
    standin_.AddTaskList("Errands", "errands");
    const WString preselect = u"ERRANDS";  // ids compare exactly
    CGoogleTasksListDlg picker(&service_, &preselect, nullptr);
    OnShown<CGoogleTasksListDlg>([&](CGoogleTasksListDlg& dialog) {
        EXPECT_EQ(List(dialog, IDC_TASK_LIST_LIST)->currentItem(), nullptr);
        dialog.ItemAs<QPushButton>(IDOK)->click();
        EXPECT_TRUE(dialog.isVisible());
        Choose(dialog, IDC_TASK_LIST_LIST, u"Errands");
    });
    ASSERT_EQ(picker.DoModal(), IDOK);
    EXPECT_EQ(BoxTexts(), std::vector<std::u16string>{u"Please select a task list."});
    EXPECT_EQ(picker.GetId(), u"errands");
    EXPECT_EQ(picker.GetName(), u"Errands");
}

TEST_F(GoogleListDlgTest, FailedRequestsTellTheUserAndLeaveOkOff)
{
    struct Case {
        const char* path;
        int status;
        const char* reason;
        bool tasks;
        const char16_t* text;
        bool closesAtOnce;
    } cases[] = {
        {"/calendar/v3/users/me/calendarList", 404, "notFound", false,
         u"Unable to get data from Google Calendar. Error 0x00000194.", false},
        {"/tasks/v1/users/@me/lists", 403, "insufficientPermissions", true,
         u"Please click \"Grant Access\" again and grant access to Google Tasks.", true},
        {"/calendar/v3/users/me/calendarList", 403, "insufficientPermissions", false,
         u"Please click \"Grant Access\" again and grant access to Google Calendar.", true},
        {"/tasks/v1/users/@me/lists", 404, "notFound", true, u"Unable to get data from Google Tasks. Error 0x00000194.",
         false},
    };
    for (const Case& c : cases) {
        script_.boxes.clear();
        standin::Fault fault;
        fault.path = c.path;
        fault.status = c.status;
        fault.reason = c.reason;
        fault.count = 10;
        standin_.AddFault(fault);
        bool shown = false;
        script_.onDialogShown = [&](QWidget& dialog) {
            shown = true;
            auto& picker = dynamic_cast<CGoogleListDlg&>(dialog);
            EXPECT_FALSE(picker.IsItemEnabled(IDOK));
            EXPECT_EQ(List(picker, c.tasks ? IDC_TASK_LIST_LIST : IDC_CALENDAR_LIST)->count(), 0);
            picker.ItemAs<QPushButton>(IDCANCEL)->click();
        };
        std::unique_ptr<CGoogleListDlg> picker;
        if (c.tasks)
            picker = std::make_unique<CGoogleTasksListDlg>(&service_, nullptr, nullptr);
        else
            picker = std::make_unique<CGoogleCalendarListDlg>(&service_, nullptr, nullptr);
        EXPECT_EQ(picker->DoModal(), IDCANCEL) << c.path;
        EXPECT_EQ(shown, !c.closesAtOnce) << c.path;
        EXPECT_EQ(BoxTexts(), std::vector<std::u16string>{c.text}) << c.path;
        EXPECT_NE(picker->GetResult(), S_OK);
        EXPECT_EQ(picker->GetStatus() & 0xFFFF, static_cast<uint32_t>(c.status));
        standin_.ClearFaults();
    }
}

TEST_F(GoogleListDlgTest, AnUnreachableServerAsksForTheInternet)
{
    standin_.Stop();
    CGoogleCalendarListDlg picker(&service_, nullptr, nullptr);
    EXPECT_EQ(picker.DoModal(), IDCANCEL);
    EXPECT_EQ(BoxTexts(), std::vector<std::u16string>{u"Please connect to the internet to use Brightfen for Google."});
}

TEST_F(GoogleListDlgTest, AReplyWithoutItemsGivesAnEmptyListWithOkOn)
{
    standin_.RemoveTaskList(standin::GoogleStandin::kDefaultTaskListId);
    CGoogleTasksListDlg picker(&service_, nullptr, nullptr);
    OnShown<CGoogleTasksListDlg>([&](CGoogleTasksListDlg& dialog) {
        EXPECT_EQ(List(dialog, IDC_TASK_LIST_LIST)->count(), 0);
        EXPECT_TRUE(dialog.IsItemEnabled(IDOK));
        dialog.ItemAs<QPushButton>(IDCANCEL)->click();
    });
    EXPECT_EQ(picker.DoModal(), IDCANCEL);
    EXPECT_TRUE(script_.boxes.empty());
}

}  // namespace
