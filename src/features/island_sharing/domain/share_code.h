#pragma once

#include <QString>

#include <optional>

class AppConfig;

// Share codes as people pass them around: "VANT-" and eight characters of 0-9 and A-Z, read
// without regard to case and always given upper-cased; share links are the web app's origin,
// "/#/join/" and the code.

// The domain under which the service's web app is served; links on it, its subdomains,
// "localhost" and "127.0.0.1" are trusted in free text.
inline constexpr const char *vantrelPublicWebDomain = "vantrel.app";

// The trimmed text upper-cased when it is a share code, else none.
[[nodiscard]] std::optional<QString> normalizePublicShareCode(const QString &text);
// The code of a pasted code or share link: a bare code, a link whose fragment or path is
// "/join/<code>", or "#/join/<code>". At most 2048 characters.
[[nodiscard]] std::optional<QString> shareCodeFromInput(const QString &text);
// The first share code in free text: from an https link on a trusted host first, else a bare code
// outside every link. At most 4096 characters.
[[nodiscard]] std::optional<QString> vantrelShareCodeFromText(const QString &text,
                                                              const QString &publicWebDomain = QString::fromLatin1(vantrelPublicWebDomain));
// origin + "/#/join/" + the encoded code; none for a bad code or an origin that is not plain
// http(s) with a host and without user info. Only the origin of `origin` is used.
[[nodiscard]] std::optional<QString> canonicalShareLinkUrl(const QString &code, const QString &origin);
[[nodiscard]] std::optional<QString> canonicalShareLinkUrlForConfig(const QString &code, const AppConfig &config);
