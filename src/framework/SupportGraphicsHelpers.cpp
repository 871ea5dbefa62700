/*
 * Rescales RGBA icons and image lists, and sharpens results that come out soft. ConvertIcon picks
 * an interpolation from the width ratio. ResampleIcon then either copies the nearest source
 * pixels, or works on a premultiplied float copy: it takes an area mean when a dimension shrinks
 * and Catmull-Rom bicubic otherwise, and writes back through StorePixel. Bicubic results then go
 * through UnsharpMaskIcon with the fixed constants. ScaleIcon falls back to the original icon on
 * failure, while ResizeImageListIcons rebuilds a whole list and stops at the first failure.
 */
#include "framework/SupportGraphicsHelpers.h"

#include "framework/LogMan.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

using platform::IconImage;

namespace {

// These fixed settings are applied by ConvertIcon after each bicubic resample; a threshold of 0
// lets every colour channel be sharpened.
constexpr float kSharpenRadius = 3.0f;
constexpr float kSharpenAmount = 0.6f;
constexpr int kSharpenThreshold = 0;

// Rounds to the nearest byte. The negated test also sends NaN to 0, and any value of 255 or more
// gives 255.
uint8_t ClampByte(float v)
{
    if (!(v > 0.0f))
        return 0;
    if (v >= 255.0f)
        return 255;
    return static_cast<uint8_t>(std::lround(v));
}

// Premultiplied channels, so that transparent pixels lend no colour to their neighbours.
struct Premultiplied {
    int width = 0;
    int height = 0;
    std::vector<float> px;  // r, g, b, a per pixel
    // Colour is scaled by alpha as a fraction, while alpha itself stays on the 0 to 255 scale. For
    // example, red 200 at alpha 128 stores 200 * 0.502 = 100.4, with alpha 128.
    explicit Premultiplied(const IconImage& icon) : width(icon.width), height(icon.height), px(icon.rgba.size())
    {
        for (size_t i = 0; i < icon.rgba.size(); i += 4) {
            const float a = icon.rgba[i + 3] / 255.0f;
            px[i] = icon.rgba[i] * a;
            px[i + 1] = icon.rgba[i + 1] * a;
            px[i + 2] = icon.rgba[i + 2] * a;
            px[i + 3] = icon.rgba[i + 3];
        }
    }
    const float* At(int x, int y) const
    {
        // Coordinates outside the image clamp to the edge, so the samplers may read past the
        // border; this needs a width and height of at least 1.
        x = std::clamp(x, 0, width - 1);
        y = std::clamp(y, 0, height - 1);
        return px.data() + (static_cast<size_t>(y) * width + x) * 4;
    }
};

void StorePixel(IconImage& out, int x, int y, const float* c)
{
    uint8_t* p = out.At(x, y);
    const uint8_t a = ClampByte(c[3]);
    p[3] = a;
    // Zero alpha would make the division below infinite, so fully transparent pixels are written
    // as zero colour.
    if (a == 0) {
        p[0] = p[1] = p[2] = 0;
        return;
    }
    // Undoes the premultiplication: 100.4 at alpha 128 becomes 100.4 * 255 / 128 = 200. Bicubic
    // overshoot above 255 or below 0 is caught by ClampByte.
    const float unscale = 255.0f / c[3];
    p[0] = ClampByte(c[0] * unscale);
    p[1] = ClampByte(c[1] * unscale);
    p[2] = ClampByte(c[2] * unscale);
}

// Catmull-Rom weights for the four samples around a point at fraction t.
void CubicWeights(float t, float w[4])
{
    // The four weights sum to 1. At t = 0 they are 0, 1, 0, 0, so a sample exactly on a pixel
    // returns that pixel.
    const float t2 = t * t;
    const float t3 = t2 * t;
    w[0] = 0.5f * (-t3 + 2.0f * t2 - t);
    w[1] = 0.5f * (3.0f * t3 - 5.0f * t2 + 2.0f);
    w[2] = 0.5f * (-3.0f * t3 + 4.0f * t2 + t);
    w[3] = 0.5f * (t3 - t2);
}

void SampleBicubic(const Premultiplied& src, float sx, float sy, float out[4])
{
    // Floor rather than truncation keeps negative coordinates on the correct side: -0.25 gives
    // pixel -1 with fraction 0.75.
    const int ix = static_cast<int>(std::floor(sx));
    const int iy = static_cast<int>(std::floor(sy));
    float wx[4];
    float wy[4];
    CubicWeights(sx - ix, wx);
    CubicWeights(sy - iy, wy);
    for (int c = 0; c < 4; ++c)
        out[c] = 0.0f;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            const float* p = src.At(ix - 1 + i, iy - 1 + j);
            const float w = wx[i] * wy[j];
            for (int c = 0; c < 4; ++c)
                out[c] += p[c] * w;
        }
}

