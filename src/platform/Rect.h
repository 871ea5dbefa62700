#pragma once

// MFC's CRect over the Windows RECT: four edges, right and bottom exclusive.

#include "platform/WinTypes.h"

struct RECT {
    LONG left = 0;
    LONG top = 0;
    LONG right = 0;
    LONG bottom = 0;
};

class CRect : public RECT {
public:
    CRect() = default;
    CRect(LONG l, LONG t, LONG r, LONG b) : RECT{l, t, r, b} {}

    LONG Width() const { return right - left; }
    LONG Height() const { return bottom - top; }
    // No area: a width or a height of zero or less.
    bool IsRectEmpty() const { return Width() <= 0 || Height() <= 0; }
    void SetRect(LONG l, LONG t, LONG r, LONG b) { *static_cast<RECT*>(this) = RECT{l, t, r, b}; }
    void SetRectEmpty() { SetRect(0, 0, 0, 0); }
    bool operator==(const CRect& other) const
    {
        return left == other.left && top == other.top && right == other.right && bottom == other.bottom;
    }
};
