#include "common/UiFixture.h"
#include "framework/ProductConstants.h"
#include "framework/SupportRegistry.h"
#include "interface/App.h"
#include "interface/DialogHelpers.h"
#include "interface/ui/DialogHelpersUi.h"
#include "interface/ui/DialogSpecial.h"
#include "platform/OsRecord.h"
#include "platform/ui/MessageBox.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

namespace {

class DialogHelpers : public qmtr::test::UiFixture {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        SetAppRegistryKey(u"Corvane Software");
        app_ = std::make_unique<CApp>();
    }
    void TearDown() override
    {
        app_.reset();
        UiFixture::TearDown();
    }
    static platform::OsRecord Windows(uint32_t major, uint32_t minor, const char16_t* language = u"English",
                                      bool middleEast = false)
    {
        platform::OsRecord record = platform::ReadSystemOsRecord();
        record.windowsMajor = major;
        record.windowsMinor = minor;
        record.windowsBuild = major == 10 ? 19045 : 7601;
        record.userLanguage = language;
        record.middleEastEnabled = middleEast;
        return record;
    }

    std::unique_ptr<CApp> app_;
};

TEST_F(DialogHelpers, RightToLeftFlagFromSettingOrSystem)
{
    struct Case {
        int stored;  // -2: no value
        const char16_t* language;
        bool middleEast;
        bool expected;
    };
    const Case cases[] = {
        {-2, u"Hebrew", true, true},  {-2, u"hebrew", true, true},  {-2, u"Hebrew", false, false},
        {-2, u"Arabic", true, false}, {-1, u"Hebrew", true, true},  // -1 counts as no value
        {0, u"Hebrew", true, false},  {1, u"English", false, true}, {2, u"Hebrew", true, false},
    };
    for (const auto& c : cases) {
        DeleteProfileValue(u"Common", u"RTL");
        if (c.stored != -2)
            WriteProfileInt(u"Common", u"RTL", c.stored);
        platform::ScopedOsRecord os(Windows(10, 0, c.language, c.middleEast));
        CGlobalOptionsData options;
        InitRightToLeft(options);
        EXPECT_EQ(options.rightToLeft, c.expected) << c.stored << " " << platform::ToUtf8(c.language);
    }
}

TEST_F(DialogHelpers, RightToLeftLayoutMirrorsOnceAndAlignsEdits)
{
    QWidget window;
    auto* edit = new QLineEdit(&window);
    app_->GetOptions().rightToLeft = false;
    ApplyRtlLayout(&window);
    EXPECT_EQ(window.layoutDirection(), Qt::LeftToRight);

    app_->GetOptions().rightToLeft = true;
    ApplyRtlLayout(&window);
    EXPECT_EQ(window.layoutDirection(), Qt::RightToLeft);
    EXPECT_TRUE(edit->alignment() & Qt::AlignRight);

    // Texts at the left edge go to the right one, in nested widgets too and
    // whatever the language of the text; centred ones stay; a page that only
    // inherits its window's direction gets the same.
    QWidget sheet;
    sheet.setLayoutDirection(Qt::RightToLeft);
    auto* page = new QWidget(&sheet);
    auto* plain = new QLabel(QStringLiteral("Google calendar to synchronize:"), page);
    auto* group = new QWidget(page);
    auto* bold = new QLabel(QStringLiteral("Version 6.3.5"), group);
    auto* centred = new QLabel(QStringLiteral("centre"), page);
    centred->setAlignment(Qt::AlignCenter);
    auto* pageEdit = new QLineEdit(page);
    ApplyRtlLayout(page);
    for (QLabel* label : {plain, bold}) {
        EXPECT_EQ(label->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight | Qt::AlignAbsolute);
        EXPECT_TRUE(label->alignment() & Qt::AlignVCenter);
    }
    EXPECT_EQ(centred->alignment(), Qt::AlignCenter);
    EXPECT_TRUE(pageEdit->alignment() & Qt::AlignRight);

    // A window mirrored already is left as it is, edits too.
    QWidget mirrored;
    mirrored.setLayoutDirection(Qt::RightToLeft);
    auto* other = new QLineEdit(&mirrored);
    other->setAlignment(Qt::AlignLeft);
    ApplyRtlLayout(&mirrored);
    EXPECT_TRUE(other->alignment() & Qt::AlignLeft);
}

TEST_F(DialogHelpers, DialogIconSizesByWindowsVersionAndResolution)
{
    struct Case {
        uint32_t major, minor;
        int dpi, large, small;
    };
    const Case cases[] = {
        {6, 2, 144, 36, 24},                      // Windows 8
        {10, 0, 96, 24, 16}, {6, 1, 96, 32, 16},  // Windows 7
        {6, 1, 120, 40, 20}, {6, 0, 96, 16, 16},  // Vista
    };
    for (const auto& c : cases) {
        platform::ScopedOsRecord os(Windows(c.major, c.minor));
        int large = 0, small = 0;
        GetDialogIconSizes(c.dpi, large, small);
        EXPECT_EQ(large, c.large) << c.major << "." << c.minor << " " << c.dpi;
        EXPECT_EQ(small, c.small) << c.major << "." << c.minor << " " << c.dpi;
    }
}

