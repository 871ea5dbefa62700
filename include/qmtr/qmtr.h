#pragma once

// The exports of the two libraries, as a host includes them.
// Natural pointer-width types; every export is extern "C".

#include <stdint.h>

#if defined(__GNUC__)
#define QMTR_EXPORT __attribute__((visibility("default")))
#else
#define QMTR_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif
