#include "interface/ui/AboutDialog.h"

#include "framework/ProductConstants.h"
#include "framework/SupportUtilities.h"
#include "framework/WindowsHelpers.h"
#include "interface/InterfaceUi.h"
#include "interface/ui/DialogHelpersUi.h"
#include "interface/ui/Resources.h"
#include "platform/Format.h"
#include "platform/ui/KitWindows.h"
#include "platform/ui/MessageBox.h"
#include "support/SupportCheckUpdates.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kAboutIconSize = 48;

std::u16string VersionLabel() { return std::u16string(u"Version ") + GetProductString(PS_VERSION_SHORT); }

}  // namespace

int AboutTitleFontHeight(int lfHeight, int dpiY)
{
    const int pointSize = MulDiv(lfHeight, 72, dpiY);
    return -MulDiv(2 - pointSize, dpiY, 72);
}

CAboutDialog::CAboutDialog(HWND parent) : Dialog(parent, u"About ")
{
    setObjectName(QStringLiteral("AboutDialog"));
    using namespace platform::ui;
    // The header: the program's name and version beside its icon, on the window colour.
    auto* header = Add(IDC_ABOUT_HEADER, new QWidget());
    header->setBackgroundRole(QPalette::Base);
    header->setAutoFillBackground(true);
    auto* icon = Add(IDC_ABOUT_ICON, new IconStatic(LoadIconResource(IDI_PROGRAM, kAboutIconSize)));
    connect(icon, &IconStatic::DoubleClicked, this, &CAboutDialog::OnIconDblClk);
    auto* product = Add(IDC_ABOUT_PRODUCT, MakeStatic(u""));
    auto* version = Add(IDC_ABOUT_VERSION, MakeStatic(VersionLabel()));
    for (QLabel* label : {product, version})
        label->setForegroundRole(QPalette::Text);
    auto* names = new QVBoxLayout();
    names->setSpacing(2);
    names->addStretch(1);
    names->addWidget(product);
    names->addWidget(version);
    names->addStretch(1);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(16, 14, 24, 14);
    headerLayout->setSpacing(14);
    headerLayout->addWidget(icon, 0, Qt::AlignTop);
    headerLayout->addLayout(names, 1);

    auto* legal = Add(IDC_ABOUT_LEGAL, MakeStatic(u"", true));
    auto* updates = AddButton(IDC_ABOUT_UPDATES, MakeButton(u"Check For &Updates"));
    auto* ok = AddButton(IDOK, MakeButton(u"OK", true));
    auto* buttons = new QHBoxLayout();
    buttons->addWidget(updates);
    buttons->addStretch(1);
    buttons->addWidget(ok);
    auto* body = new QVBoxLayout();
    body->setContentsMargins(16, 12, 16, 12);
    body->setSpacing(12);
    body->addWidget(legal);
    body->addLayout(buttons);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(header);
    // The separators run the whole width of the dialog.
    layout->addWidget(Add(IDC_ABOUT_LINE1, MakeEtchedLine()));
    layout->addLayout(body);
    layout->addWidget(Add(IDC_ABOUT_LINE2, MakeEtchedLine()));
    layout->addSpacing(4);
    setFixedWidth(420);
}

CAboutDialog::~CAboutDialog() = default;

bool CAboutDialog::OnInitDialog()
{
    ApplyRtlLayout(this);
    QLabel* product = ItemAs<QLabel>(IDC_ABOUT_PRODUCT);
    const int dpiY = logicalDpiY() > 0 ? logicalDpiY() : 96;
    QFont base = product->font();
    const int lfHeight =
        base.pixelSize() > 0 ? -base.pixelSize() : -MulDiv(static_cast<int>(base.pointSizeF() + 0.5), dpiY, 72);
    QFont versionFont = base;
    versionFont.setPixelSize(-AboutTitleFontHeight(lfHeight, dpiY));
    versionFont.setBold(true);
    Item(IDC_ABOUT_VERSION)->setFont(versionFont);
    QFont productFont = versionFont;
    productFont.setFamily(QString::fromUtf16(
        GetProductString(IsWindowsVersionAtLeast(WINDOWS_VERSION_VISTA) ? PS_FONT_SEGOE : PS_FONT_TAHOMA)));
    product->setFont(productFont);
    SetCaption(GetCaption() + GetProductString(PS_PRODUCT_NAME));
    SetItemText(IDC_ABOUT_PRODUCT, GetProductString(PS_PRODUCT_NAME_TM));
    SetItemText(IDC_ABOUT_LEGAL, LoadResourceString(IDS_LEGAL_WARNING));
    ShowItem(IDC_ABOUT_UPDATES, !hideUpdateButton_);
    EnableItem(IDC_ABOUT_UPDATES, !hideUpdateButton_);
    QPixmap large, small;
    LoadDialogIcons(IDI_PROGRAM, large, small);
    SetDialogIcons(this, large, small);
    return true;
}

void CAboutDialog::OnIconDblClk()
{
    int beta = 0;
    const DWORD version = GetModuleVersion(nullptr, &beta);
    SetItemText(IDC_ABOUT_VERSION,
                VersionLabel() + u"  File version " + FormatPackedVersion(version) + (beta ? u" beta" : u""));
}

void CAboutDialog::OnCheckForUpdates() { CheckForUpdatesReal(Handle()); }

void CAboutDialog::OnCommand(int id)
{
    if (id == IDC_ABOUT_UPDATES)
        OnCheckForUpdates();
}

int RunAboutDialog(HWND owner)
{
    if (!platform::ui::EnsureApplication())
        return -1;
    CAboutDialog dialog(owner);
    return dialog.RunModal();
}

// The meta-object code stays with its class, so that a program links only what it uses.
#include "moc_AboutDialog.cpp"
