#pragma once

// Icon rescaling for the item types' icon lists, on RGBA buffers: enlarging by
// two or more keeps hard pixels (nearest neighbour); any smaller change is
// resampled bicubically (area-averaged when shrinking) and then sharpened.

#include "platform/ImageList.h"

inline constexpr int kInterpolationNearest = 1;
inline constexpr int kInterpolationBicubic = 4;

// The interpolation for a change of width: the whole-number ratio wanted / current.
int SelectIconInterpolation(int currentWidth, int wantedWidth);

// Resampled to the size with the interpolation; edges repeat outward. A null icon gives a null icon.
platform::IconImage ResampleIcon(const platform::IconImage& icon, int width, int height, int interpolation);

// Sharpens the colour channels in place: each moves away from its Gaussian blur
// (radius in pixels) by amount when the difference reaches threshold.
void UnsharpMaskIcon(platform::IconImage& icon, float radius, float amount, int threshold);

// A new icon of the wanted size; the same size gives a copy; a null icon gives a null icon.
platform::IconImage ScaleIcon(const platform::IconImage* icon, int width, int height, int wantedWidth,
                              int wantedHeight);

// Recreates the list at the wanted size with the flags, every icon rescaled as
// ScaleIcon does. False when an icon could not be converted: the list then holds
// those converted before it.
bool ResizeImageListIcons(platform::ImageList& list, int width, int height, int wantedWidth, int wantedHeight,
                          uint32_t flags);
