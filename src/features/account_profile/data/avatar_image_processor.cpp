/*
 * Turns a picked image file into an editable preview and, later, into the square PNG that is
 * uploaded. prepareEditable checks name and size, decodes, and returns a scaled preview with a
 * centred crop; processEditable decodes the same original bytes again and cuts the chosen square
 * at full resolution. Decoded pixels stay in stored order, and the EXIF orientation is applied
 * coordinate by coordinate during resampling. All sizes and crops outside the decoder are
 * therefore in oriented coordinates. Refusals are thrown as exceptions.
 */
#include "features/account_profile/data/avatar_image_processor.h"

#include "features/account_profile/domain/avatar_image_processing_exception.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <vector>

AvatarImageProcessingException AvatarImageProcessingException::fileEmpty()
{
    return {QStringLiteral("AVATAR_FILE_EMPTY"), QStringLiteral("请选择有效的头像图片。")};
}
AvatarImageProcessingException AvatarImageProcessingException::fileTooLarge()
{
    return {QStringLiteral("AVATAR_FILE_TOO_LARGE"), QStringLiteral("头像原图不能超过 5 MB。")};
}
AvatarImageProcessingException AvatarImageProcessingException::unsupported()
{
    return {QStringLiteral("AVATAR_IMAGE_UNSUPPORTED"), QStringLiteral("请选择 JPEG、PNG 或 WebP 图片。")};
}
AvatarImageProcessingException AvatarImageProcessingException::dimensionsTooLarge()
{
    return {QStringLiteral("AVATAR_IMAGE_DIMENSIONS_TOO_LARGE"), QStringLiteral("头像图片尺寸过大，请选择较小的图片。")};
}
AvatarImageProcessingException AvatarImageProcessingException::imageChanged()
{
    return {QStringLiteral("AVATAR_IMAGE_CHANGED"), QStringLiteral("头像原图已发生变化，请重新选择图片。")};
}
AvatarImageProcessingException AvatarImageProcessingException::cropInvalid()
{
    return {QStringLiteral("AVATAR_CROP_INVALID"), QStringLiteral("头像裁剪区域无效，请重新调整。")};
}

namespace {

// The decoders the picker offers. Qt can read more formats by content (TIFF, GIF, ...); those
// are refused so that only the three expected decoders ever see user files.
constexpr std::array kDecoderFormats{"jpeg", "png", "webp"};
constexpr std::array kFileExtensions{"jpg", "jpeg", "png", "webp"};

struct Rgba {
    // Red, green, blue, alpha in 0..255, kept as doubles so that blending rounds only once, at the
    // end.
    std::array<double, 4> channel{};
};

// The decoded, stored (not yet oriented) image with its EXIF orientation.
struct DecodedSource {
    QImage image;
    int orientation = 1;