// Mean over the source rectangle that one target pixel covers, with partial edge pixels weighted.
void SampleArea(const Premultiplied& src, float x0, float y0, float x1, float y1, float out[4])
{
    for (int c = 0; c < 4; ++c)
        out[c] = 0.0f;
    float total = 0.0f;
    // Walks every source pixel the rectangle touches. With a scale of 2.5, target x = 1 spans 2.5
    // to 5.0, so source 2 gets weight 0.5 and sources 3 and 4 get weight 1.
    for (int y = static_cast<int>(std::floor(y0)); y < static_cast<int>(std::ceil(y1)); ++y) {
        const float hy = std::min(y1, y + 1.0f) - std::max(y0, static_cast<float>(y));
        for (int x = static_cast<int>(std::floor(x0)); x < static_cast<int>(std::ceil(x1)); ++x) {
            const float w = (std::min(x1, x + 1.0f) - std::max(x0, static_cast<float>(x))) * hy;
            if (w <= 0.0f)
                continue;
            const float* p = src.At(x, y);
            for (int c = 0; c < 4; ++c)
                out[c] += p[c] * w;
            total += w;
        }
    }
    // Dividing by the summed weight keeps the result a mean even when the edge pieces are
    // fractional.
    if (total > 0.0f)
        for (int c = 0; c < 4; ++c)
            out[c] /= total;
}

}  // namespace

int SelectIconInterpolation(int currentWidth, int wantedWidth)
{
    // Integer division decides. 16 to 32 gives ratio 2 and nearest neighbour, 16 to 24 gives 1 and
    // bicubic, and any shrink gives 0. Only widths are compared.
    const int ratio = currentWidth > 0 ? wantedWidth / currentWidth : 0;
    return ratio < 2 ? kInterpolationBicubic : kInterpolationNearest;
}

IconImage ResampleIcon(const IconImage& icon, int width, int height, int interpolation)
{
    if (icon.IsNull() || width <= 0 || height <= 0)
        return {};
    IconImage out(width, height);
    if (interpolation == kInterpolationNearest) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // The 64-bit product keeps x * icon.width from overflowing; going from 16 to 32
                // maps x = 5 to 5 * 16 / 32 = 2. Raw RGBA bytes are copied, so no
                // premultiplication is needed.
                const int sx = static_cast<int>(static_cast<int64_t>(x) * icon.width / width);
                const int sy = static_cast<int>(static_cast<int64_t>(y) * icon.height / height);
                std::copy_n(icon.At(sx, sy), 4, out.At(x, y));
            }
        return out;
    }
    const Premultiplied src(icon);
    const float scaleX = static_cast<float>(icon.width) / width;
    const float scaleY = static_cast<float>(icon.height) / height;
    // Area sampling is used if either dimension shrinks, even when the other one grows.
    const bool shrinking = width < icon.width || height < icon.height;
    float c[4];
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (shrinking)
                SampleArea(src, x * scaleX, y * scaleY, (x + 1) * scaleX, (y + 1) * scaleY, c);
            else
                SampleBicubic(src, (x + 0.5f) * scaleX - 0.5f, (y + 0.5f) * scaleY - 0.5f, c);
            StorePixel(out, x, y, c);
        }
    return out;
}

