// The interface library's version record.
#include "platform/VersionRecord.h"

QMTR_DEFINE_VERSION_RECORD("Brightfen for Google interface", "release");
