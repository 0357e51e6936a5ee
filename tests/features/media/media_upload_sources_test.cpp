// File sources hash in turns of the event loop: a cancel made while a large file is hashed stops
// the hash within a chunk, and the identity of a whole file is its SHA-256.

#include "features/media/domain/media_upload_source.h"
#include "support/async_wait.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <stdexcept>

namespace {

using vantrel::test::awaitResult;

constexpr qint64 kMebibyte = 1024 * 1024;

QString writeFile(const QTemporaryDir &directory, qint64 size, QByteArray *written = nullptr)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator(11).fillRange(reinterpret_cast<quint32 *>(bytes.data()), static_cast<qsizetype>(size / 4));
    const QString path = directory.filePath(QStringLiteral("large.mp4"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_EQ(file.write(bytes), size);
    if (written) {
        *written = bytes;
    }
    return path;
}

struct Stopped : std::runtime_error {
    Stopped() : std::runtime_error("stopped") {}
};

TEST(MediaUploadSourceTest, ACancelMadeWhileALargeFileIsHashedStopsTheHashWithinAChunk)
{
    QTemporaryDir directory;
    const qint64 size = 32 * kMebibyte;
    const auto source = mediaFileSource(writeFile(directory, size), size);
    bool cancelled = false;
    int checks = 0;
    int checksWhenCancelled = -1;
    // Runs only once the hash gives the event loop a turn.
    QTimer::singleShot(0, [&] {
        cancelled = true;
        checksWhenCancelled = checks;
    });
    const std::function<void()> checkCurrent = [&] {
        ++checks;
        if (cancelled) {
            throw Stopped();
        }
    };
    EXPECT_THROW(awaitResult(source->identity(checkCurrent)), Stopped);
    EXPECT_GE(checksWhenCancelled, 0);
    EXPECT_LE(checks, checksWhenCancelled + 1) << "the hash stopped at the next chunk";
    EXPECT_LT(checks, 32) << "not after the whole file was read";
}

TEST(MediaUploadSourceTest, TheIdentityOfAFileIsTheSha256OfItsBytes)
{
    QTemporaryDir directory;
    const qint64 size = 3 * kMebibyte + 17;
    QByteArray bytes;
    const auto source = mediaFileSource(writeFile(directory, size, &bytes), size);
    const QString expected = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    EXPECT_EQ(awaitResult(source->identity()), expected);
}

} // namespace
