#pragma once

// Glyphs of the sign-in screens that the design system does not draw: the password visibility
// eye and the unread mail.

#include <QColor>
#include <QIcon>

namespace AuthIcons {

// An open eye ("show"), or one struck through when `struck` ("hide").
[[nodiscard]] QIcon visibility(bool struck, const QColor &color, int size = 20);
[[nodiscard]] QIcon unreadMail(const QColor &color, const QColor &dot, int size = 40);

} // namespace AuthIcons
