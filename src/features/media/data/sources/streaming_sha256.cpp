/*
 * Wraps one OpenSSL digest context: the constructor sets it up or throws, add() feeds it, and
 * finishHex() closes it and keeps the digest.
 */
#include "features/media/data/sources/streaming_sha256.h"

#include "shared/errors/state_error.h"

#include <openssl/evp.h>

struct StreamingSha256::Context {
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    bool finished = false;
    ~Context() { EVP_MD_CTX_free(md); }
};

StreamingSha256::StreamingSha256() : _context(std::make_unique<Context>())
{
    if (!_context->md || EVP_DigestInit_ex(_context->md, EVP_sha256(), nullptr) != 1) {
        throw StateError("SHA-256 unavailable.");
    }
}

StreamingSha256::~StreamingSha256() = default;

void StreamingSha256::add(QByteArrayView bytes)
{
    // Bytes that come after finishHex() are dropped without an error, because the context must not
    // be updated once it is finalised; the stored digest stays as it was.
    if (_context->finished || bytes.isEmpty()) {
        return;
    }
    EVP_DigestUpdate(_context->md, bytes.data(), static_cast<size_t>(bytes.size()));
}

QString StreamingSha256::finishHex()
{
    if (_context->finished) {
        return _digest;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(_context->md, digest, &length);
    _context->finished = true;
    _digest = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), static_cast<int>(length)).toHex());
    return _digest;
}
