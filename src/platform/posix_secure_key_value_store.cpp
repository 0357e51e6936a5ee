#include "platform/posix_secure_key_value_store.h"

#include "platform/secure_key_value_store_provider.h"
#include "platform/storage_io_error.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

constexpr auto kOwnerOnlyDirectory = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr auto kOwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

QString defaultSecureDirectory()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath(QStringLiteral("secure"));
}

} // namespace

PosixSecureKeyValueStore::PosixSecureKeyValueStore() : PosixSecureKeyValueStore(defaultSecureDirectory()) {}

PosixSecureKeyValueStore::PosixSecureKeyValueStore(QString directory)
    : FileSecureKeyValueStore(std::move(directory), QStringLiteral("secrets.json"))
{
}

void PosixSecureKeyValueStore::prepareDirectory() const
{
    FileSecureKeyValueStore::prepareDirectory();
    // Also when the directory already existed with wider rights: the save file's temporary twin
    // lives here too.
    if (!QFile::setPermissions(directory(), kOwnerOnlyDirectory)) {
        throw StorageIoError("Secure store directory could not be restricted.");
    }
}

void PosixSecureKeyValueStore::restrictFile(QSaveFile &file) const
{
    // A new save file is created with the process's default rights; narrow it before the secret
    // goes in (the rename keeps them).
    if (!file.setPermissions(kOwnerOnlyFile)) {
        file.cancelWriting();
        throw StorageIoError("Secure store file could not be restricted.");
    }
}

std::shared_ptr<SecureKeyValueStore> createPlatformSecureKeyValueStore(std::optional<QString> directory)
{
    if (directory) {
        return std::make_shared<PosixSecureKeyValueStore>(std::move(*directory));
    }
    return std::make_shared<PosixSecureKeyValueStore>();
}
