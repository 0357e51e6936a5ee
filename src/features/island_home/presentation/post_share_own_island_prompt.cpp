#include "features/island_home/presentation/post_share_own_island_prompt.h"

#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_icons.h"
#include "features/island_sharing/controllers/post_share_own_island_prompt_controller.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>

namespace {

constexpr int cornerRadius = 8;
constexpr int padding = 16;
constexpr int shadowDepth = 3; // drawn inside the card's own box, under the surface

} // namespace

PostShareOwnIslandPrompt::PostShareOwnIslandPrompt(Inputs inputs, QWidget *parent)
    : QWidget(parent), _inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("island-own-island-prompt"));
    setAttribute(Qt::WA_StyledBackground, false);
    const auto theme = VantrelTheme::of(parent ? parent : this);
    _row = new QBoxLayout(QBoxLayout::LeftToRight, this);
    _row->setContentsMargins(padding, padding, padding, padding + shadowDepth);

    auto *texts = new QWidget(this);
    auto *column = new QVBoxLayout(texts);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *title = new QLabel(QStringLiteral("也想拥有一座自己的岛？"), texts);
    title->setObjectName(QStringLiteral("island-own-island-prompt-title"));
    title->setWordWrap(true);
    title->setFont(theme->font(theme->textTheme.titleSmall));
    column->addWidget(title);
    auto *detail = new QLabel(QStringLiteral("可以稍后创建，不影响你继续留在朋友的岛。"), texts);
    detail->setObjectName(QStringLiteral("island-own-island-prompt-detail"));
    detail->setWordWrap(true);
    detail->setFont(theme->font(theme->textTheme.bodyMedium));
    column->addWidget(detail);
    _row->addWidget(texts, 1);

    _buttons = new QBoxLayout(QBoxLayout::LeftToRight);
    _dismiss = new QPushButton(QStringLiteral("以后再说"), this);
    _dismiss->setObjectName(QStringLiteral("island-own-island-prompt-dismiss"));
    _dismiss->setFlat(true);
    _create = new QPushButton(VantrelIcons::icon(VantrelIcon::park, QColor::fromRgba(theme->colorScheme.primary), 18),
                              QStringLiteral("创建我的岛"), this);
    _create->setObjectName(QStringLiteral("island-own-island-prompt-create"));
    _buttons->addWidget(_dismiss);
    _buttons->addWidget(_create);
    _row->addLayout(_buttons);
    arrange(true);

    connect(_dismiss, &QPushButton::clicked, this, [this] { _inputs.controller->dismiss(); });
    connect(_create, &QPushButton::clicked, this, [this] { (void)showCreateDialog(); });
    connect(_inputs.controller.get(), &PostShareOwnIslandPromptController::changed, this,
            &PostShareOwnIslandPrompt::sync);
    sync();
}

PostShareOwnIslandPrompt::~PostShareOwnIslandPrompt() = default;

void PostShareOwnIslandPrompt::sync()
{
    const PostShareOwnIslandPromptState &state = _inputs.controller->state();
    const bool creating = state.status == PostShareOwnIslandPromptStatus::creating;
    _dismiss->setEnabled(!creating);
    _create->setEnabled(!creating);
    setVisible(state.isVisibleFor(_inputs.islandId));
}

void PostShareOwnIslandPrompt::arrange(bool wide)
{
    _wide = wide;
    _row->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    _row->setSpacing(wide ? 16 : 8);
    _buttons->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    _buttons->setSpacing(wide ? 4 : 8);
    const QSizePolicy::Policy horizontal = wide ? QSizePolicy::Preferred : QSizePolicy::Expanding;
    for (QPushButton *button : {_dismiss, _create})
        button->setSizePolicy(horizontal, QSizePolicy::Fixed);
    _row->setAlignment(_buttons, wide ? Qt::AlignRight | Qt::AlignVCenter : Qt::Alignment());
}

void PostShareOwnIslandPrompt::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const bool wide = event->size().width() >= wideLayoutWidth;
    if (wide != _wide) {
        arrange(wide);
        updateGeometry();
    }
}

void PostShareOwnIslandPrompt::paintEvent(QPaintEvent *)
{
    const auto theme = VantrelTheme::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF surface = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5 - shadowDepth);
    // A raised card: a soft shadow under its lower edge, then the surface.
    for (int step = shadowDepth; step >= 1; --step) {
        QPainterPath shade;
        shade.addRoundedRect(surface.translated(0, step), cornerRadius, cornerRadius);
        painter.fillPath(shade, QColor(0x1C, 0x2B, 0x3A, 14 + 6 * (shadowDepth - step)));
    }
    QPainterPath card;
    card.addRoundedRect(surface, cornerRadius, cornerRadius);
    painter.fillPath(card, QColor::fromRgba(theme->colorScheme.surface));
    painter.setPen(QPen(QColor(0x1C, 0x2B, 0x3A, 24), 1.0));
    painter.drawPath(card);
}

QCoro::Task<void> PostShareOwnIslandPrompt::showCreateDialog()
{
    if (!_inputs.showCreateDialog)
        co_return;
    QPointer<PostShareOwnIslandPrompt> guard(this);
    const auto show = _inputs.showCreateDialog;
    auto islandId = co_await show(this);
    if (!guard || !islandId)
        co_return;
    if (_inputs.onCreated)
        _inputs.onCreated(*islandId);
}
