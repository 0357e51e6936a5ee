#pragma once

#include <QByteArrayView>
#include <QString>

#include <memory>

// SHA-256 fed in pieces (OpenSSL EVP); the digest as 64 lower-case hexadecimal digits.
class StreamingSha256 final {
public:
    StreamingSha256();
    ~StreamingSha256();
    StreamingSha256(const StreamingSha256 &) = delete;
    StreamingSha256 &operator=(const StreamingSha256 &) = delete;

    void add(QByteArrayView bytes);
    // Closes the hash; later calls give the same digest.
    [[nodiscard]] QString finishHex();

private:
    struct Context;
    std::unique_ptr<Context> _context;
    QString _digest;
};
