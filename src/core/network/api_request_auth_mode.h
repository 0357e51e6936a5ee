#pragma once

#include <QString>

// How a request relates to the sign-in machinery. authenticationTransition is only for the
// requests of a sign-in or sign-out themselves, and only to auth endpoints.
enum class ApiRequestAuthMode {
    standard,
    authenticationTransition,
};

// "ApiRequestAuthMode." followed by the value's name.
[[nodiscard]] QString toString(ApiRequestAuthMode mode);

// Whether the path (the path part of the URI, or the text when it does not parse) starts with
// "/auth/" or is "/users/me/web-session".
[[nodiscard]] bool isAuthEndpointPath(const QString &path);
