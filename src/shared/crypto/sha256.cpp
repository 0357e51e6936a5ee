/*
 * Computes SHA-256 digests of memory and of streams. digest picks the implementation by input
 * length, and hex and hexOf only wrap it to return text; hexOfStream feeds OpenSSL directly, chunk
 * by chunk, so a large device is not loaded whole. An OpenSSL failure surfaces as StateError.
 */
#include "shared/crypto/sha256.h"

#include "shared/errors/state_error.h"

#include <QCryptographicHash>
#include <QIODevice>

#include <openssl/evp.h>

#include <array>
#include <memory>

namespace sha256 {
namespace {

// Owns one OpenSSL digest run: construct, update as often as needed, then finish once, since a
// finalised context takes no more data until it is initialised again.
struct DigestContext {
    DigestContext() : ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free)
    {
        if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
            throw StateError("SHA-256 unavailable.");
        }
    }
    void update(const void *data, size_t size)
    {
        if (EVP_DigestUpdate(ctx.get(), data, size) != 1) {
            throw StateError("SHA-256 update failed.");
        }
    }
    QByteArray finish()
    {
        // The buffer fits the largest digest OpenSSL knows; only the length it reports, 32 bytes
        // here, is returned.
        std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(ctx.get(), out.data(), &length) != 1) {
            throw StateError("SHA-256 final failed.");
        }
        return QByteArray(reinterpret_cast<const char *>(out.data()), static_cast<qsizetype>(length));
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx;
};

std::string toHex(const QByteArray &raw)
{
    const QByteArray hexBytes = raw.toHex();
    return std::string(hexBytes.constData(), static_cast<size_t>(hexBytes.size()));
}

// Below this, Qt's own SHA-256 answers sooner than OpenSSL, whose first use in a process loads its
// providers (about 1.5 ms, on the UI thread at start-up, for a preference key's hash).
constexpr size_t kShortInput = 64 * 1024;

} // namespace

QByteArray digest(std::string_view bytes)
{
    // 65535 bytes still go to Qt, 65536 to OpenSSL; both give the same digest.
    if (bytes.size() < kShortInput) {
        return QCryptographicHash::hash(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                        QCryptographicHash::Sha256);
    }
    DigestContext ctx;
    ctx.update(bytes.data(), bytes.size());
    return ctx.finish();
}

std::string hex(std::string_view bytes)
{
    return toHex(digest(bytes));
}

QString hexOf(const QByteArray &bytes)
{
    return QString::fromLatin1(digest(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size()))).toHex());
}

std::string hexOfStream(QIODevice &device)
{
    DigestContext ctx;
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    while (true) {
        // A short read is normal, so only the bytes reported are hashed; the uninitialised rest of
        // the chunk never reaches the digest.
        const qint64 read = device.read(chunk.data(), chunk.size());
        if (read < 0) {
            throw StateError("SHA-256 stream read failed.");
        }
        if (read == 0) {
            break;
        }
        ctx.update(chunk.constData(), static_cast<size_t>(read));
    }
    return toHex(ctx.finish());
}

} // namespace sha256
