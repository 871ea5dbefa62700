#include "interface/OptionsGlobals.h"

int g_nSyncDirection = -1;
int g_bCalendarChosen = 0;
int g_bTaskListChosen = 0;
int g_bFirstShow = 1;

void ResetOptionsGlobals()
{
    g_nSyncDirection = -1;
    g_bCalendarChosen = 0;
    g_bTaskListChosen = 0;
}
