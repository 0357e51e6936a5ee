#pragma once

#include "platform/file_secure_key_value_store.h"

// Secrets in a file only its user may read (0600) in a directory only its user may enter
// (0700): "secure/secrets.json" under the application data directory.
class PosixSecureKeyValueStore final : public FileSecureKeyValueStore {
public:
    PosixSecureKeyValueStore();
    // Keeps the file in `directory` instead (tests).
    explicit PosixSecureKeyValueStore(QString directory);

protected:
    [[nodiscard]] QByteArray protect(const QByteArray &document) const override { return document; }
    [[nodiscard]] std::optional<QByteArray> unprotect(const QByteArray &stored) const override { return stored; }
    void prepareDirectory() const override;
    void restrictFile(QSaveFile &file) const override;
};
