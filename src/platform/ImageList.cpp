/*
 * Holds a list of icons that all share one cell size. It reads and writes the stored image-list
 * form: a header, a colour BMP with the cells laid out in a grid, and, when ILC_MASK is in the
 * flags, a 1-bit mask BMP. Read takes the colour bitmap apart into IconImage cells, whose bytes it
 * stores as R, G, B, A. Write lays them back out four per row as a 32-bit BMP, with a matching
 * mask when the flags ask for one. Add and Replace scale each icon to the list's size with
 * StretchNearest.
 */
#include "platform/ImageList.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

constexpr int kColumns = 4;
constexpr int kMaxSide = 256;  // icons larger than this are not icons
constexpr uint32_t kMaxImages = 0xFFFF;
constexpr size_t kFileHeaderSize = 14;
constexpr size_t kInfoHeaderSize = 40;

// Bit 0 is masked off, so flags with the mask bit still give their depth. ILC_COLOR, ILC_COLOR32,
// ILC_COLORDDB and unknown values all give 32.
int DepthOfFlags(uint32_t flags)
{
    switch (flags & 0xFE) {
    case ILC_COLOR4: return 4;
    case ILC_COLOR8: return 8;
    case ILC_COLOR16: return 16;
    case ILC_COLOR24: return 24;
    default: return 32;
    }
}

// The colour depths that the common controls accept in a stored list's flags.
bool IsKnownDepth(uint32_t flags)
{
    switch (flags & 0xFE) {
    case ILC_COLOR:
    case ILC_COLOR4:
    case ILC_COLOR8:
    case ILC_COLOR16:
    case ILC_COLOR24:
    case ILC_COLOR32:
    case ILC_COLORDDB: return true;
    default: return false;
    }
}

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
void Put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// Rows are padded to a multiple of four bytes. Width 5 at 24 bits is 120 bits, (120 + 31) / 32 = 4
// words, 16 bytes; width 20 at 1 bit gives 4 bytes.
size_t RowBytes(int width, int bits) { return ((static_cast<size_t>(width) * bits + 31) / 32) * 4; }

// A decoded BMP: pixels as B, G, R, A (A only meaningful at 32 bits), top row first.
struct Bitmap {
    int width = 0;
    int height = 0;
    int bits = 0;
    std::vector<uint8_t> bgra;
    const uint8_t* At(int x, int y) const { return bgra.data() + (static_cast<size_t>(y) * width + x) * 4; }
};

