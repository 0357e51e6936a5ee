#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The address rules by which a production-like build refuses local, private or otherwise unsafe
// service addresses. Pure functions; AppConfig::endpointConfigurationIssue combines them.
namespace endpoint_policy {

// Local names, loopback, private, link-local, shared (CGNAT), benchmarking, multicast and
// reserved IPv4 ranges, IPv4-mapped IPv6 by their IPv4 address, IPv6 unique-local and
// link-local. Brackets, case and a trailing dot are ignored.
[[nodiscard]] bool isLocalOrPrivateHost(const QString &host);

// Parses as a URL with the given scheme and a public host, without user info, query or fragment.
[[nodiscard]] bool isSafeProductionUrl(const QString &url, const QString &scheme);

// A safe https URL whose path is empty or "/".
[[nodiscard]] bool isSafeProductionOrigin(const QString &url);

// A safe https origin that is a project under projectDomain or equals one of trustedOrigins
// by scheme, host and port.
[[nodiscard]] bool isTrustedSupabaseUrl(const QString &url, const QString &projectDomain,
                                        const QStringList &trustedOrigins);

// An https account callback on a public host at the root, with no query or only
// "auth_callback=1"; when a canonical value is required the trimmed text must also equal it.
[[nodiscard]] bool isValidAuthRedirectUrl(const QString &url,
                                          const std::optional<QString> &requiredCanonical);

} // namespace endpoint_policy
