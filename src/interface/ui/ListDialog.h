#pragma once

// The frame of the dialogs that offer one list: the list under its prompt,
// OK and Cancel below it (the Google list pickers, the Item Types dialog).

#include "platform/ui/Dialog.h"

#include <string>

class CListDialog : public platform::ui::Dialog {
    Q_OBJECT
protected:
    using Dialog::Dialog;

    // Registers the list under id, lays it out under the prompt, and gives
    // the dialog its first size.
    template <class List>
    List* AddList(int id, List* list, const std::u16string& prompt, int width, int height)
    {
        LayOutList(Add(id, list), prompt, width, height);
        return list;
    }

private:
    void LayOutList(QWidget* list, const std::u16string& prompt, int width, int height);
};