bool ReadBitmap(const uint8_t* data, size_t size, size_t& consumed, Bitmap& bmp)
{
    if (size < kFileHeaderSize + kInfoHeaderSize || data[0] != 'B' || data[1] != 'M')
        return false;
    const uint32_t offBits = Get32(data + 10);
    const uint8_t* info = data + kFileHeaderSize;
    const uint32_t infoSize = Get32(info);
    const auto width = static_cast<int32_t>(Get32(info + 4));
    const auto rawHeight = static_cast<int32_t>(Get32(info + 8));
    const uint16_t planes = Get16(info + 12);
    const uint16_t bits = Get16(info + 14);
    const uint32_t compression = Get32(info + 16);
    // The 32-bit fields read here sit at fixed offsets of the 40-byte info header, which the size
    // check above guarantees is present.
    uint32_t colorsUsed = Get32(info + 32);
    if (infoSize < kInfoHeaderSize || planes != 1 || compression != 0)
        return false;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return false;
    const bool topDown = rawHeight < 0;
    const int64_t height = topDown ? -static_cast<int64_t>(rawHeight) : rawHeight;
    if (width < 0 || width > kMaxSide * 0x10000 || height > kMaxSide * static_cast<int64_t>(kMaxImages))
        return false;
    if (bits <= 8) {
        // For paletted bitmaps, a colour count of 0 or one larger than the bit depth allows means
        // a full palette, for example 256 at 8 bits.
        if (colorsUsed == 0 || colorsUsed > (1u << bits))
            colorsUsed = 1u << bits;
    } else {
        colorsUsed = 0;
    }
    const size_t paletteAt = kFileHeaderSize + infoSize;
    if (infoSize > size || paletteAt + static_cast<size_t>(colorsUsed) * 4 > size || offBits > size ||
        offBits < paletteAt + static_cast<size_t>(colorsUsed) * 4)
        return false;
    const size_t rowBytes = RowBytes(width, bits);
    // The rows must be there before anything is sized by them.
    if (height != 0 && rowBytes > (size - offBits) / static_cast<size_t>(height))
        return false;
    const size_t imageBytes = rowBytes * static_cast<size_t>(height);

    bmp.width = width;
    bmp.height = static_cast<int>(height);
    bmp.bits = bits;
    bmp.bgra.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
    const uint8_t* palette = data + paletteAt;
    for (int y = 0; y < bmp.height; ++y) {
        // Bottom-up files store the last row first, so the source row is mirrored to keep bgra top
        // row first.
        const uint8_t* row = data + offBits + rowBytes * static_cast<size_t>(topDown ? y : bmp.height - 1 - y);
        for (int x = 0; x < width; ++x) {
            uint8_t* px = bmp.bgra.data() + (static_cast<size_t>(y) * width + x) * 4;
            if (bits <= 8) {
                const int perByte = 8 / bits;
                // Pixels sit from the high bits down. At 4 bits, x = 2 gives shift 4, the high
                // nibble of byte 1, and x = 3 gives shift 0, its low nibble.
                const int shift = 8 - bits * (x % perByte + 1);
                const uint32_t index = (row[x / perByte] >> shift) & ((1u << bits) - 1);
                // An index beyond the palette leaves the pixel black.
                if (index < colorsUsed)
                    std::memcpy(px, palette + index * 4, 3);
                px[3] = 0;
            } else if (bits == 16) {
                const uint16_t v = Get16(row + x * 2);  // 5-5-5
                // A 5-bit channel is scaled to 0..255 with rounding: 31 gives (31 * 255 + 15) / 31
                // = 255, and 16 gives 132.
                px[0] = static_cast<uint8_t>(((v & 0x1F) * 255 + 15) / 31);
                px[1] = static_cast<uint8_t>((((v >> 5) & 0x1F) * 255 + 15) / 31);
                px[2] = static_cast<uint8_t>((((v >> 10) & 0x1F) * 255 + 15) / 31);
                px[3] = 0;
            } else if (bits == 24) {
                std::memcpy(px, row + x * 3, 3);
                px[3] = 0;
            } else {
                std::memcpy(px, row + x * 4, 4);
            }
        }
    }
    // The pixel rows end here, so the caller can read a following bitmap from consumed onward.
    consumed = offBits + imageBytes;
    return true;
}

void WriteBitmapHeaders(std::vector<uint8_t>& out, int width, int height, int bits, uint32_t paletteEntries,
                        size_t imageBytes)
{
    const size_t offBits = kFileHeaderSize + kInfoHeaderSize + paletteEntries * 4;
    out.push_back('B');
    out.push_back('M');
    Put32(out, static_cast<uint32_t>(offBits + imageBytes));
    Put32(out, 0);
    Put32(out, static_cast<uint32_t>(offBits));
    Put32(out, kInfoHeaderSize);
    Put32(out, static_cast<uint32_t>(width));
    // The height is written positive, which marks the rows as stored bottom-up; callers emit them
    // in that order.
    Put32(out, static_cast<uint32_t>(height));
    Put16(out, 1);
    Put16(out, static_cast<uint32_t>(bits));
    Put32(out, 0);  // BI_RGB
    Put32(out, static_cast<uint32_t>(imageBytes));
    Put32(out, 0);
    Put32(out, 0);
    // paletteEntries is written as the colour count, so a reader finds the palette right after the
    // info header.
    Put32(out, paletteEntries);
    Put32(out, 0);
}

}  // namespace

