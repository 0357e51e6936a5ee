/*
 * Blurs an image by averaging along rows and then along columns, three times over. boxWidths turns
 * sigma into three odd box widths, and for each one boxLine writes the averaged rows to a scratch
 * buffer and then the averaged columns back to the image. A running sum keeps the cost per pixel
 * the same for a small and a large sigma.
 */
#include "features/island_scene_model/runtime/visuals/scene_soft_blur.h"

#include <QImage>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr int kPasses = 3;

// Box widths whose three passes have the variance of the Gaussian.
std::array<int, kPasses> boxWidths(double sigma)
{
    // A box of width w has variance (w * w - 1) / 12, and variances add up over passes. Sigma 2
    // gives an ideal of 4.12, so lower is 3, upper is 5, m is 1.5 and the widths are 3, 3, 5.
    const double ideal = std::sqrt(12 * sigma * sigma / kPasses + 1);
    int lower = int(std::floor(ideal));
    // An odd width has a middle pixel, so the blur does not shift the image.
    if (lower % 2 == 0) {
        --lower;
    }
    const int upper = lower + 2;
    const double m = (12 * sigma * sigma - kPasses * lower * lower - 4 * kPasses * lower - 3 * kPasses) / (-4.0 * lower - 4);
    const int lowerCount = int(std::lround(m));
    std::array<int, kPasses> widths{};
    for (int i = 0; i < kPasses; ++i) {
        widths[std::size_t(i)] = i < lowerCount ? lower : upper;
    }
    return widths;
}

// One box pass over `count` pixels that lie `stride` apart in `in`, written one after another to `out`.
void boxLine(const std::uint32_t *in, std::uint32_t *out, int count, int stride, int radius)
{
    const int width = 2 * radius + 1;
    // The sums are unsigned: removing a pixel wraps around modulo 2^32 and still gives the right
    // total.
    std::array<std::uint32_t, 4> sum{};
    const auto add = [&sum](std::uint32_t px, int sign) {
        for (int c = 0; c < 4; ++c) {
            sum[std::size_t(c)] += std::uint32_t(sign) * ((px >> (8 * c)) & 0xFF);
        }
    };
    for (int i = 0; i < std::min(radius, count); ++i) {
        add(in[i * stride], 1);
    }
    for (int i = 0; i < count; ++i) {
        const int entering = i + radius;
        if (entering < count) {
            add(in[entering * stride], 1);
        }
        std::uint32_t px = 0;
        for (int c = 0; c < 4; ++c) {
            // The divisor stays the full width at the edges too, which is what fades them; adding
            // half of it rounds to nearest.
            px |= ((sum[std::size_t(c)] + std::uint32_t(width / 2)) / std::uint32_t(width)) << (8 * c);
        }
        out[i] = px;
        // The source is read again here, so `out` must not overlap `in`.
        const int leaving = i - radius;
        if (leaving >= 0) {
            add(in[leaving * stride], -1);
        }
    }
}

} // namespace

void softBlurImage(QImage &image, double sigma)
{
    // Written as a negation so that a NaN sigma also leaves the image unchanged.
    if (image.isNull() || !(sigma >= 0.5) || image.format() != QImage::Format_ARGB32_Premultiplied) {
        return;
    }
    const int w = image.width();
    const int h = image.height();
    std::vector<std::uint32_t> scratch(std::size_t(w) * std::size_t(h));
    std::vector<std::uint32_t> column{std::vector<std::uint32_t>(std::size_t(h))};
    // bits() detaches shared pixel data, so other copies of the QImage keep their content.
    auto *pixels = reinterpret_cast<std::uint32_t *>(image.bits());
    const int rowStride = int(image.bytesPerLine() / 4);
    for (const int boxWidth : boxWidths(sigma)) {
        const int radius = (boxWidth - 1) / 2;
        for (int y = 0; y < h; ++y) {
            boxLine(pixels + std::ptrdiff_t(y) * rowStride, scratch.data() + std::ptrdiff_t(y) * w, w, 1, radius);
        }
        for (int x = 0; x < w; ++x) {
            boxLine(scratch.data() + x, column.data(), h, w, radius);
            for (int y = 0; y < h; ++y) {
                pixels[std::ptrdiff_t(y) * rowStride + x] = column[std::size_t(y)];
            }
        }
    }
}
