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