IconImage StretchNearest(const IconImage& icon, int width, int height)
{
    if (icon.IsNull() || width <= 0 || height <= 0)
        return {};
    if (icon.width == width && icon.height == height)
        return icon;
    IconImage out(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            std::memcpy(out.At(x, y), icon.At(x * icon.width / width, y * icon.height / height), 4);
    return out;
}

bool ImageList::Create(int cx, int cy, uint32_t flags, int initial, int grow)
{
    // The 256-pixel limit also keeps cx and cy within the 16-bit header fields that Write stores
    // them in.
    if (cx <= 0 || cy <= 0 || cx > kMaxSide || cy > kMaxSide || initial < 0 || grow < 0)
        return false;
    Destroy();
    created_ = true;
    cx_ = cx;
    cy_ = cy;
    // The flags are kept to 16 bits because Write stores them in a 16-bit field. initial only
    // reserves space; grow is kept for the header.
    flags_ = flags & 0xFFFF;
    grow_ = grow;
    bitsPerPixel_ = DepthOfFlags(flags);
    images_.reserve(static_cast<size_t>(initial));
    return true;
}

// Resets every field to its default, so the list reads as not created until Create or Read runs
// again.
void ImageList::Destroy() { *this = ImageList(); }

int ImageList::Add(const IconImage& icon)
{
    // The cap keeps the count within its 16-bit header field. Each icon is scaled to the cell size
    // before it is stored.
    if (!created_ || icon.IsNull() || images_.size() >= kMaxImages)
        return -1;
    images_.push_back(StretchNearest(icon, cx_, cy_));
    return static_cast<int>(images_.size()) - 1;
}

bool ImageList::Replace(int index, const IconImage& icon)
{
    if (!created_ || index < 0 || index >= GetImageCount() || icon.IsNull())
        return false;
    images_[static_cast<size_t>(index)] = StretchNearest(icon, cx_, cy_);
    return true;
}

bool ImageList::Remove(int index)
{
    if (!created_ || index < 0 || index >= GetImageCount())
        return false;
    images_.erase(images_.begin() + index);
    return true;
}

bool ImageList::Move(int from, int to)
{
    if (!created_ || from < 0 || to < 0 || from >= GetImageCount() || to >= GetImageCount())
        return false;
    // Rotation shifts the images in between by one. Moving 1 to 3 in [a, b, c, d] gives [a, c, d,
    // b]; moving 3 to 1 gives [a, d, b, c].
    if (from < to)
        std::rotate(images_.begin() + from, images_.begin() + from + 1, images_.begin() + to + 1);
    else if (from > to)
        std::rotate(images_.begin() + to, images_.begin() + from, images_.begin() + from + 1);
    return true;
}

IconImage ImageList::GetIcon(int index) const
{
    if (!created_ || index < 0 || index >= GetImageCount())
        return {};
    return images_[static_cast<size_t>(index)];
}

bool ImageList::Read(const uint8_t* data, size_t size, size_t& consumed)
{
    consumed = 0;
    if (data == nullptr || size < kImageListHeaderSize)
        return false;
    if (Get16(data) != kImageListMagic || Get16(data + 2) != kImageListVersion)
        return false;
    const int count = Get16(data + 4);
    const int capacity = Get16(data + 6);
    const int grow = Get16(data + 8);
    const int cx = Get16(data + 10);
    const int cy = Get16(data + 12);
    const uint32_t background = Get32(data + 14);
    const uint32_t flags = Get16(data + kImageListFlagsOffset);
    // count may not exceed capacity; beyond that, capacity and grow are only copied.
    if (!IsKnownDepth(flags) || cx <= 0 || cy <= 0 || cx > kMaxSide || cy > kMaxSide || count > capacity)
        return false;

    size_t at = kImageListHeaderSize;
    Bitmap color;
    size_t used = 0;
    if (!ReadBitmap(data + at, size - at, used, color))
        return false;
    at += used;
    Bitmap mask;
    const bool hasMask = (flags & ILC_MASK) != 0;
    if (hasMask) {
        if (!ReadBitmap(data + at, size - at, used, mask))
            return false;
        at += used;
    }
    // Cells run left to right, then top to bottom. With cx 16 and a 64-pixel-wide bitmap there are
    // 4 columns, so image 5 sits at left 16, top 16.
    const int columns = color.width / cx;
    const int rows = color.height / cy;
    if (count > 0 && (columns <= 0 || static_cast<int64_t>(columns) * rows < count))
        return false;
    if (hasMask && count > 0 && (mask.width < columns * cx || mask.height < rows * cy))
        return false;

    std::vector<IconImage> images;
    images.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const int left = (i % columns) * cx;
        const int top = (i / columns) * cy;
        IconImage icon(cx, cy);
        bool anyAlpha = false;
        // A 32-bit cell with any nonzero alpha uses its own alpha for every pixel. Otherwise a
        // nonblack mask pixel marks the pixel transparent, and with no mask every pixel is opaque.
        if (color.bits == 32)
            for (int y = 0; y < cy && !anyAlpha; ++y)
                for (int x = 0; x < cx && !anyAlpha; ++x)
                    anyAlpha = color.At(left + x, top + y)[3] != 0;
        for (int y = 0; y < cy; ++y) {
            for (int x = 0; x < cx; ++x) {
                const uint8_t* c = color.At(left + x, top + y);
                uint8_t* p = icon.At(x, y);
                p[0] = c[2];
                p[1] = c[1];
                p[2] = c[0];
                if (anyAlpha)
                    p[3] = c[3];
                else if (hasMask)
                    p[3] = (mask.At(left + x, top + y)[0] | mask.At(left + x, top + y)[1] |
                            mask.At(left + x, top + y)[2]) != 0
                               ? 0
                               : 255;
                else
                    p[3] = 255;
                // Transparent pixels get their colour cleared as well, so equal images compare and
                // write the same.
                if (p[3] == 0)
                    p[0] = p[1] = p[2] = 0;
            }
        }
        images.push_back(std::move(icon));
    }

    // The list's state changes only after every cell has been decoded, so a failed Read leaves the
    // list as it was, with consumed 0.
    created_ = true;
    cx_ = cx;
    cy_ = cy;
    flags_ = flags;
    grow_ = grow;
    bitsPerPixel_ = color.bits;
    background_ = background;
    for (int i = 0; i < 4; ++i)
        overlays_[i] = static_cast<int16_t>(Get16(data + 20 + i * 2));
    images_ = std::move(images);
    consumed = at;
    return true;
}

