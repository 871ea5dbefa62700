#pragma once

// The interface library's pictures, drawn at the size asked for so that they
// stay sharp at any resolution.

#include <QPixmap>

// The program icon.
inline constexpr int IDI_PROGRAM = 2000;

// The icon of a resource id at an edge length in device-independent pixels;
// a null pixmap for an id the library does not have.
QPixmap LoadIconResource(int id, int size);