    // Orientations 5 to 8 include a quarter turn, so the sides swap: a stored 4000 x 3000 image
    // with orientation 6 shows as 3000 x 4000.
    [[nodiscard]] int orientedWidth() const { return orientation >= 5 ? image.height() : image.width(); }
    [[nodiscard]] int orientedHeight() const { return orientation >= 5 ? image.width() : image.height(); }
};

double roundHalfAway(double value)
{
    // Halves move away from zero: 2.5 becomes 3 and -2.5 becomes -3.
    return std::round(value);
}

void validateSourceFileName(const QString &fileName)
{
    // A name without a dot is compared whole, so "png" passes, as does "photo.PNG". This looks at
    // the name only; decodeSource judges the content.
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString extension = (dot < 0 ? fileName : fileName.mid(dot + 1)).toLower();
    for (const char *allowed : kFileExtensions) {
        if (extension == QLatin1String(allowed)) {
            return;
        }
    }
    throw AvatarImageProcessingException::unsupported();
}

void validateSize(const QByteArray &bytes)
{
    if (bytes.size() < 1) {
        throw AvatarImageProcessingException::fileEmpty();
    }
    if (bytes.size() > AvatarImageProcessor::maxSourceBytes) {
        throw AvatarImageProcessingException::fileTooLarge();
    }
}

// Qt reports the EXIF orientation as a transformation; this maps it back to the tag's value.
int orientationOf(QImageIOHandler::Transformations transformation)
{
    // The numbers feed the cases in StoredPixels::oriented, so both tables must agree. No
    // transformation counts as 1, the upright image.
    switch (static_cast<int>(transformation)) {
    case QImageIOHandler::TransformationMirror: return 2;
    case QImageIOHandler::TransformationRotate180: return 3;
    case QImageIOHandler::TransformationFlip: return 4;
    case QImageIOHandler::TransformationFlipAndRotate90: return 5;
    case QImageIOHandler::TransformationRotate90: return 6;
    case QImageIOHandler::TransformationMirrorAndRotate90: return 7;
    case QImageIOHandler::TransformationRotate270: return 8;
    default: return 1;
    }
}

// Qt refuses to decode above its process-wide allocation limit, which the application sets once at
// start (applyDecoderAllocationLimit); a call never changes it, as other threads decode meanwhile. An
// image the limit in force cannot hold is refused like one over the guard.
bool fitsAllocationLimit(const QSize &stored)
{
    const int limitMb = QImageReader::allocationLimit();
    // Reckoned at 4 bytes per pixel, in 64 bits so that large sides do not overflow: 4000 x 3000
    // needs 48,000,000 bytes. A limit of 0 means Qt sets none.
    const qint64 bytes = qint64(stored.width()) * stored.height() * 4;
    return limitMb == 0 || bytes <= qint64(limitMb) * 1024 * 1024;
}

DecodedSource decodeSource(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The bytes decide the format, so a file with a wrong but permitted extension still decodes.
    reader.setDecideFormatFromContent(true);
    // The reader must leave the pixels as stored; with the automatic transform the orientation
    // would be applied twice.
    reader.setAutoTransform(false);
    const QByteArray format = reader.format().toLower();
    if (format.isEmpty()
        || std::none_of(kDecoderFormats.begin(), kDecoderFormats.end(),
                        [&format](const char *known) { return format == known; })) {
        throw AvatarImageProcessingException::unsupported();
    }
    // Read from the header before any pixels are decoded, so an oversized image is refused without
    // allocating its memory. An unknown size is refused too, as it could not be checked.
    const QSize stored = reader.size();
    if (!stored.isValid() || stored.isEmpty()) {
        throw AvatarImageProcessingException::unsupported();
    }
    if (!AvatarImageProcessor::dimensionsAllowed(stored.width(), stored.height())) {
        throw AvatarImageProcessingException::dimensionsTooLarge();
    }
    if (!fitsAllocationLimit(stored)) {
        throw AvatarImageProcessingException::dimensionsTooLarge();
    }
    const int orientation = orientationOf(reader.transformation());
    QImage image;
    if (!reader.read(&image) || image.isNull()) {
        // Damaged data gets its own error type; other read failures count as an unsupported image.
        if (reader.error() == QImageReader::InvalidDataError) {
            throw AvatarImageDecodeError();
        }
        throw AvatarImageProcessingException::unsupported();
    }
    // The limits were checked against the header's size, so an image that decodes to another size
    // is not accepted.
    if (image.size() != stored) {
        throw AvatarImageDecodeError();
    }
    // StoredPixels reads exactly these four layouts. Others, such as palette or 16-bit images, are
    // converted first, with alpha kept where there is any.
    switch (image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_RGBA8888:
    case QImage::Format_Grayscale8:
        break;
    default:
        image.convertTo(image.hasAlphaChannel() ? QImage::Format_RGBA8888 : QImage::Format_RGB32);
    }
    return {std::move(image), orientation};
}

// Row pointers and the pixel layout of the stored image, read once per resampling instead of on
// every one of the four neighbour reads of each output pixel.
class StoredPixels {
public:
    // Keeps raw pointers into the source's image, so the source must outlive this object and stay
    // unmodified.
    explicit StoredPixels(const DecodedSource &source)
        : _width(source.image.width()), _height(source.image.height()), _orientation(source.orientation)
    {
        switch (source.image.format()) {
        case QImage::Format_RGBA8888: _layout = Layout::rgba8888; break;
        case QImage::Format_Grayscale8: _layout = Layout::grayscale8; break;
        case QImage::Format_RGB32: _layout = Layout::rgb32; break;
        // Only ARGB32 is left here, given the formats decodeSource lets through.
        default: _layout = Layout::argb32; break;
        }
        _rows.reserve(static_cast<std::size_t>(_height));
        for (int y = 0; y < _height; ++y) {
            _rows.push_back(source.image.constScanLine(y));
        }
    }

