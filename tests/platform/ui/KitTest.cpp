/*
 * Tests the platform UI kit with no user present. The fixture's script_ answers message boxes from
 * boxAnswers, runs onDialogShown once a dialog is shown, and records boxes, dialogs and
 * screenshots for the checks. Dialogs reach their controls by integer id through Add and
 * AddButton, and they end through OnCommand, OnCancel and EndDialog. Property sheets ask each page
 * before it opens, before it is left, and on OK or Cancel. The last tests post calls and thread
 * messages across threads, and check that list boxes keep per-item data and checks.
 */
#include "common/UiFixture.h"
#include "platform/ThreadId.h"
#include "platform/Waits.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/PropertySheet.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QVBoxLayout>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace platform::ui;

class Kit : public qmtr::test::UiFixture {};

// Types as a user would, one key at a time.
void TypeText(QWidget* widget, const QString& text)
{
    // Only KeyPress events are sent, with key code 0 and the character as the event text, so each
    // character goes through the widget's key handling the way typed input would.
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(widget, &press);
    }
}

// Each case decodes one style: ButtonAt over 0..ButtonCount-1 gives the buttons in order, and
// DefaultButton maps the MB_DEFBUTTONn bits to a button id. CloseAnswer is what closing the box
// returns, or 0 where closing is not allowed. MB_ICONQUESTION and MB_TOPMOST change neither the
// buttons nor the default.
TEST_F(Kit, ButtonsOfABoxStyle)
{
    struct Case {
        UINT style;
        std::vector<int> buttons;
        int defaultButton;
        int closeAnswer;
    };
    const Case cases[] = {
        {MB_OK, {IDOK}, IDOK, IDOK},
        {MB_OKCANCEL | MB_DEFBUTTON2, {IDOK, IDCANCEL}, IDCANCEL, IDCANCEL},
        {MB_YESNO | MB_ICONQUESTION, {IDYES, IDNO}, IDYES, 0},  // cannot be closed without an answer
        {MB_YESNOCANCEL | MB_DEFBUTTON3 | MB_TOPMOST, {IDYES, IDNO, IDCANCEL}, IDCANCEL, IDCANCEL},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, {IDABORT, IDRETRY, IDIGNORE}, IDRETRY, 0},
        {MB_RETRYCANCEL, {IDRETRY, IDCANCEL}, IDRETRY, IDCANCEL},
        {MB_YESNO | MB_DEFBUTTON3, {IDYES, IDNO}, IDYES, 0},  // a default beyond the buttons is the first
    };
    for (const auto& c : cases) {
        std::vector<int> buttons;
        for (int i = 0; i < ButtonCount(c.style); ++i)
            buttons.push_back(ButtonAt(c.style, i));
        EXPECT_EQ(buttons, c.buttons) << std::hex << c.style;
        EXPECT_EQ(DefaultButton(c.style), c.defaultButton) << std::hex << c.style;
        EXPECT_EQ(CloseAnswer(c.style), c.closeAnswer) << std::hex << c.style;
    }
}

// boxAnswers are used up first, and after that each box returns its default. The first box gets
// IDNO from the list, the second gets IDNO as button 2 of Yes/No/Cancel, and the third gets IDOK.
// Screenshots are named prefix-caption in lower case, and a repeated name gets a -2 suffix.
TEST_F(Kit, ScriptAnswersBoxesInOrderThenWithTheDefault)
{
    script_.screenshotDir = dir_.Path() / "pictures";
    script_.screenshotPrefix = "kit";
    script_.boxAnswers = {IDNO};
    EXPECT_EQ(ShowMessageBox(nullptr, u"First?", u"Caption", MB_YESNO), IDNO);
    EXPECT_EQ(ShowMessageBox(nullptr, u"Second?", u"Caption", MB_YESNOCANCEL | MB_DEFBUTTON2), IDNO);
    EXPECT_EQ(ShowMessageBox(reinterpret_cast<HWND>(0x1234), u"Third\r\nline", u"Other", MB_OK), IDOK);
    ASSERT_EQ(script_.boxes.size(), 3u);
    EXPECT_EQ(script_.boxes[2].owner, reinterpret_cast<HWND>(0x1234));  // a foreign owner is kept, never touched
    EXPECT_EQ(script_.boxes[2].text, u"Third\r\nline");
    ASSERT_EQ(script_.screenshots.size(), 3u);
    EXPECT_TRUE(std::filesystem::exists(dir_.Path() / "pictures" / "kit-caption.png"));
    EXPECT_TRUE(std::filesystem::exists(dir_.Path() / "pictures" / "kit-caption-2.png"));
    EXPECT_TRUE(std::filesystem::exists(dir_.Path() / "pictures" / "kit-other.png"));
}

