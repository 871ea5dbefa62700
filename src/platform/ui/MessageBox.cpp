/*
 * Turns message box style words into a QMessageBox and the pressed button back into an ID. The
 * type nibble picks a row of kButtonSets, the icon nibble an icon, and MB_DEFMASK the default
 * button, while CloseAnswer gives the Escape answer. ShowMessageBox goes to the service that
 * ScopedMessageBoxService installed, else to the Qt service. With a UiScript installed, that
 * service shows the box without waiting, saves a screenshot, takes its answer from the script's
 * queue or the default button, and records the box; otherwise it runs the box modally and maps the
 * clicked button back to its ID.
 */
#include "platform/ui/MessageBox.h"

#include "platform/ui/KitWindows.h"
#include "platform/ui/UiScript.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace platform::ui {

namespace {

// The installed service, or null for the Qt service; only ScopedMessageBoxService changes it, so
// nested scopes must end in reverse order.
MessageBoxService* g_service = nullptr;

// One row per MB_TYPEMASK value: the buttons in their shown order, with unused slots left zero.
struct ButtonSet {
    UINT type;
    int buttons[3];
    int count;
};
constexpr ButtonSet kButtonSets[] = {
    {MB_OK, {IDOK}, 1},
    {MB_OKCANCEL, {IDOK, IDCANCEL}, 2},
    {MB_ABORTRETRYIGNORE, {IDABORT, IDRETRY, IDIGNORE}, 3},
    {MB_YESNOCANCEL, {IDYES, IDNO, IDCANCEL}, 3},
    {MB_YESNO, {IDYES, IDNO}, 2},
    {MB_RETRYCANCEL, {IDRETRY, IDCANCEL}, 2},
};

// Masks to the type nibble, so MB_YESNO | MB_ICONQUESTION (0x24) finds the Yes/No row; a type
// value outside the table gives the lone OK row.
const ButtonSet& SetOf(UINT style)
{
    for (const auto& set : kButtonSets)
        if (set.type == (style & MB_TYPEMASK))
            return set;
    return kButtonSets[0];
}

// An ID outside the seven gives NoButton.
QMessageBox::StandardButton StandardOf(int id)
{
    switch (id) {
    case IDOK: return QMessageBox::Ok;
    case IDCANCEL: return QMessageBox::Cancel;
    case IDABORT: return QMessageBox::Abort;
    case IDRETRY: return QMessageBox::Retry;
    case IDIGNORE: return QMessageBox::Ignore;
    case IDYES: return QMessageBox::Yes;
    case IDNO: return QMessageBox::No;
    default: return QMessageBox::NoButton;
    }
}

QMessageBox::Icon IconOf(UINT style)
{
    // Only the four listed icon values give an icon; any other value in the icon nibble shows
    // none.
    switch (style & MB_ICONMASK) {
    case MB_ICONHAND: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONEXCLAMATION: return QMessageBox::Warning;
    case MB_ICONASTERISK: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

// Line ends as the box shows them: CR LF and a lone CR are one line break.
QString DisplayText(const std::u16string& text)
{
    QString out = ToQString(text);
    // CR LF must become LF before lone CRs are replaced; in the other order "a\r\nb" would turn
    // into two breaks.
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(QChar(u'\r'), QChar(u'\n'));
    return out;
}

// The box would wrap lines the text breaks itself; it is made wide enough for
// its longest line, up to a width that still reads well.
void KeepLinesWhole(QMessageBox& box)
{
    constexpr int kMaxTextWidth = 640;
    // The label is found by the object name it has inside QMessageBox; without it the box keeps
    // Qt's wrapping.
    QLabel* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    if (!label)
        return;
    const QFontMetrics metrics(label->font());
    int widest = 0;
    for (const QString& line : box.text().split(QChar(u'\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    // The 8 pixels are a margin: a widest line of 100 gives 108, one of 700 is held to 640.
    label->setMinimumWidth(std::min(widest + 8, kMaxTextWidth));
}

class QtMessageBoxService : public MessageBoxService {
public:
    int Show(const MessageBoxRequest& request) override
    {
        // 0 matches no button ID.
        if (!EnsureApplication())
            return 0;
        // The owner is first moved to the kit popup open above it; a host handle yields a null
        // widget, so the box has no parent.
        QWidget* parent = WidgetFromHandle(GetLastActivePopup(request.owner));
        QMessageBox box(IconOf(request.style), ToQString(request.caption), DisplayText(request.text),
                        QMessageBox::NoButton, parent);
        // Markup in the text is shown as it stands.
        box.setTextFormat(Qt::PlainText);
        KeepLinesWhole(box);
        const ButtonSet& set = SetOf(request.style);
        for (int i = 0; i < set.count; ++i) {
            QPushButton* button = box.addButton(StandardOf(set.buttons[i]));
            if (set.buttons[i] == DefaultButton(request.style))
                box.setDefaultButton(button);
        }
        // A zero CloseAnswer, as for MB_YESNO, leaves the box without an escape button.
        if (const int close = CloseAnswer(request.style))
            box.setEscapeButton(box.button(StandardOf(close)));
        if (request.style & MB_TOPMOST)
            box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
        if (request.style & (MB_RTLREADING | MB_RIGHT))
            box.setLayoutDirection(Qt::RightToLeft);
        // Known by handle only while it is open; it is unregistered before every return below.
        RegisterWindow(&box);
        int answer = 0;
        // The scripted path never runs an event loop: the box is shown just long enough to be
        // grabbed.
        if (UiScript* script = GetUiScript()) {
            box.setModal(true);
            box.show();
            SaveScreenshot(box, request.caption);
            // An empty answer queue makes the box answer with its default button.
            if (script->boxAnswers.empty()) {
                answer = DefaultButton(request.style);
            } else {
                answer = script->boxAnswers.front();
                script->boxAnswers.pop_front();
            }
            script->boxes.push_back({request.owner, request.caption, request.text, request.style, answer});
            box.hide();
        } else {
            if (request.style & MB_SETFOREGROUND)
                box.activateWindow();
            box.exec();
            // Starts from the close answer and is replaced only when the clicked button is one of
            // the set's, so a box closed without such a button answers CloseAnswer.
            answer = CloseAnswer(request.style);
            for (int i = 0; i < set.count; ++i)
                if (box.clickedButton() && box.clickedButton() == box.button(StandardOf(set.buttons[i])))
                    answer = set.buttons[i];
        }
        UnregisterWindow(&box);
        return answer;
    }
};

QtMessageBoxService g_qtService;

}  // namespace

int ButtonCount(UINT style) { return SetOf(style).count; }

// An index outside the set gives 0.
int ButtonAt(UINT style, int index)
{
    const ButtonSet& set = SetOf(style);
    return index >= 0 && index < set.count ? set.buttons[index] : 0;
}

int DefaultButton(UINT style)
{
    const ButtonSet& set = SetOf(style);
    // MB_DEFBUTTON2 (0x100) gives index 1: for MB_YESNO that is IDNO, while for MB_OK it is past
    // the single button, so IDOK is used.
    const int index = static_cast<int>((style & MB_DEFMASK) >> 8);
    return set.buttons[index < set.count ? index : 0];
}

int CloseAnswer(UINT style)
{
    const ButtonSet& set = SetOf(style);
    for (int i = 0; i < set.count; ++i)
        if (set.buttons[i] == IDCANCEL)
            return IDCANCEL;
    // Any set with Cancel answers IDCANCEL; of the others, only the lone OK box answers IDOK, and
    // Abort/Retry/Ignore or Yes/No answer 0.
    return set.count == 1 ? IDOK : 0;
}

int ShowMessageBox(const MessageBoxRequest& request)
{
    MessageBoxService* service = g_service ? g_service : &g_qtService;
    return service->Show(request);
}

int ShowMessageBox(HWND owner, const std::u16string& text, const std::u16string& caption, UINT style)
{
    return ShowMessageBox(MessageBoxRequest{owner, text, caption, style});
}

// Keeps the replaced service so that the destructor can put it back.
ScopedMessageBoxService::ScopedMessageBoxService(MessageBoxService* service) : previous_(g_service)
{
    g_service = service;
}

ScopedMessageBoxService::~ScopedMessageBoxService() { g_service = previous_; }

}  // namespace platform::ui