bool ImageList::Write(std::vector<uint8_t>& out) const
{
    if (!created_)
        return false;
    const int count = GetImageCount();
    // Room for one more image, as a list always has: the bitmaps never have zero rows.
    const int capacity = count + 1;
    // Seven images give capacity 8 and 2 rows; an empty list still gets 1 row.
    const int rows = (capacity + kColumns - 1) / kColumns;
    const int width = cx_ * kColumns;
    const int height = cy_ * rows;

    Put16(out, kImageListMagic);
    Put16(out, kImageListVersion);
    Put16(out, static_cast<uint32_t>(count));
    Put16(out, static_cast<uint32_t>(capacity));
    Put16(out, static_cast<uint32_t>(grow_));
    Put16(out, static_cast<uint32_t>(cx_));
    Put16(out, static_cast<uint32_t>(cy_));
    Put32(out, background_);
    Put16(out, flags_);
    for (int16_t overlay : overlays_)
        Put16(out, static_cast<uint16_t>(overlay));

    auto cellOf = [&](int x, int y) -> const uint8_t* {
        // Maps a pixel of the grid to its image. Cells past the last image give null and are
        // written as empty.
        const int index = (y / cy_) * kColumns + x / cx_;
        if (index >= count)
            return nullptr;
        return images_[static_cast<size_t>(index)].At(x % cx_, y % cy_);
    };

    const size_t colorRow = RowBytes(width, 32);
    WriteBitmapHeaders(out, width, height, 32, 0, colorRow * static_cast<size_t>(height));
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = cellOf(x, y);
            // Fully transparent pixels are written as all zero bytes. Others go back from the
            // icon's R, G, B, A order to the file's B, G, R, A.
            if (p != nullptr && p[3] != 0) {
                out.push_back(p[2]);
                out.push_back(p[1]);
                out.push_back(p[0]);
                out.push_back(p[3]);
            } else {
                out.insert(out.end(), 4, 0);
            }
        }
    }
    if (flags_ & ILC_MASK) {
        const size_t maskRow = RowBytes(width, 1);
        WriteBitmapHeaders(out, width, height, 1, 2, maskRow * static_cast<size_t>(height));
        // Palette index 0 is black and index 1 is white, so a set bit marks a transparent pixel.
        // Empty cells stay 0 and so read back as opaque.
        Put32(out, 0x00000000);  // black: opaque
        Put32(out, 0x00FFFFFF);  // white: transparent
        for (int y = height - 1; y >= 0; --y) {
            std::vector<uint8_t> row(maskRow, 0);
            for (int x = 0; x < width; ++x) {
                const uint8_t* p = cellOf(x, y);
                if (p != nullptr && p[3] == 0)
                    row[static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
            }
            out.insert(out.end(), row.begin(), row.end());
        }
    }
    return true;
}

}  // namespace platform