void UnsharpMaskIcon(IconImage& icon, float radius, float amount, int threshold)
{
    if (icon.IsNull() || radius <= 0.0f)
        return;
    // The kernel reaches radius pixels, where the Gaussian has fallen to 1/255.
    const int reach = static_cast<int>(std::ceil(radius));
    // Sigma is chosen so that exp(-radius^2 / 2 sigma^2) equals 1/255 at the outer tap. Radius 3
    // gives a reach of 3 and 7 taps.
    const float sigma = radius / std::sqrt(2.0f * std::log(255.0f));
    std::vector<float> kernel(static_cast<size_t>(2 * reach + 1));
    float sum = 0.0f;
    for (int i = -reach; i <= reach; ++i) {
        kernel[static_cast<size_t>(i + reach)] = std::exp(-(i * i) / (2.0f * sigma * sigma));
        sum += kernel[static_cast<size_t>(i + reach)];
    }
    for (float& k : kernel)
        k /= sum;

    const int w = icon.width;
    const int h = icon.height;
    // The blur is separable: a horizontal pass over the icon fills pass, then a vertical pass over
    // pass fills blur. Both work on unpremultiplied colour, and alpha is never touched.
    std::vector<float> pass(static_cast<size_t>(w) * h * 3);
    std::vector<float> blur(pass.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                float v = 0.0f;
                for (int i = -reach; i <= reach; ++i)
                    v += kernel[static_cast<size_t>(i + reach)] * icon.At(std::clamp(x + i, 0, w - 1), y)[c];
                pass[(static_cast<size_t>(y) * w + x) * 3 + c] = v;
            }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                float v = 0.0f;
                for (int i = -reach; i <= reach; ++i)
                    v += kernel[static_cast<size_t>(i + reach)] *
                         pass[(static_cast<size_t>(std::clamp(y + i, 0, h - 1)) * w + x) * 3 + c];
                blur[(static_cast<size_t>(y) * w + x) * 3 + c] = v;
            }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = icon.At(x, y);
            for (int c = 0; c < 3; ++c) {
                const float diff = p[c] - blur[(static_cast<size_t>(y) * w + x) * 3 + c];
                // The doubled difference is compared with the threshold, so a threshold of 0 skips
                // nothing.
                if (std::fabs(2.0f * diff) < static_cast<float>(threshold))
                    continue;
                // Moves the channel away from its blur: a value of 120 with a blur of 100 and
                // amount 0.6 becomes 132.
                p[c] = ClampByte(p[c] + amount * diff);
            }
        }
}

namespace {

bool ConvertIcon(const IconImage& icon, int width, int wantedWidth, int wantedHeight, IconImage& out)
{
    // Resampling and sharpening allocate vectors, so an allocation failure becomes a false return
    // instead of escaping.
    try {
        const int interpolation = SelectIconInterpolation(width, wantedWidth);
        out = ResampleIcon(icon, wantedWidth, wantedHeight, interpolation);
        if (out.IsNull())
            return false;
        // Only bicubic output is sharpened; nearest-neighbour output keeps its hard pixels.
        if (interpolation == kInterpolationBicubic)
            UnsharpMaskIcon(out, kSharpenRadius, kSharpenAmount, kSharpenThreshold);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

IconImage ScaleIcon(const IconImage* icon, int width, int height, int wantedWidth, int wantedHeight)
{
    if (icon == nullptr || icon->IsNull())
        return {};
    if (width == wantedWidth && height == wantedHeight)
        return *icon;
    IconImage out;
    if (!ConvertIcon(*icon, width, wantedWidth, wantedHeight, out)) {
        LOG_MESSAGE(u"0", LOG_LEVEL_ERROR);
        // On failure the caller gets the unscaled original, not an empty icon.
        return *icon;
    }
    return out;
}

bool ResizeImageListIcons(platform::ImageList& list, int width, int height, int wantedWidth, int wantedHeight,
                          uint32_t flags)
{
    if (width == wantedWidth && height == wantedHeight)
        return true;
    // The old list is moved out so its icons can be read while the new one is built; it is
    // destroyed on return.
    platform::ImageList old = std::move(list);
    list = platform::ImageList();
    if (!list.Create(wantedWidth, wantedHeight, flags, old.GetImageCount(), 0))
        return false;
    for (int i = 0; i < old.GetImageCount(); ++i) {
        const IconImage icon = old.GetIcon(i);
        IconImage converted;
        // Stops at the first failure, leaving the new list with only the icons added before it.
        // Every icon is treated as the same source width and height.
        if (!ConvertIcon(icon, width, wantedWidth, wantedHeight, converted) || list.Add(converted) < 0)
            return false;
    }
    return true;
}
