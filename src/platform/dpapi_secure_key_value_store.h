#pragma once

#include "platform/file_secure_key_value_store.h"

// Windows: secrets in "secure/secrets.dat" under the application data directory, encrypted for
// the signed-in Windows user with DPAPI (CryptProtectData, no prompt). Compiled on Windows only.
class DpapiSecureKeyValueStore final : public FileSecureKeyValueStore {
public:
    DpapiSecureKeyValueStore();
    // Keeps the file in `directory` instead (tests).
    explicit DpapiSecureKeyValueStore(QString directory);

protected:
    [[nodiscard]] QByteArray protect(const QByteArray &document) const override;
    [[nodiscard]] std::optional<QByteArray> unprotect(const QByteArray &stored) const override;
};
