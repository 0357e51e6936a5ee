#pragma once

#include <QString>

// Where the tokens live. The secure store holds the two tokens; the preferences store holds the
// sign-out tombstone and, from older releases, the same two token keys (read once, migrated).
namespace auth_token_keys {

inline const QString accessToken = QStringLiteral("vantrel.auth.accessToken");
inline const QString refreshToken = QStringLiteral("vantrel.auth.refreshToken");
inline const QString logoutTombstone = QStringLiteral("vantrel.auth.logoutTombstone");

} // namespace auth_token_keys
