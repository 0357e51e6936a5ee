/*
 * Supplies the encryption step for the file-backed store on Windows: the base class reads and
 * writes the file, and the two overrides here turn its JSON document into DPAPI ciphertext and
 * back. Both must pass the same entropy, since a file protected with one value cannot be
 * unprotected with another.
 */
#include "platform/dpapi_secure_key_value_store.h"

#include "platform/secure_key_value_store_provider.h"
#include "platform/storage_io_error.h"

#include <QDir>
#include <QStandardPaths>

#include <windows.h>
#include <wincrypt.h>

namespace {

// Binds the ciphertext to this application: other programs of the same user that call DPAPI
// without this entropy cannot decrypt it.
constexpr char kEntropy[] = "vantrel.secure-key-value-store.v1";

QString defaultSecureDirectory()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath(QStringLiteral("secure"));
}

DATA_BLOB blobOf(const QByteArray &bytes)
{
    // Borrows the bytes without copying, so the array must outlive the DPAPI call. The const_cast
    // is there because DATA_BLOB has only a non-const pointer.
    DATA_BLOB blob;
    blob.cbData = static_cast<DWORD>(bytes.size());
    blob.pbData = reinterpret_cast<BYTE *>(const_cast<char *>(bytes.constData()));
    return blob;
}

DATA_BLOB entropyBlob()
{
    DATA_BLOB blob;
    // Leaves out the terminating zero; counting it would change the entropy and make existing
    // files undecryptable.
    blob.cbData = static_cast<DWORD>(sizeof(kEntropy) - 1);
    blob.pbData = reinterpret_cast<BYTE *>(const_cast<char *>(kEntropy));
    return blob;
}

// Takes over a buffer that DPAPI allocated: the copy comes first, then the wipe, then the release
// with LocalFree.
QByteArray takeBlob(DATA_BLOB &blob)
{
    QByteArray bytes(reinterpret_cast<const char *>(blob.pbData), static_cast<qsizetype>(blob.cbData));
    SecureZeroMemory(blob.pbData, blob.cbData);
    LocalFree(blob.pbData);
    return bytes;
}

} // namespace

DpapiSecureKeyValueStore::DpapiSecureKeyValueStore() : DpapiSecureKeyValueStore(defaultSecureDirectory()) {}

DpapiSecureKeyValueStore::DpapiSecureKeyValueStore(QString directory)
    : FileSecureKeyValueStore(std::move(directory), QStringLiteral("secrets.dat"))
{
}

QByteArray DpapiSecureKeyValueStore::protect(const QByteArray &document) const
{
    DATA_BLOB input = blobOf(document);
    DATA_BLOB entropy = entropyBlob();
    DATA_BLOB output{};
    if (!CryptProtectData(&input, L"Vantrel", &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output)) {
        throw StorageIoError("Secure store data could not be protected.");
    }
    return takeBlob(output);
}

std::optional<QByteArray> DpapiSecureKeyValueStore::unprotect(const QByteArray &stored) const
{
    DATA_BLOB input = blobOf(stored);
    DATA_BLOB entropy = entropyBlob();
    DATA_BLOB output{};
    if (!CryptUnprotectData(&input, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output)) {
        // Any failure counts as unreadable, upon which the base class's load() deletes the file.
        return std::nullopt;
    }
    return takeBlob(output);
}

std::shared_ptr<SecureKeyValueStore> createPlatformSecureKeyValueStore(std::optional<QString> directory)
{
    if (directory) {
        return std::make_shared<DpapiSecureKeyValueStore>(std::move(*directory));
    }
    return std::make_shared<DpapiSecureKeyValueStore>();
}
