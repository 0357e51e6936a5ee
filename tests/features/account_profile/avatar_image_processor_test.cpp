/*
 * Runs the avatar pipeline from raw file bytes to the PNG meant for upload, and checks both its
 * pictures and its refusals. A test first calls prepareEditable with bytes and a file name, which
 * gives an editable source with its upright size, a preview and a first crop. That source and a
 * crop then go to processEditable, which gives the 512 x 512 candidate. Input comes from fixture
 * files or from images encoded in memory, and refusals are turned into code strings so that tables
 * can list accepted and refused input side by side.
 */
#include "features/account_profile/data/avatar_image_processor.h"
#include "features/account_profile/domain/avatar_image_processing_exception.h"

#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <functional>

namespace {

const AvatarImageProcessor processor;

// Reads a fixture whole. A missing file is reported with ADD_FAILURE because the fatal ASSERT
// macros need a function that returns void; the caller then goes on with an empty array.
QByteArray fixture(const char *name)
{
    QFile file(vantrel::test::sourcePath(QStringLiteral("tests/features/account_profile/fixtures/avatar/")
                                         + QString::fromLatin1(name)));
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "missing fixture " << name;
        return {};
    }
    return file.readAll();
}

// Encodes in memory, so a test can ask for a size such as 4000 x 3000 without a fixture. The
// buffer writes straight into bytes.
QByteArray pngOf(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return bytes;
}

// Gives the refusal code of a step, or "accepted" when it returns normally. Other exception types
// are not caught, so an unexpected error fails the test and cannot pass for a refusal.
QString refusalOf(const std::function<void()> &step)
{
    try {
        step();
    } catch (const AvatarImageProcessingException &refusal) {
        return refusal.code();
    }
    return QStringLiteral("accepted");
}

// Within the JPEG's tolerance of the expected colour.
::testing::AssertionResult near(QRgb actual, QRgb expected, int tolerance = 24)
{
    // Each channel is compared on its own and alpha is ignored. Against a red of 255, 240 passes
    // (15 off) and 230 does not (25 off).
    if (std::abs(qRed(actual) - qRed(expected)) <= tolerance && std::abs(qGreen(actual) - qGreen(expected)) <= tolerance
        && std::abs(qBlue(actual) - qBlue(expected)) <= tolerance) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << QString::number(actual, 16).toStdString() << " is not near "
                                         << QString::number(expected, 16).toStdString();
}

// QRgb is laid out as 0xAARRGGBB, so the leading FF makes the colour opaque. The last test needs
// this, as it compares whole pixel values, alpha included.
constexpr QRgb kRed = 0xFFFF0000;
constexpr QRgb kGreen = 0xFF00FF00;
constexpr QRgb kBlue = 0xFF0000FF;
constexpr QRgb kYellow = 0xFFFFFF00;

// Every fixture is the same upright 64 x 48 picture (red, green / blue, yellow quadrants) once
// its orientation is applied: the preview and the 512 x 512 avatar of the centred square agree.
TEST(AvatarImageProcessorTest, EveryOrientationAndDecoderGivesTheUprightPicture)
{
    // EXIF defines orientations 1 to 8. The file numbered 9 lies outside that range and still has
    // to give the upright picture, not an error.
    for (const char *name : {"orientation-1.jpg", "orientation-2.jpg", "orientation-3.jpg", "orientation-4.jpg",
                             "orientation-5.jpg", "orientation-6.jpg", "orientation-7.jpg", "orientation-8.jpg",
                             "orientation-9.jpg", "upright.png", "upright.webp"}) {
        SCOPED_TRACE(name);
        const AvatarEditableSource source = processor.prepareEditable(fixture(name), QString::fromLatin1(name));
        EXPECT_EQ(source.width, 64);
        EXPECT_EQ(source.height, 48);
        // The centred square is 48 x 48, so its width is 48 / 64 = 0.75. The 16 columns left over
        // are split 8 to a side, and 8 / 64 = 0.125.
        EXPECT_EQ(source.initialCrop, (AvatarCropSpec{0.125, 0, 0.75, 1, 1}));

        const QImage preview = QImage::fromData(source.previewPng, "png");
        ASSERT_EQ(preview.size(), QSize(64, 48));
        // The samples keep away from the seams at column 32 and row 24, where JPEG compression
        // mixes neighbouring colours.
        EXPECT_TRUE(near(preview.pixel(8, 8), kRed));
        EXPECT_TRUE(near(preview.pixel(56, 8), kGreen));
        EXPECT_TRUE(near(preview.pixel(8, 40), kBlue));
        EXPECT_TRUE(near(preview.pixel(56, 40), kYellow));

        const AvatarUploadCandidate candidate = processor.processEditable(source, source.initialCrop);
        EXPECT_EQ(candidate.mimeType, QStringLiteral("image/png"));
        EXPECT_EQ(candidate.fileName, QStringLiteral("avatar.png"));
        const QImage avatar = QImage::fromData(candidate.bytes, "png");
        ASSERT_EQ(avatar.size(), QSize(512, 512));
        // The 48-pixel square grows by about 10.7. Avatar column 100 comes from source column 8 +
        // 9 = 17, left of the seam at 32, and column 412 from 8 + 38 = 46, right of it.
        EXPECT_TRUE(near(avatar.pixel(100, 100), kRed));
        EXPECT_TRUE(near(avatar.pixel(412, 100), kGreen));
        EXPECT_TRUE(near(avatar.pixel(100, 412), kBlue));
        EXPECT_TRUE(near(avatar.pixel(412, 412), kYellow));
    }
}