    // The stored pixel that shows at oriented coordinate (x, y).
    [[nodiscard]] Rgba oriented(int x, int y) const
    {
        // Maps a shown position back to the stored one. With orientation 6 and a stored 4000 x
        // 3000 image, the shown top left (0, 0) comes from stored (0, 2999), the bottom left.
        int sx = x;
        int sy = y;
        switch (_orientation) {
        case 2: sx = _width - 1 - x; break;
        case 3: sx = _width - 1 - x; sy = _height - 1 - y; break;
        case 4: sy = _height - 1 - y; break;
        case 5: sx = y; sy = x; break;
        case 6: sx = y; sy = _height - 1 - x; break;
        case 7: sx = _width - 1 - y; sy = _height - 1 - x; break;
        case 8: sx = _width - 1 - y; sy = x; break;
        default: break;
        }
        return stored(sx, sy);
    }

private:
    enum class Layout { rgba8888, grayscale8, rgb32, argb32 };

    [[nodiscard]] Rgba stored(int x, int y) const
    {
        const uchar *line = _rows[static_cast<std::size_t>(y)];
        switch (_layout) {
        case Layout::rgba8888: {
            // RGBA8888 has a fixed byte order in memory, so the bytes are read one by one. The
            // 32-bit formats below are native integers and need qRed and its companions.
            const uchar *p = line + static_cast<qsizetype>(x) * 4;
            return {{double(p[0]), double(p[1]), double(p[2]), double(p[3])}};
        }
        case Layout::grayscale8: {
            const double g = line[x];
            return {{g, g, g, 255.0}};
        }
        case Layout::rgb32: {
            const QRgb rgb = reinterpret_cast<const QRgb *>(line)[x];
            // RGB32 has no meaningful alpha, so the pixel is taken as opaque.
            return {{double(qRed(rgb)), double(qGreen(rgb)), double(qBlue(rgb)), 255.0}};
        }
        case Layout::argb32:
            break;
        }
        const QRgb rgb = reinterpret_cast<const QRgb *>(line)[x];
        return {{double(qRed(rgb)), double(qGreen(rgb)), double(qBlue(rgb)), double(qAlpha(rgb))}};
    }