// While fake is installed through scope, ShowMessageBox passes the request to Show and returns its
// answer, and the script records no box.
TEST_F(Kit, InstalledServiceReplacesTheBox)
{
    struct Fake : MessageBoxService {
        int Show(const MessageBoxRequest& request) override
        {
            seen = request.text;
            return IDRETRY;
        }
        std::u16string seen;
    } fake;
    ScopedMessageBoxService scope(&fake);
    EXPECT_EQ(ShowMessageBox(nullptr, u"Again?", u"C", MB_RETRYCANCEL), IDRETRY);
    EXPECT_EQ(fake.seen, u"Again?");
    EXPECT_TRUE(script_.boxes.empty());
}

// Test dialog with ids 10 to 14 (a label, an edit limited to 4 digits, a check box and two radio
// buttons), command 20 for Apply, and IDOK/IDCANCEL in a button row. Add and AddButton register
// each widget under its id and return it for the layout.
class Form : public Dialog {
public:
    Form() : Dialog(nullptr, u"Form")
    {
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(Add(10, MakeStatic(u"Name:")));
        layout->addWidget(Add(11, MakeEdit(kEditDigits, 4)));
        layout->addWidget(Add(12, MakeCheck(u"&Check", true)));
        layout->addWidget(Add(13, MakeRadio(u"One")));
        layout->addWidget(Add(14, MakeRadio(u"Two")));
        layout->addWidget(AddButton(20, MakeButton(u"&Apply")));
        layout->addLayout(
            MakeButtonRow({AddButton(IDOK, MakeButton(u"OK", true)), AddButton(IDCANCEL, MakeButton(u"Cancel"))}));
    }
    int commands = 0;
    int cancels = 0;
    bool refuseCancel = false;

protected:
    // Counts only id 20, the Apply button; any other command id adds 0.
    void OnCommand(int id) override { commands += id == 20; }
    // Counts every cancel request; with refuseCancel set, the base handler is skipped and the
    // dialog stays open.
    void OnCancel() override
    {
        ++cancels;
        if (!refuseCancel)
            Dialog::OnCancel();
    }
};

// CheckRadioButton with 0 as the chosen id clears the whole 13..14 range, so GetCheckedRadioButton
// then answers 0. ControlMap::IdOf maps a widget back to the id it was added under.
TEST_F(Kit, DialogControlsById)
{
    Form form;
    form.SetItemInt(11, 123);
    EXPECT_EQ(form.GetItemInt(11), 123);
    auto* edit = form.ItemAs<QLineEdit>(11);
    edit->setText(QStringLiteral("12345"));  // longer than the limit
    EXPECT_EQ(form.GetItemText(11), u"1234");
    edit->clear();
    TypeText(edit, QStringLiteral("4a2"));
    EXPECT_EQ(form.GetItemText(11), u"42");  // digits only
    form.CheckItem(12, kIndeterminate);
    EXPECT_EQ(form.IsItemChecked(12), kIndeterminate);
    form.CheckRadioButton(13, 14, 14);
    EXPECT_EQ(form.GetCheckedRadioButton(13, 14), 14);
    form.CheckRadioButton(13, 14, 0);
    EXPECT_EQ(form.GetCheckedRadioButton(13, 14), 0);
    EXPECT_EQ(ControlMap::IdOf(form.Item(12)), 12);
    form.EnableItem(12, false);
    EXPECT_FALSE(form.IsItemEnabled(12));
}

// The hook runs the whole session. Apply adds one command. With refuseCancel set, both Escape and
// the close box call OnCancel without ending the dialog, giving 2 cancels. Only the OK click ends
// RunModal with IDOK.
TEST_F(Kit, DialogEndsThroughItsHandlers)
{
    Form form;
    script_.onDialogShown = [&](QWidget&) {
        static_cast<QPushButton*>(form.Item(20))->click();
        form.refuseCancel = true;
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(&form, &escape);
        form.close();  // the close box is Cancel too
        EXPECT_TRUE(form.isVisible());
        static_cast<QPushButton*>(form.Item(IDOK))->click();
    };
    EXPECT_EQ(form.RunModal(), IDOK);
    EXPECT_EQ(form.commands, 1);
    EXPECT_EQ(form.cancels, 2);
    ASSERT_EQ(script_.dialogs.size(), 1u);
    EXPECT_EQ(script_.dialogs[0], u"Form");
    // Without a hook the script cancels.
    script_.onDialogShown = nullptr;
    Form again;
    EXPECT_EQ(again.RunModal(), IDCANCEL);
}