TEST(AvatarImageProcessorTest, AlphaAndSinglePixelSurviveResampling)
{
    const AvatarEditableSource alpha = processor.prepareEditable(fixture("alpha.png"), QStringLiteral("alpha.png"));
    // RGBA8888 keeps colour unmultiplied by alpha, so the half-transparent pixel must still read
    // red 255; a colour darkened by its alpha would read about 128.
    const QImage withAlpha = QImage::fromData(processor.processEditable(alpha, alpha.initialCrop).bytes, "png")
                                 .convertToFormat(QImage::Format_RGBA8888);
    EXPECT_EQ(qAlpha(withAlpha.pixel(50, 256)), 0);
    EXPECT_EQ(withAlpha.pixelColor(460, 256).alpha(), 128);
    EXPECT_EQ(withAlpha.pixelColor(460, 256).red(), 255);

    const AvatarEditableSource single = processor.prepareEditable(fixture("one-pixel.png"), QStringLiteral("a.PNG"));
    EXPECT_EQ(single.width, 1);
    EXPECT_EQ(single.initialCrop, (AvatarCropSpec{0, 0, 1, 1, 1}));
    const QImage spread = QImage::fromData(processor.processEditable(single, single.initialCrop).bytes, "png");
    ASSERT_EQ(spread.size(), QSize(512, 512));
    // Both corners must keep the exact colour, so enlarging a single pixel may not blend in
    // anything from beyond its edge.
    EXPECT_EQ(spread.pixel(0, 0), qRgb(10, 20, 30));
    EXPECT_EQ(spread.pixel(511, 511), qRgb(10, 20, 30));
}