    int _width;
    int _height;
    int _orientation;
    Layout _layout = Layout::argb32;
    std::vector<const uchar *> _rows;
};

double blend(double a, double b, double t)
{
    // t = 0 gives a and t = 1 gives b; between 100 and 200, t = 0.25 gives 125.
    return a + (b - a) * t;
}

// The two source positions next to a sample point along one axis, and the weight of the higher
// one.
struct Axis {
    int low = 0;
    int high = 0;
    double fraction = 0;
};

// Bilinear resampling of an oriented region into a new RGBA image.
QImage resampleOrientedRegion(const DecodedSource &source, int outWidth, int outHeight, double regionLeft,
                              double regionTop, double regionWidth, double regionHeight)
{
    const int w = source.orientedWidth();
    const int h = source.orientedHeight();
    // Samples are held inside the region, so pixels just outside a crop do not bleed into its
    // edge. A region from 10 with length 100 reads 10 to 109. The outer clamps keep at least one
    // valid pixel.
    const int minX = std::clamp(static_cast<int>(std::ceil(regionLeft)), 0, w - 1);
    const int minY = std::clamp(static_cast<int>(std::ceil(regionTop)), 0, h - 1);
    const int maxX = std::clamp(static_cast<int>(std::floor(regionLeft + regionWidth - 1)), minX, w - 1);
    const int maxY = std::clamp(static_cast<int>(std::floor(regionTop + regionHeight - 1)), minY, h - 1);

    const auto axis = [](int index, double regionStart, double regionLength, int outLength, int lo, int hi) {
        // Maps the centre of an output pixel to the source. Scaling 1024 down to 512, index 0
        // gives 0.5 * 2 - 0.5 = 0.5, an even mix of pixels 0 and 1.
        const double s = std::clamp((index + 0.5) * regionLength / outLength + regionStart - 0.5, double(lo), double(hi));
        const int i0 = std::clamp(static_cast<int>(std::floor(s)), lo, hi);
        // At the far edge both neighbours are the same pixel, so nothing past the region is read.
        const int i1 = std::clamp(i0 + 1, lo, hi);
        return Axis{i0, i1, std::clamp(s - i0, 0.0, 1.0)};
    };
    // The columns are the same for every row, so they are worked out once.
    std::vector<Axis> columns(static_cast<std::size_t>(outWidth));
    for (int j = 0; j < outWidth; ++j) {
        columns[static_cast<std::size_t>(j)] = axis(j, regionLeft, regionWidth, outWidth, minX, maxX);
    }

    const StoredPixels pixels(source);
    // Four channels either way; an opaque source gets the RGBX layout, which the PNG encoder
    // writes without an alpha channel (every alpha value is 255).
    QImage out(outWidth, outHeight,
               source.image.hasAlphaChannel() ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888);
    for (int i = 0; i < outHeight; ++i) {
        const Axis row = axis(i, regionTop, regionHeight, outHeight, minY, maxY);
        uchar *line = out.scanLine(i);
        for (int j = 0; j < outWidth; ++j) {
            const Axis &col = columns[static_cast<std::size_t>(j)];
            const Rgba a = pixels.oriented(col.low, row.low);
            const Rgba b = pixels.oriented(col.high, row.low);
            const Rgba c = pixels.oriented(col.low, row.high);
            const Rgba d = pixels.oriented(col.high, row.high);
            for (int k = 0; k < 4; ++k) {
                // Blends along x in the upper and the lower source row, then along y between the
                // two results.
                const double upper = blend(a.channel[k], b.channel[k], col.fraction);
                const double lower = blend(c.channel[k], d.channel[k], col.fraction);
                // The cast drops the fraction, e.g. 127.9 is stored as 127. The weights lie in
                // 0..1, so the value cannot leave 0..255.
                line[static_cast<qsizetype>(j) * 4 + k] = static_cast<uchar>(blend(upper, lower, row.fraction));
            }
        }
    }
    return out;
}

QByteArray encodePng(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image)) {
        // A failed encode is not the user's doing, so it is a plain runtime error rather than one
        // of the avatar messages.
        throw std::runtime_error("PNG encoding failed");
    }
    return bytes;
}

struct PixelCrop {
    int left = 0;
    int top = 0;
    int size = 0;
};

