#include "features/island_home/presentation/post_share_own_island_prompt.h"

#include "design/controls/vantrel_button.h"
#include "design/controls/vantrel_control_tokens.h"
#include "design/hud/hud_surface_visuals.h"
#include "design/theme/vantrel_colors.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_text.h"
#include "features/island_sharing/controllers/post_share_own_island_prompt_controller.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QResizeEvent>

namespace {

namespace T = VantrelControlTokens;

constexpr double cornerRadius = 24;
constexpr int padding = 16;

} // namespace

PostShareOwnIslandPrompt::PostShareOwnIslandPrompt(Inputs inputs, QWidget *parent)
    : QWidget(parent), _inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("island-own-island-prompt"));
    setAttribute(Qt::WA_StyledBackground, false);
    const auto theme = VantrelTheme::of(parent ? parent : this);
    _row = new QBoxLayout(QBoxLayout::LeftToRight, this);
    _row->setContentsMargins(padding, padding - 4, padding, padding - 4);

    auto *texts = new QWidget(this);
    auto *column = new QVBoxLayout(texts);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    VantrelTextStyle titleStyle = theme->textTheme.titleSmall;
    titleStyle.weight = 600;
    titleStyle.color = T::slate;
    auto *title = new VantrelText(QStringLiteral("也想拥有一座自己的岛？"), titleStyle, texts);
    title->setObjectName(QStringLiteral("island-own-island-prompt-title"));
    column->addWidget(title);
    VantrelTextStyle detailStyle = theme->textTheme.bodyMedium;
    detailStyle.color = T::mutedInk;
    auto *detail = new VantrelText(QStringLiteral("可以稍后创建，不影响你继续留在朋友的岛。"), detailStyle, texts);
    detail->setObjectName(QStringLiteral("island-own-island-prompt-detail"));
    column->addWidget(detail);
    _row->addWidget(texts, 1);

    _buttons = new QBoxLayout(QBoxLayout::LeftToRight);
    _dismiss = new VantrelButton({.text = QStringLiteral("以后再说"),
                                  .kind = VantrelButton::Kind::quiet,
                                  .key = QStringLiteral("island-own-island-prompt-dismiss")},
                                 this);
    _create = new VantrelButton({.text = QStringLiteral("创建我的岛"),
                                 .kind = VantrelButton::Kind::secondary,
                                 .icon = VantrelIcon::addHome,
                                 .key = QStringLiteral("island-own-island-prompt-create")},
                                this);
    _buttons->addWidget(_dismiss);
    _buttons->addWidget(_create);
    _row->addLayout(_buttons);
    arrange(true);

    connect(_dismiss, &QAbstractButton::clicked, this, [this] { _inputs.controller->dismiss(); });
    connect(_create, &QAbstractButton::clicked, this, [this] { (void)showCreateDialog(); });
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
    for (VantrelButton *button : {_dismiss, _create})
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
    // The notice glass of the lane; its shadow is the HUD backdrop's.
    const HudSurfaceVisuals &glass = HudSurfaceVisuals::resolve(VantrelHudSurfaceStyle::notice);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF surface = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath card;
    card.addRoundedRect(surface, cornerRadius, cornerRadius);
    QLinearGradient fill(surface.topLeft(), surface.bottomRight());
    fill.setColorAt(0, lerpColor(argb(glass.surface), Qt::white, 0.42));
    fill.setColorAt(1, argb(glass.surface));
    painter.fillPath(card, fill);
    painter.setPen(QPen(argb(glass.border), 1.0));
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
