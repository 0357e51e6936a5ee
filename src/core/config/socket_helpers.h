#pragma once

#include "core/config/client_identity.h"

#include <QString>

#include <nlohmann/json_fwd.hpp>

// Stands for a cookie-based web session instead of an access token; never sent as a token.
inline constexpr char16_t kVantrelWebSessionMarker[] = u"vantrel.web-session";

// The socket.io namespace address under the socket origin: "<base>/<namespace>", where the base
// loses one trailing "/" and is returned as it is when it already ends with "/<namespace>".
// Throws ArgumentError ("namespace") unless the namespace matches ^[a-z][a-z0-9-]{0,63}$.
[[nodiscard]] QString vantrelSocketNamespaceUrl(const QString &baseUrl, const QString &namespaceName);

// {"token": token, "client": identity.socketMetadata()}; "token" is left out for the web-session
// marker.
[[nodiscard]] nlohmann::ordered_json vantrelSocketAuth(const QString &token, const ClientIdentity &identity);