// Turns the fractions of a crop into whole pixels. In a 400 x 300 image, left 0.125, top 0, width
// 0.75 and height 1 give the 300-pixel square at (50, 0).
PixelCrop resolveCrop(const AvatarCropSpec &spec, int w, int h)
{
    if (!spec.isNormalized()) {
        throw AvatarImageProcessingException::cropInvalid();
    }
    const double left = roundHalfAway(spec.left * w);
    const double top = roundHalfAway(spec.top * h);
    const double width = roundHalfAway(spec.width * w);
    const double height = roundHalfAway(spec.height * h);
    // Tested after rounding and before the casts, so small errors in the fractions do no harm and
    // only in-range values become int. Unequal sides are refused, because the square output would
    // distort them.
    if (left < 0 || top < 0 || width <= 0 || height <= 0 || left + width > w || top + height > h || width != height) {
        throw AvatarImageProcessingException::cropInvalid();
    }
    return {static_cast<int>(left), static_cast<int>(top), static_cast<int>(width)};
}

} // namespace

bool AvatarImageProcessor::dimensionsAllowed(qint64 width, qint64 height)
{
    // The product is formed only when both sides are within the edge limit, and in 64 bits. Long
    // narrow images fail on the edge, large square ones on the pixel count.
    return width <= maxSourceEdge && height <= maxSourceEdge && width * height <= maxSourcePixels;
}

AvatarEditableSource AvatarImageProcessor::prepareEditable(const QByteArray &fileBytes, const QString &fileName) const
{
    // The cheap checks come first, so decoding runs only for files with a permitted name and size.
    validateSourceFileName(fileName);
    validateSize(fileBytes);
    const DecodedSource decoded = decodeSource(fileBytes);
    const int w = decoded.orientedWidth();
    const int h = decoded.orientedHeight();

    const double scale = double(previewMaxEdge) / std::max(w, h);
    int previewWidth = w;
    int previewHeight = h;
    // Small images keep their size and are never enlarged. The lower bound of 1 saves very thin
    // ones: at a scale of 0.25 a side of 1 would round to 0.
    if (scale < 1) {
        previewWidth = std::max(1, static_cast<int>(roundHalfAway(w * scale)));
        previewHeight = std::max(1, static_cast<int>(roundHalfAway(h * scale)));
    }
    // Covers the whole image even when no scaling is needed, as this step also turns the preview
    // upright.
    const QImage preview = resampleOrientedRegion(decoded, previewWidth, previewHeight, 0, 0, w, h);

    // A double, so that the divisions below are not whole-number ones.
    const double s = std::min(w, h);
    AvatarEditableSource source;
    // Makes a deep copy, so the result does not depend on the caller's buffer, which
    // processEditable will need later.
    source.sourceBytes = QByteArray(fileBytes.constData(), fileBytes.size());
    source.previewPng = encodePng(preview);
    source.width = w;
    source.height = h;
    // The largest centred square, as fractions of the oriented image: 400 x 300 gives left 0.125,
    // top 0, width 0.75, height 1.
    source.initialCrop = {(w - s) / 2 / w, (h - s) / 2 / h, s / w, s / h, 1};
    return source;
}

AvatarUploadCandidate AvatarImageProcessor::processEditable(const AvatarEditableSource &source,
                                                            const AvatarCropSpec &crop) const
{
    validateSize(source.sourceBytes);
    // Works from the original bytes rather than the preview, so the avatar gets the full detail of
    // the source.
    const DecodedSource decoded = decodeSource(source.sourceBytes);
    const int w = decoded.orientedWidth();
    const int h = decoded.orientedHeight();
    // The crop was chosen against the recorded size; with other dimensions its fractions would
    // mark a different area.
    if (w != source.width || h != source.height) {
        throw AvatarImageProcessingException::imageChanged();
    }
    const PixelCrop square = resolveCrop(crop, w, h);
    // The output edge is fixed, so a smaller crop is enlarged and a larger one reduced.
    const QImage avatar = resampleOrientedRegion(decoded, outputEdge, outputEdge, square.left, square.top,
                                                 square.size, square.size);
    // The profile controller sends the same type and file name as fixed values with these bytes,
    // so a change of format has to be made in both places.
    return {encodePng(avatar), QStringLiteral("image/png"), QStringLiteral("avatar.png")};
}
