/*
 * Builds the card shown in place of an island that cannot be opened: icon, title, message and one
 * or two buttons. The status picks the wording and the meaning of the primary button, and the
 * constructor wires the buttons to the caller's retry and leave callbacks, so the panel itself
 * never retries or navigates. Further ways out, other islands and signing out, are appended by
 * addExits to the same column, which the constructor must have built first.
 */
#include "features/island_home/presentation/island_home_recovery_panel.h"

#include "design/controls/vantrel_button.h"
#include "design/controls/vantrel_control_tokens.h"
#include "design/controls/vantrel_list_row.h"
#include "design/controls/vantrel_scroll_area.h"
#include "design/shell/vant_panel.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_text.h"

#include <QVBoxLayout>

namespace {

// The part of the card that varies with the status; the message comes from the caller instead.
struct PanelText {
    VantrelIcon icon;
    QString title;
    QString primary;
    // True runs the retry callback with a refresh icon, false runs the leave callback with an
    // explore icon.
    bool primaryRetries;
    bool hasSecondary;
};

PanelText textFor(IslandHomeStatus status)
{
    switch (status) {
    case IslandHomeStatus::noDefaultIsland:
        // Without a default island there is nothing to retry, so the primary button leaves; a
        // secondary button would only run that same callback again.
        return {VantrelIcon::addHome, QStringLiteral("还没有常驻岛"), QStringLiteral("去创建或加入"), false, false};
    case IslandHomeStatus::forbidden:
        return {VantrelIcon::lock, QStringLiteral("暂时不能进入这座岛"), QStringLiteral("重新检查权限"), true, true};
    // Any status without its own case, including one added later, gets the generic unavailable
    // text with a retry.
    default:
        return {VantrelIcon::cloudOff, QStringLiteral("这座岛暂时不可用"), QStringLiteral("重试"), true, true};
    }
}

VantrelText *label(const QString &text, VantrelTextStyle style, QRgb colour, int weight, QWidget *parent)
{
    // The style arrives by value, so these overrides leave the theme's shared text style
    // untouched.
    style.color = colour;
    style.weight = weight;
    return new VantrelText(text, style, parent);
}

} // namespace

IslandHomeRecoveryPanel::IslandHomeRecoveryPanel(IslandHomeStatus status, std::optional<QString> message,
                                                 std::function<void()> onRetry, std::function<void()> onLeave,
                                                 QWidget *parent)
    : QWidget(parent)
{
    // The object name carries the status, so a lookup by name can tell which state the panel was
    // built for.
    setObjectName(QStringLiteral("island-home-") + islandHomeStatusName(status));
    const auto theme = VantrelTheme::of(parent);
    const PanelText text = textFor(status);
    // An absent message and an empty one are treated alike, so the body is never built from an
    // empty caller's message.
    const QString shownMessage = message && !message->isEmpty() ? *message : fallbackMessage;

    auto *content = new QWidget;
    // Kept because addExits finds the column again through this widget's layout.
    _content = content;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    namespace T = VantrelControlTokens;
    column->addWidget(new VantrelIconTile(text.icon, 48, content), 0, Qt::AlignLeft);
    auto *title = label(text.title, theme->textTheme.headlineSmall, T::slate, 600, content);
    title->setObjectName(QStringLiteral("title"));
    column->addWidget(title);
    auto *body = label(shownMessage, theme->textTheme.bodyMedium, T::ink, 400, content);
    body->setObjectName(QStringLiteral("message"));
    column->addWidget(body);

    const auto retry = onRetry;
    const auto leave = onLeave;
    _primary = new VantrelButton({.text = text.primary,
                                  .kind = VantrelButton::Kind::primary,
                                  .icon = text.primaryRetries ? VantrelIcon::refresh : VantrelIcon::explore,
                                  .key = QStringLiteral("island-home-recovery-primary"),
                                  .large = true,
                                  .stretch = true},
                                 content);
    // Adds to the column's spacing of 12, giving 16 between the message and the primary button.
    column->addSpacing(4);
    column->addWidget(_primary);
    // The flag is copied because the local text is gone by the time of a click. For a missing
    // default island it is false and the click runs leave; otherwise it runs retry. An unset
    // callback makes the click do nothing.
    connect(_primary, &QAbstractButton::clicked, this, [retry, leave, retries = text.primaryRetries] {
        const auto &action = retries ? retry : leave;
        if (action) {
            action();
        }
    });
    if (text.hasSecondary) {
        _secondary = new VantrelButton({.text = QStringLiteral("返回入口"),
                                        .kind = VantrelButton::Kind::secondary,
                                        .icon = VantrelIcon::back,
                                        .key = QStringLiteral("island-home-recovery-secondary"),
                                        .large = true,
                                        .stretch = true},
                                       content);
        column->addSpacing(-4); // 8 below the primary button
        column->addWidget(_secondary);
        connect(_secondary, &QAbstractButton::clicked, this, [leave] {
            if (leave) {
                leave();
            }
        });
    }
    _primary->setFocus(Qt::OtherFocusReason);

    auto *card = new VantPanel(content, QMargins(24, 24, 24, 24));
    card->setMaximumWidth(520);
    // Title and message are joined by a full stop into one accessible name, using the message
    // actually shown, fallback included.
    card->setAccessibleName(text.title + QStringLiteral("。") + shownMessage);
    auto *centre = new QWidget;
    auto *centreColumn = new QVBoxLayout(centre);
    centreColumn->setContentsMargins(24, 24, 24, 24);
    // Equal stretches above and below keep the card vertically centred when there is height to
    // spare.
    centreColumn->addStretch(1);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    // The large stretch factor gives the card nearly the whole row until its maximum width stops
    // it. In a row 1002 wide it is held to 520 and the side stretches share the rest, 241 each; in
    // a row 402 wide it gets about 400.
    row->addWidget(card, 1000);
    row->addStretch(1);
    centreColumn->addLayout(row);
    centreColumn->addStretch(1);
    auto *scroll = new VantrelScrollArea(this);
    scroll->setContent(centre);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);
}