TEST(AvatarImageProcessorTest, RefusesFilesByNameSizeAndContent)
{
    const QByteArray png = fixture("upright.png");
    struct Case {
        const char *label;
        QByteArray bytes;
        QString name;
        const char *expected;
    };
    // The rows also fix the order of the checks: empty bytes named a.heic are unsupported while
    // empty bytes named a.png are empty, so the name is judged first. The size limit is 5 x 1024 x
    // 1024 = 5,242,880 bytes; filler of exactly that length gets past it and is refused for its
    // content. A name without a dot counts as its own extension.
    const Case cases[] = {
        {"upper-case JPEG extension", fixture("orientation-1.jpg"), QStringLiteral("photo.final.JPEG"), "accepted"},
        {"png after another dotted part", png, QStringLiteral("my.avatar.png"), "accepted"},
        {"name without a dot", png, QStringLiteral("png"), "accepted"},
        {"name without a dot or format", png, QStringLiteral("avatar"), "AVATAR_IMAGE_UNSUPPORTED"},
        {"gif extension", png, QStringLiteral("a.gif"), "AVATAR_IMAGE_UNSUPPORTED"},
        {"heic extension, bytes not even read", QByteArray(), QStringLiteral("a.heic"), "AVATAR_IMAGE_UNSUPPORTED"},
        {"empty file", QByteArray(), QStringLiteral("a.png"), "AVATAR_FILE_EMPTY"},
        {"one byte over 5 MB", QByteArray(5'242'881, 'x'), QStringLiteral("a.png"), "AVATAR_FILE_TOO_LARGE"},
        {"exactly 5 MB passes the size check", QByteArray(5'242'880, 'x'), QStringLiteral("a.png"),
         "AVATAR_IMAGE_UNSUPPORTED"},
        {"text named .png", fixture("not-an-image.png"), QStringLiteral("not-an-image.png"), "AVATAR_IMAGE_UNSUPPORTED"},
        {"GIF content named .png", fixture("gif-named.png"), QStringLiteral("gif-named.png"), "AVATAR_IMAGE_UNSUPPORTED"},
        {"10000 x 10000 header", fixture("huge-header.png"), QStringLiteral("huge.png"),
         "AVATAR_IMAGE_DIMENSIONS_TOO_LARGE"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(refusalOf([&] { (void)processor.prepareEditable(c.bytes, c.name); }), QString::fromLatin1(c.expected))
            << c.label;
    }
}

TEST(AvatarImageProcessorTest, TruncatedDataIsADecoderFailureNotARefusal)
{
    // Damaged data is told apart by exception type, so a caller needs an answer for it beside the
    // refusal codes.
    EXPECT_THROW((void)processor.prepareEditable(fixture("truncated.png"), QStringLiteral("t.png")), AvatarImageDecodeError);
}

TEST(AvatarImageProcessorTest, DimensionGuardCountsEdgesAndPixels)
{
    EXPECT_TRUE(AvatarImageProcessor::dimensionsAllowed(8192, 4882));  // 39,993,344 pixels
    EXPECT_FALSE(AvatarImageProcessor::dimensionsAllowed(8192, 4883)); // 40,001,536 pixels
    // These two have just 8193 pixels, so it is the edge limit of 8192 that refuses them, for
    // width and height alike.
    EXPECT_FALSE(AvatarImageProcessor::dimensionsAllowed(8193, 1));
    EXPECT_FALSE(AvatarImageProcessor::dimensionsAllowed(1, 8193));
}

// The decoder limit is the process's, set once at start: a call that needs more refuses the image
// and leaves the limit as it found it.
TEST(AvatarImageProcessorTest, AnImageOverTheDecoderLimitIsRefusedAndTheLimitStays)
{
    const int before = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(1); // 1 MB: a 1000 x 1000 picture takes 4 MB decoded
    QImage image(1000, 1000, QImage::Format_RGB32);
    image.fill(qRgb(10, 20, 30));
    // One million pixels are well within dimensionsAllowed, so this refusal has to come from the
    // decoder's memory limit, though it carries the same code.
    const QString refusal = refusalOf([&] { (void)processor.prepareEditable(pngOf(image), QStringLiteral("big.png")); });
    // Read before the old limit is put back, or the check below would see the test's own reset.
    const int after = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(before);
    EXPECT_EQ(refusal, AvatarImageProcessingException::dimensionsTooLarge().code());
    EXPECT_EQ(after, 1);
}

TEST(AvatarImageProcessorTest, PreviewIsBoundedAndTheInitialCropCentred)
{
    QImage large(4000, 3000, QImage::Format_RGB32);
    large.fill(qRgb(40, 90, 160));
    const AvatarEditableSource source = processor.prepareEditable(pngOf(large), QStringLiteral("large.png"));
    // The longer edge is brought down to 2048, a factor of 0.512, and 3000 x 0.512 = 1536 keeps
    // the proportions. The smaller picture below keeps its size and is not enlarged.
    EXPECT_EQ(QImage::fromData(source.previewPng).size(), QSize(2048, 1536));
    EXPECT_EQ(source.initialCrop, (AvatarCropSpec{0.125, 0, 0.75, 1, 1}));

    QImage medium(1000, 800, QImage::Format_RGB32);
    medium.fill(Qt::white);
    EXPECT_EQ(QImage::fromData(processor.prepareEditable(pngOf(medium), QStringLiteral("m.png")).previewPng).size(),
              QSize(1000, 800));
}

TEST(AvatarImageProcessorTest, CropsAreResolvedToWholeSquaresInsideTheSource)
{
    QImage image(1000, 1000, QImage::Format_RGB32);
    image.fill(Qt::gray);
    const AvatarEditableSource source = processor.prepareEditable(pngOf(image), QStringLiteral("s.png"));
    struct Case {
        const char *label;
        AvatarCropSpec spec;
        const char *expected;
    };
    // Fractions become pixels of a 1000 x 1000 source. 0.5 + 0.5000000005 oversteps the edge by a
    // mere 5e-10 and is let through as 500 pixels. 0.3004 and 0.3006 round to 300 and 301, which
    // is no square, and 0.0001 is a tenth of a pixel and rounds to 0.
    const Case cases[] = {
        {"whole square", {0, 0, 1, 1, 1}, "accepted"},
        {"inside the tolerance", {0.5, 0.5, 0.5000000005, 0.5000000005, 2}, "accepted"},
        {"width and height round to different squares", {0, 0, 0.3004, 0.3006, 1}, "AVATAR_CROP_INVALID"},
        {"zoom below 1", {0, 0, 0.5, 0.5, 0.99}, "AVATAR_CROP_INVALID"},
        {"zoom above 4", {0, 0, 0.2, 0.2, 4.01}, "AVATAR_CROP_INVALID"},
        {"outside on the right", {0.6, 0, 0.5, 0.5, 2}, "AVATAR_CROP_INVALID"},
        {"negative left", {-0.1, 0, 0.5, 0.5, 2}, "AVATAR_CROP_INVALID"},
        {"not finite", {0, 0, std::numeric_limits<double>::quiet_NaN(), 0.5, 2}, "AVATAR_CROP_INVALID"},
        {"rounds to nothing", {0, 0, 0.0001, 0.0001, 4}, "AVATAR_CROP_INVALID"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(refusalOf([&] { (void)processor.processEditable(source, c.spec); }), QString::fromLatin1(c.expected))
            << c.label;
    }
}

TEST(AvatarImageProcessorTest, ProcessingNoticesAChangedSource)
{
    AvatarEditableSource source = processor.prepareEditable(fixture("orientation-6.jpg"), QStringLiteral("p.jpg"));
    source.width = 48; // as if recorded for the stored, unrotated picture
    source.height = 64;
    // The crop is a valid 48 x 48 square for the recorded 48 x 64, so the mismatch with the
    // decoded 64 x 48 is what gets reported.
    EXPECT_EQ(refusalOf([&] { (void)processor.processEditable(source, {0, 0, 1, 0.75, 1}); }),
              QStringLiteral("AVATAR_IMAGE_CHANGED"));
    source.sourceBytes.clear();
    EXPECT_EQ(refusalOf([&] { (void)processor.processEditable(source, {0, 0, 1, 0.75, 1}); }),
              QStringLiteral("AVATAR_FILE_EMPTY"));
}

// The avatar of an off-centre square shows exactly that part of the picture.
TEST(AvatarImageProcessorTest, TheChosenSquareIsWhatIsResampled)
{
    const AvatarEditableSource source = processor.prepareEditable(fixture("upright.png"), QStringLiteral("u.png"));
    // The left 24 x 24 of the top half: all red.
    const QImage topLeft = QImage::fromData(processor.processEditable(source, {0, 0, 0.375, 0.5, 2}).bytes);
    // The crop is 0.375 x 64 = 24 wide and 0.5 x 48 = 24 high. Blue begins at row 24, right below
    // it, so exact red in the last pixel shows that nothing outside the crop is blended in.
    EXPECT_EQ(topLeft.pixel(0, 0), kRed);
    EXPECT_EQ(topLeft.pixel(511, 511), kRed);
    // The bottom-right 24 x 24: all yellow.
    const QImage bottomRight = QImage::fromData(processor.processEditable(source, {0.625, 0.5, 0.375, 0.5, 2}).bytes);
    // This square starts at column 40 and row 24, directly under the green quadrant, so the first
    // pixel is the one that would show a blend.
    EXPECT_EQ(bottomRight.pixel(0, 0), kYellow);
    EXPECT_EQ(bottomRight.pixel(511, 511), kYellow);
}

} // namespace