// The hook ends the form as soon as it is shown, and with ShowModeless(true) the form is deleted
// later. The loop pumps for at most 20 rounds and stops once the QPointer reads null.
TEST_F(Kit, ModelessDialogCanDeleteItself)
{
    QPointer<Form> form = new Form();
    script_.onDialogShown = [](QWidget& shown) { static_cast<Form&>(shown).EndDialog(IDOK); };
    ASSERT_TRUE(form->ShowModeless(true));
    for (int i = 0; i < 20 && form; ++i) {
        QCoreApplication::processEvents();
        // Deferred deletes are sent explicitly, because processEvents outside a running event loop
        // does not carry out deleteLater requests.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_TRUE(form.isNull());
}

// Counts each page hook; letIn, letOut and letCancel, when false, make OnSetActive, OnKillActive
// and OnQueryCancel refuse.
class Page : public PropertyPage {
public:
    explicit Page(const std::u16string& title) : PropertyPage(title) {}
    bool letIn = true;
    bool letOut = true;
    bool letCancel = true;
    int inits = 0, oks = 0, cancels = 0;
    bool OnInitPage() override { return ++inits > 0; }
    bool OnSetActive() override { return letIn; }
    bool OnKillActive() override { return letOut; }
    void OnOK() override { ++oks; }
    bool OnQueryCancel() override { return letCancel; }
    void OnCancel() override { ++cancels; }
};

// Three pages A, B and C with index 1 as the start page, plus a system menu command whose trigger
// arrives in OnSysCommand.
class Sheet : public PropertySheet {
public:
    Sheet() : PropertySheet(nullptr, u"Sheet", 1)
    {
        for (auto* page : {&a, &b, &c})
            AddPage(*page);
        AddSystemMenuCommand(32880, u"&Diagnostic Mode");
    }
    Page *a = new Page(u"A"), *b = new Page(u"B"), *c = new Page(u"C");
    std::vector<int> commands;

protected:
    void OnSysCommand(int id) override { commands.push_back(id); }
};

// B opens first, so A is never initialised. C refuses to open, then B refuses to be left, so both
// SetActivePage calls fail. Once B lets go, A is reached by pointer. A's refusal holds Cancel off,
// and the final OK ends RunModal with IDOK.
TEST_F(Kit, PropertySheetPagesMayRefuseToOpenOrToBeLeft)
{
    Sheet sheet;
    sheet.b->letIn = true;
    script_.onDialogShown = [&](QWidget&) {
        EXPECT_EQ(sheet.GetActiveIndex(), 1);  // the first page asked for
        EXPECT_EQ(sheet.a->inits, 0);
        sheet.c->letIn = false;
        EXPECT_FALSE(sheet.SetActivePage(2));
        EXPECT_EQ(sheet.GetActiveIndex(), 1);
        sheet.b->letOut = false;
        EXPECT_FALSE(sheet.SetActivePage(0));
        // OK first leaves the active page, and B's OnKillActive still answers false.
        sheet.PressButton(PSBTN_OK);  // the active page holds the sheet open too
        EXPECT_TRUE(sheet.isVisible());
        sheet.b->letOut = true;
        EXPECT_TRUE(sheet.SetActivePage(sheet.a));
        sheet.a->letCancel = false;
        sheet.PressButton(PSBTN_CANCEL);
        EXPECT_TRUE(sheet.isVisible());
        sheet.a->letCancel = true;
        sheet.TriggerSystemCommand(32880);
        sheet.CheckSystemMenuCommand(32880, true);
        sheet.PressButton(PSBTN_OK);
    };
    EXPECT_EQ(sheet.RunModal(), IDOK);
    EXPECT_EQ(sheet.commands, std::vector<int>{32880});
    EXPECT_TRUE(sheet.IsSystemMenuCommandChecked(32880));
    // OK reaches every page that was made ready, once; a page asked to open is
    // made ready before it may refuse.
    EXPECT_EQ(sheet.a->oks, 1);
    EXPECT_EQ(sheet.b->oks, 1);
    EXPECT_EQ(sheet.c->oks, 1);
    EXPECT_EQ(sheet.c->inits, 1);
}

// Only B, the start page, was opened, so Cancel reaches B and not A.
TEST_F(Kit, CancelReachesOpenedPages)
{
    Sheet sheet;
    script_.onDialogShown = [&](QWidget&) { sheet.PressButton(PSBTN_CANCEL); };
    EXPECT_EQ(sheet.RunModal(), IDCANCEL);
    EXPECT_EQ(sheet.b->cancels, 1);
    EXPECT_EQ(sheet.a->cancels, 0);
}

// The worker posts a closure and two thread messages, then signals done after 50 ms. WaitWithPump
// dispatches the posted items while it waits, so ranOn and the handler run on the UI thread.
// Posting to an id with no registration fails.
TEST_F(Kit, CallsPostedFromOtherThreadsRunOnTheUiThreadWhileItWaits)
{
    const uint32_t uiThread = platform::GetCurrentThreadId();
    std::atomic<uint32_t> ranOn{0};
    std::vector<uintptr_t> messages;
    // This handler keeps only message number 0x8000 and records each wParam in arrival order.
    ThreadMessageRegistration registration([&](UINT message, uintptr_t wParam, intptr_t) {
        if (message == 0x8000)
            messages.push_back(wParam);
    });
    platform::Event done(true);
    std::thread worker([&] {
        PostToUiThread([&] { ranOn = platform::GetCurrentThreadId(); });
        PostThreadMessage(uiThread, 0x8000, 9, 0);
        PostThreadMessage(uiThread, 0x8000, 10, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        done.Set();
    });
    platform::WaitObject* objects[] = {&done};
    const auto start = std::chrono::steady_clock::now();
    // it ends with the event, long before its own time runs out
    EXPECT_EQ(platform::WaitWithPump(objects, 60000), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    worker.join();
    // One more pump runs anything still queued when the wait returned.
    QCoreApplication::processEvents();
    EXPECT_EQ(ranOn.load(), uiThread);
    EXPECT_EQ(messages, (std::vector<uintptr_t>{9, 10}));
    EXPECT_FALSE(PostThreadMessage(uiThread + 1, 0x8000, 1, 0));  // no handler there
}

// Both posts are made from another thread while both forms exist. Deleting gone drops its queued
// call and makes a later post fail, so only alive's call runs and ran is 1, not 11 or 111.
TEST_F(Kit, CallsPostedToAWindowThatIsGoneAreDropped)
{
    int ran = 0;
    auto* alive = new Form();
    auto* gone = new Form();
    const HWND aliveHandle = alive->Handle(), goneHandle = gone->Handle();
    std::thread([&] {
        EXPECT_TRUE(PostToWindow(aliveHandle, [&] { ran += 1; }));
        EXPECT_TRUE(PostToWindow(goneHandle, [&] { ran += 10; }));
    }).join();
    delete gone;
    EXPECT_FALSE(PostToWindow(goneHandle, [&] { ran += 100; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, 1);
    delete alive;
}

// The sorted box orders by text, so Birthday, Holiday and Work sit at 0, 1 and 2, and index 2
// carries data 3. FindItemData(2) finds Holiday at 1, and unknown data gives -1. For the check
// list, setCheckState on the Qt item counts as a user change and sends index 1.
TEST_F(Kit, ListBoxesKeepDataAndChecks)
{
    SortedListBox list;
    list.AddString(u"Work", 3);
    list.AddString(u"Birthday", 1);
    list.AddString(u"Holiday", 2);
    EXPECT_EQ(list.GetText(0), u"Birthday");
    EXPECT_EQ(list.GetItemData(2), 3);
    EXPECT_EQ(list.FindItemData(2), 1);
    EXPECT_EQ(list.FindItemData(9), -1);

    CheckListBox checks;
    std::vector<int> changed;
    QObject::connect(&checks, &CheckListBox::ItemCheckChanged, [&](int index) { changed.push_back(index); });
    checks.AddString(u"Google record", 7);
    checks.AddString(u"Meeting", 8);
    checks.SetCheck(0, kChecked);
    checks.Enable(0, false);
    EXPECT_EQ(checks.GetCheck(0), kChecked);
    EXPECT_FALSE(checks.IsEnabled(0));
    EXPECT_TRUE(changed.empty());  // only the user's changes notify
    checks.item(1)->setCheckState(Qt::Checked);
    EXPECT_EQ(changed, std::vector<int>{1});
}

}  // namespace