// Appends below the existing buttons and removes nothing, so a second call would add a second set
// and leave _signOut pointing at the newer button.
void IslandHomeRecoveryPanel::addExits(const QList<Destination> &islands,
                                       std::function<void(const QString &)> onOpenIsland,
                                       std::function<void()> onSignOut)
{
    auto *column = qobject_cast<QVBoxLayout *>(_content->layout());
    // Returning before the spacing is added leaves the card unchanged when there is neither an
    // island nor a sign-out to offer.
    if (!column || (islands.isEmpty() && !onSignOut)) {
        return;
    }
    const auto theme = VantrelTheme::of(this);
    namespace T = VantrelControlTokens;
    column->addSpacing(8);
    // Checking the callback here lets the click handlers below call it without a test of their
    // own.
    if (!islands.isEmpty() && onOpenIsland) {
        auto *heading = label(QStringLiteral("前往我的其他岛屿"), theme->textTheme.titleSmall, T::slate, 600, _content);
        heading->setObjectName(QStringLiteral("island-home-recovery-islands"));
        column->addWidget(heading);
        for (const Destination &island : islands) {
            auto *button = new VantrelButton({.text = island.name,
                                              .kind = VantrelButton::Kind::quiet,
                                              .icon = VantrelIcon::travel,
                                              .key = QStringLiteral("island-home-recovery-island-") + island.islandId,
                                              .stretch = true},
                                             _content);
            column->addWidget(button);
            // The id is copied into the handler, since the reference belongs to the caller's list,
            // which may be gone when the click comes.
            connect(button, &QAbstractButton::clicked, this, [onOpenIsland, id = island.islandId] { onOpenIsland(id); });
        }
    }
    if (onSignOut) {
        _signOut = new VantrelButton({.text = QStringLiteral("退出登录"),
                                      .kind = VantrelButton::Kind::quiet,
                                      .icon = VantrelIcon::logout,
                                      .key = QStringLiteral("island-home-recovery-sign-out"),
                                      .stretch = true},
                                     _content);
        column->addWidget(_signOut);
        connect(_signOut, &QAbstractButton::clicked, this, [onSignOut] { onSignOut(); });
    }
}
