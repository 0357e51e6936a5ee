#pragma once

#include "core/network/session_credential_reader.h"

#include <functional>

// A credential reader over one callback; in the client the callback is the session repository's
// token read.
class CallbackSessionCredentialReader final : public SessionCredentialReader {
public:
    using Read = std::function<QCoro::Task<std::optional<QString>>()>;

    explicit CallbackSessionCredentialReader(Read read) : _read(std::move(read)) {}

    [[nodiscard]] QCoro::Task<std::optional<QString>> readAccessToken() override;

private:
    Read _read;
};
