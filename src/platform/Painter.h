#pragma once

// A drawing surface (in place of a device context) for code that draws
// without knowing the UI: the item types draw their icons through it. The
// dialog kit implements it over Qt; tests implement it over a pixel buffer.

#include "platform/ImageList.h"
#include "platform/WinTypes.h"

namespace platform {

class Painter {
public:
    virtual ~Painter() = default;
    // Fills the rectangle with the colour (0x00BBGGRR).
    virtual void FillRect(int x, int y, int width, int height, COLORREF color) = 0;
    // Draws the icon into the rectangle, stretched to it, over what is there:
    // transparent pixels leave the surface as it was.
    virtual void DrawIcon(const IconImage& icon, int x, int y, int width, int height) = 0;
};

}  // namespace platform
