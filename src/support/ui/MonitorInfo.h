#pragma once

// One log line about a monitor: whether it is the primary one, then its
// position and size as " (left,top)(widthxheight)".

class QScreen;

void LogMonitorInfo(QScreen* monitor);
