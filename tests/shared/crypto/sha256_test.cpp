#include "shared/crypto/sha256.h"

#include <QBuffer>

#include <gtest/gtest.h>

TEST(Sha256, KnownDigests)
{
    EXPECT_EQ(sha256::hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256::hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    QByteArray data("abc");
    QBuffer buffer(&data);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    EXPECT_EQ(sha256::hexOfStream(buffer), sha256::hex("abc"));
}

// Short inputs and long ones are hashed by different implementations; around the boundary both
// give the digest of the same bytes streamed.
TEST(Sha256, ShortAndLongInputsAgreeWithTheStream)
{
    for (const qsizetype size : {qsizetype(0), qsizetype(1), qsizetype(64 * 1024 - 1), qsizetype(64 * 1024),
                                 qsizetype(64 * 1024 + 1), qsizetype(300 * 1000)}) {
        SCOPED_TRACE(size);
        QByteArray data(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i) {
            data[i] = char((i * 131 + 7) % 251);
        }
        QBuffer buffer(&data);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        EXPECT_EQ(sha256::hexOf(data).toStdString(), sha256::hexOfStream(buffer));
    }
}
