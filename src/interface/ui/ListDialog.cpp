#include "interface/ui/ListDialog.h"

#include "platform/ui/KitWindows.h"
#include "platform/ui/MessageBox.h"

#include <QLabel>
#include <QVBoxLayout>

void CListDialog::LayOutList(QWidget* list, const std::u16string& prompt, int width, int height)
{
    using namespace platform::ui;
    QLabel* label = MakeStatic(prompt);
    label->setBuddy(list);
    auto* ok = AddButton(IDOK, MakeButton(u"OK", true));
    auto* cancel = AddButton(IDCANCEL, MakeButton(u"Cancel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(11, 11, 11, 11);
    layout->addWidget(label);
    layout->addWidget(list, 1);
    layout->addLayout(MakeButtonRow({ok, cancel}));
    resize(width, height);
}

// The meta-object code stays with its class, so that a program links only what it uses.
#include "moc_ListDialog.cpp"
