#pragma once

// Glyphs of the sign-in screens that the design system does not draw: the password visibility
// eye, the unread mail, the plain mail of the account entry and the developer's code brackets.

#include <QColor>
#include <QIcon>

namespace AuthIcons {

// An open eye ("show"), or one struck through when `struck` ("hide").
[[nodiscard]] QIcon visibility(bool struck, const QColor &color, int size = 20);
[[nodiscard]] QIcon unreadMail(const QColor &color, const QColor &dot, int size = 40);
[[nodiscard]] QIcon mail(const QColor &color, int size = 18);
// "</>": the developer entry.
[[nodiscard]] QIcon developer(const QColor &color, int size = 18);

} // namespace AuthIcons