TEST_F(DialogHelpers, CheckBoxGlyphSizeByResolution)
{
    struct Case {
        uint32_t major, minor;
        int dpiX, dpiY, cx, cy;
    };
    const Case cases[] = {
        {10, 0, 96, 96, 13, 13},   {10, 0, 119, 119, 13, 13}, {10, 0, 120, 120, 16, 16},
        {10, 0, 96, 130, 13, 18},  // width by the horizontal resolution
        {6, 0, 144, 144, 16, 16},  {10, 0, 144, 144, 20, 20}, {6, 0, 168, 168, 23, 23},
        {10, 0, 168, 168, 20, 20}, {6, 1, 192, 192, 20, 20},  {10, 0, 192, 192, 26, 26},
        {10, 0, 288, 288, 40, 40}, {10, 0, 300, 300, 41, 41},
    };
    for (const auto& c : cases) {
        platform::ScopedOsRecord os(Windows(c.major, c.minor));
        const GlyphSize size = CheckBoxGlyphSize(c.dpiX, c.dpiY);
        EXPECT_EQ(size.cx, c.cx) << c.major << " " << c.dpiX << "x" << c.dpiY;
        EXPECT_EQ(size.cy, c.cy) << c.major << " " << c.dpiX << "x" << c.dpiY;
    }
}

TEST_F(DialogHelpers, WeeksByTheFirstWeekday)
{
    struct Case {
        int firstWeekday;
        int y, m, d;
        int startY, startM, startD;
    };
    const Case cases[] = {
        {0, 2024, 3, 10, 2024, 3, 4},   // a Sunday goes back to the Monday before
        {6, 2024, 3, 10, 2024, 3, 10},  // with Sunday first it stays
        {0, 2024, 3, 11, 2024, 3, 11},  // a Monday with Monday first
        {6, 2024, 3, 16, 2024, 3, 10},  // a Saturday with Sunday first
    };
    for (const auto& c : cases) {
        SetFirstWeekday(c.firstWeekday);
        const COleDateTime start = StartOfWeek(COleDateTime(c.y, c.m, c.d, 15, 30, 0));
        EXPECT_EQ(start.GetStatus(), COleDateTime::valid);
        EXPECT_EQ(start.GetYear(), c.startY);
        EXPECT_EQ(start.GetMonth(), c.startM);
        EXPECT_EQ(start.GetDay(), c.startD) << c.firstWeekday << " " << c.d;
    }
    SetFirstWeekday(0);
    EXPECT_EQ(CountMonthWeeks(COleDateTime(2021, 2, 14, 0, 0, 0)), 4);  // Monday 1st to Sunday 28th
    EXPECT_EQ(CountMonthWeeks(COleDateTime(2021, 3, 1, 0, 0, 0)), 5);
    EXPECT_EQ(CountMonthWeeks(COleDateTime(2021, 5, 31, 0, 0, 0)), 6);  // Saturday 1st to Monday 31st
    SetFirstWeekday(6);
    EXPECT_EQ(CountMonthWeeks(COleDateTime(2021, 2, 14, 0, 0, 0)), 5);
    SetFirstWeekday(0);
}

TEST_F(DialogHelpers, ToolTipIsTheSecondLineOfTheControlsString)
{
    EXPECT_EQ(GetControlToolTipText(12), u"Please send a copy of this information to %s");
    EXPECT_EQ(GetControlToolTipText(15), u"");  // one line only
    EXPECT_EQ(GetControlToolTipText(99999), u"");
}

TEST_F(DialogHelpers, ClipboardDataText)
{
    QMimeData unicode;
    unicode.setData(QStringLiteral("text/plain;charset=utf-8"), QByteArray("Z\xC3\xBCrich"));
    EXPECT_EQ(GetClipboardDataText(&unicode), u"Z\u00FCrich");
    QMimeData ansi;
    ansi.setData(QStringLiteral("text/plain"), QByteArray("Z\xFCrich \x80"));
    EXPECT_EQ(GetClipboardDataText(&ansi), u"Z\u00FCrich \u20AC");
    QMimeData none;
    none.setData(QStringLiteral("image/png"), QByteArray("x"));
    EXPECT_EQ(GetClipboardDataText(&none), u"");
}

class Refusing : public CDialogSpecial {
public:
    Refusing() : CDialogSpecial(100, nullptr) {}

protected:
    bool OnInitDialog() override { return false; }
};

TEST_F(DialogHelpers, SpecialDialogThatCannotRunIsReported)
{
    Refusing dialog;
    EXPECT_EQ(dialog.RunModalSpecial(), -1);
    ASSERT_EQ(script_.boxes.size(), 1u);
    EXPECT_EQ(script_.boxes[0].style, MB_TOPMOST | MB_ICONSTOP);
    EXPECT_EQ(script_.boxes[0].text, u"Not enough memory resources are available to complete this operation. ");
}

TEST_F(DialogHelpers, SpecialDialogKeepsItsResultAndModelessOnesDeleteThemselves)
{
    {
        CDialogSpecial modal(100, nullptr, 2000);
        modal.setWindowTitle(QStringLiteral("Special"));
        script_.onDialogShown = [](QWidget& shown) {
            EXPECT_EQ(CDialogSpecial::GetRunning(), &shown);
            QMetaObject::invokeMethod(&shown, "accept");
        };
        EXPECT_EQ(modal.RunModalSpecial(), IDOK);
        EXPECT_EQ(modal.GetResultFlag(), 1);
        EXPECT_EQ(CDialogSpecial::GetRunning(), nullptr);
        EXPECT_FALSE(modal.windowIcon().isNull());
    }
    QPointer<CDialogSpecial> modeless = new CDialogSpecial(100, nullptr);
    script_.onDialogShown = [](QWidget& shown) { QMetaObject::invokeMethod(&shown, "reject"); };
    ASSERT_TRUE(modeless->CreateModelessSpecial());
    for (int i = 0; i < 20 && modeless; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_TRUE(modeless.isNull());
}

TEST_F(DialogHelpers, CenteringKeepsTheDialogOnTheScreen)
{
    CDialogSpecial dialog(100, nullptr);
    dialog.resize(300, 200);
    dialog.move(5000, 5000);
    dialog.CenterOnMonitor(nullptr);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(area.contains(dialog.frameGeometry().center()));
}

}  // namespace
