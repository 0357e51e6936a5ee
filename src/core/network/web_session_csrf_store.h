#pragma once

#include <QString>

#include <optional>

// The holder of a browser session's CSRF token. The desktop client has no browser session: nothing
// fills it and no request reads it, but the session repository empties it with the stored session.
class WebSessionCsrfStore final {
public:
    [[nodiscard]] const std::optional<QString> &token() const { return _token; }
    void setToken(std::optional<QString> token) { _token = std::move(token); }
    void clear() { _token.reset(); }

private:
    std::optional<QString> _token;
};
