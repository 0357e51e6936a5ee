#include "core/session/callback_session_credential_reader.h"

QCoro::Task<std::optional<QString>> CallbackSessionCredentialReader::readAccessToken()
{
    const Read read = _read; // the reader may be released while the read runs
    if (!read) {
        co_return std::nullopt;
    }
    co_return co_await read();
}
