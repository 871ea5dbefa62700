#pragma once

// Icons and image lists in place of HICON and the common-controls image list.
// An icon is a buffer of straight (not premultiplied) RGBA pixels, top row
// first; it becomes a drawable image only in the UI. An image list keeps icons
// of one size and reads and writes the common-controls image-list stream:
//
//   header (28 bytes, little-endian): magic "IL" (0x4C49), version 0x0101,
//   image count, capacity, growth, width, height (16 bits each), background
//   colour (32 bits), creation flags (16 bits, at offset 18), four overlay
//   indexes (16 bits each); then the colour bitmap and, with ILC_MASK, the mask
//   bitmap, each as a whole BMP file (file header, BITMAPINFOHEADER, palette,
//   bottom-up rows padded to 4 bytes). The images lie in a grid of cells of the
//   list's size, row by row; the writer uses 4 columns and a 32-bit colour
//   bitmap, the reader takes the columns from the bitmap's width and accepts
//   1, 4, 8, 16, 24 and 32 bits per pixel. A set mask bit marks a transparent pixel.

#include "platform/WinTypes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

struct IconImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;  // width * height * 4 bytes: R, G, B, A

    IconImage() = default;
    IconImage(int w, int h) : width(w), height(h), rgba(static_cast<size_t>(w) * h * 4, 0) {}
    bool IsNull() const { return width <= 0 || height <= 0 || rgba.size() != static_cast<size_t>(width) * height * 4; }
    uint8_t* At(int x, int y) { return rgba.data() + (static_cast<size_t>(y) * width + x) * 4; }
    const uint8_t* At(int x, int y) const { return rgba.data() + (static_cast<size_t>(y) * width + x) * 4; }
    bool operator==(const IconImage& o) const = default;
};

// Creation flags of the common-controls image list.
inline constexpr uint32_t ILC_MASK = 0x0001;
inline constexpr uint32_t ILC_COLOR = 0x0000;
inline constexpr uint32_t ILC_COLOR4 = 0x0004;
inline constexpr uint32_t ILC_COLOR8 = 0x0008;
inline constexpr uint32_t ILC_COLOR16 = 0x0010;
inline constexpr uint32_t ILC_COLOR24 = 0x0018;
inline constexpr uint32_t ILC_COLOR32 = 0x0020;
inline constexpr uint32_t ILC_COLORDDB = 0x00FE;

inline constexpr uint16_t kImageListMagic = 0x4C49;
inline constexpr uint16_t kImageListVersion = 0x0101;
inline constexpr size_t kImageListHeaderSize = 28;
inline constexpr size_t kImageListFlagsOffset = 18;

class ImageList {
public:
    ImageList() = default;

    // A list exists only after Create or a successful Read, as a list handle would.
    bool Create(int cx, int cy, uint32_t flags, int initial, int grow);
    void Destroy();
    bool IsCreated() const { return created_; }

    int GetImageCount() const { return static_cast<int>(images_.size()); }
    int Width() const { return cx_; }
    int Height() const { return cy_; }
    uint32_t Flags() const { return flags_; }
    // Bits per pixel of the colour bitmap the images came from (the flags' depth for a created list).
    int BitsPerPixel() const { return bitsPerPixel_; }

    // Appends the icon (stretched to the list's size when it differs); its index, or -1.
    int Add(const IconImage& icon);
    bool Replace(int index, const IconImage& icon);
    bool Remove(int index);
    // Takes the image at from out and puts it at to, the images between shifting by one.
    bool Move(int from, int to);
    // The image at index, or a null icon outside the list.
    IconImage GetIcon(int index) const;

    // Reads one stream at data; consumed receives its length. False for a stream
    // that is not one, is cut short or names sizes it does not hold; the list is then unchanged.
    bool Read(const uint8_t* data, size_t size, size_t& consumed);
    // Appends the stream; false for a list that was not created.
    bool Write(std::vector<uint8_t>& out) const;

private:
    bool created_ = false;
    int cx_ = 0;
    int cy_ = 0;
    uint32_t flags_ = 0;
    int grow_ = 0;
    int bitsPerPixel_ = 0;
    uint32_t background_ = 0xFFFFFFFFu;  // CLR_NONE
    int16_t overlays_[4] = {-1, -1, -1, -1};
    std::vector<IconImage> images_;
};

// The icon stretched to the size by nearest neighbour (a plain size fit, not the icon helpers' scaling).
IconImage StretchNearest(const IconImage& icon, int width, int height);

}  // namespace platform
