/*
 * Builds the task-list settings page out of the shared range page: the constructor hands it the
 * page's texts and its three setting keys, then adds two day rows, one for the past window and one
 * for the future window, each bound to its own setting. Whether a list is chosen comes from a
 * global flag.
 */
#include "interface/ui/OptionsTaskPage.h"

#include "framework/SettingsKeys.h"
#include "interface/OptionsGlobals.h"

COptionsTaskPage::COptionsTaskPage()
    : COptionsRangePage(Texts{u"Task List",
                              u"Task List Synchronization",
                              {u"Synchronize &all tasks", u"Synchronize only incomplete &tasks", u"Synchronize &only",
                               u"&Don't synchronize"},
                              u"Delete items from Google if they don't meet the conditions above",
                              u"&Resynchronize all tasks"},
                        Keys{&settings::MT, &settings::DOT, &settings::SAT, false})
{
    setObjectName(QStringLiteral("OptionsTaskPage"));
    AddDayRow(kModeDays, IDC_TASK_PAST, IDC_LABEL_PRIOR, u"past &days of active tasks", settings::TPast);
    AddDayRow(kModeDays, IDC_TASK_FUTURE, IDC_LABEL_AFTER, u"&future days of active tasks", settings::TFuture);
}

// Any nonzero value of the flag counts as chosen.
bool COptionsTaskPage::IsListChosen() const { return g_bTaskListChosen != 0; }

std::u16string COptionsTaskPage::NotChosenText() const { return u"Please select a Google task list"; }

// The meta-object code stays with its class, so that a program links only what it uses.
#include "moc_OptionsTaskPage.cpp"
