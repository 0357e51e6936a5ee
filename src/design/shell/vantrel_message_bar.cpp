/*
 * Lays a self-deleting label over the bottom centre of the window that contains a given widget,
 * and does nothing for a null widget.
 */
#include "design/shell/vantrel_message_bar.h"

#include "design/theme/vantrel_colors.h"
#include "design/theme/vantrel_theme.h"

#include <QLabel>
#include <QTimer>

namespace {
constexpr int kMargin = 16;
constexpr int kMaxWidth = 560;
}

void VantrelMessageBar::show(QWidget *context, const QString &text)
{
    if (context == nullptr) {
        return;
    }
    QWidget *window = context->window();
    const auto theme = VantrelTheme::of(context);
    auto *bar = new QLabel(text, window);
    bar->setObjectName(QStringLiteral("vantrelMessageBar"));
    bar->setWordWrap(true);
    bar->setFont(theme->font(theme->textTheme.bodyMedium));
    bar->setContentsMargins(16, 12, 16, 12);
    bar->setStyleSheet(QStringLiteral("QLabel#vantrelMessageBar { background: %1; color: %2; border-radius: 8px; }")
                           .arg(argb(theme->colorScheme.inverseSurface).name(), argb(theme->colorScheme.onInverseSurface).name()));
    // A 1000 px window gives min(560, 968) = 560 and a 400 px one 368; below 32 px the value is
    // negative and becomes 0.
    const int width = std::min(kMaxWidth, window->width() - 2 * kMargin);
    bar->setFixedWidth(std::max(0, width));
    // Needs the fixed width first to find the wrapped height, which move then uses.
    bar->adjustSize();
    bar->move((window->width() - bar->width()) / 2, window->height() - bar->height() - kMargin);
    bar->show();
    bar->raise();
    // With the bar as receiver, the call is dropped if the window destroys the bar earlier.
    QTimer::singleShot(visibleMs, bar, &QObject::deleteLater);
}
