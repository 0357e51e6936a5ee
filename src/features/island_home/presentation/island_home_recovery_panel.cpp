#include "features/island_home/presentation/island_home_recovery_panel.h"

#include "design/shell/vant_panel.h"
#include "design/theme/vantrel_colors.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_icons.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

struct PanelText {
    VantrelIcon icon;
    QString title;
    QString primary;
    bool primaryRetries;
    bool hasSecondary;
};

PanelText textFor(IslandHomeStatus status)
{
    switch (status) {
    case IslandHomeStatus::noDefaultIsland:
        return {VantrelIcon::park, QStringLiteral("还没有常驻岛"), QStringLiteral("去创建或加入"), false, false};
    case IslandHomeStatus::forbidden:
        return {VantrelIcon::errorOutline, QStringLiteral("暂时不能进入这座岛"), QStringLiteral("重新检查权限"), true,
                true};
    default:
        return {VantrelIcon::cloudOff, QStringLiteral("这座岛暂时不可用"), QStringLiteral("重试"), true, true};
    }
}

QLabel *label(const QString &text, const VantrelTheme &theme, const VantrelTextStyle &style, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setWordWrap(true);
    l->setFont(theme.font(style));
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, argb(style.color));
    l->setPalette(palette);
    return l;
}

} // namespace

IslandHomeRecoveryPanel::IslandHomeRecoveryPanel(IslandHomeStatus status, std::optional<QString> message,
                                                 std::function<void()> onRetry, std::function<void()> onLeave,
                                                 QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("island-home-") + islandHomeStatusName(status));
    const auto theme = VantrelTheme::of(parent);
    const PanelText text = textFor(status);
    const QString shownMessage = message && !message->isEmpty() ? *message : fallbackMessage;

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto *icon = new QLabel(content);
    icon->setPixmap(VantrelIcons::icon(text.icon, argb(theme->colorScheme.primary), 40).pixmap(40, 40));
    column->addWidget(icon, 0, Qt::AlignLeft);
    auto *title = label(text.title, *theme, theme->textTheme.headlineSmall, content);
    title->setObjectName(QStringLiteral("title"));
    column->addWidget(title);
    auto *body = label(shownMessage, *theme, theme->textTheme.bodyMedium, content);
    body->setObjectName(QStringLiteral("message"));
    column->addWidget(body);

    const auto retry = onRetry;
    const auto leave = onLeave;
    _primary = new QPushButton(
        VantrelIcons::icon(text.primaryRetries ? VantrelIcon::refresh : VantrelIcon::travel,
                           argb(theme->colorScheme.onPrimary), 18),
        text.primary, content);
    _primary->setObjectName(QStringLiteral("island-home-recovery-primary"));
    _primary->setDefault(true);
    _primary->setAutoDefault(true);
    _primary->setMinimumHeight(40);
    column->addSpacing(4);
    column->addWidget(_primary);
    connect(_primary, &QPushButton::clicked, this, [retry, leave, retries = text.primaryRetries] {
        const auto &action = retries ? retry : leave;
        if (action) {
            action();
        }
    });
    if (text.hasSecondary) {
        _secondary = new QPushButton(VantrelIcons::icon(VantrelIcon::back, argb(theme->colorScheme.primary), 18),
                                     QStringLiteral("返回入口"), content);
        _secondary->setObjectName(QStringLiteral("island-home-recovery-secondary"));
        _secondary->setAutoDefault(true);
        _secondary->setFlat(true);
        _secondary->setMinimumHeight(40);
        column->addSpacing(-4); // 8 below the primary button
        column->addWidget(_secondary);
        connect(_secondary, &QPushButton::clicked, this, [leave] {
            if (leave) {
                leave();
            }
        });
    }

    auto *card = new VantPanel(content, QMargins(16, 16, 16, 16));
    card->setMaximumWidth(520);
    card->setAccessibleName(text.title + QStringLiteral("。") + shownMessage);
    auto *centre = new QWidget;
    auto *centreColumn = new QVBoxLayout(centre);
    centreColumn->setContentsMargins(24, 24, 24, 24);
    centreColumn->addStretch(1);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(card, 1000);
    row->addStretch(1);
    centreColumn->addLayout(row);
    centreColumn->addStretch(1);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(centre);
    scroll->viewport()->setAutoFillBackground(false);
    centre->setAutoFillBackground(false);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);
}
