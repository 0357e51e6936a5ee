/*
 * Shows the stylist in two parts: fixed controls that the constructor builds once, and a dynamic
 * part with the failure line, the plan cards and the preview card. Clicks on the fixed buttons and
 * on a plan go to the controller, whose changed signal leads to sync(), which updates the generate
 * button and has buildDynamic() make the dynamic part anew from the controller's state. Applying a
 * preview works differently: applyPreview() awaits the commit action handed to the constructor and
 * tracks it in _applying, which belongs to the panel and not to the controller, so it calls sync()
 * itself before and after the wait.
 */
#include "features/ai_stylist/presentation/ai_stylist_panel.h"

#include "base/async/outcome.h"
#include "base/async/shared_future.h"
#include "base/log/safe_debug_log.h"
#include "design/controls/vantrel_button.h"
#include "design/controls/vantrel_control_tokens.h"
#include "design/controls/vantrel_list_row.h"
#include "design/controls/vantrel_switch.h"
#include "design/controls/vantrel_text_field.h"
#include "design/shell/vant_panel.h"
#include "design/shell/vant_panel_scope.h"
#include "design/theme/vantrel_colors.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/replace_later.h"
#include "design/widgets/vantrel_text.h"
#include "features/ai_stylist/controllers/ai_stylist_controller.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace {

namespace T = VantrelControlTokens;

constexpr int kGap = 8;
constexpr int kCardPadding = 12;
constexpr double kCardRadius = 12;
constexpr qsizetype kShownText = 500;

// Caps service text before it reaches a label: 500 UTF-16 units pass unchanged, while 501 are cut
// to the first 500 plus an ellipsis.
QString shown(const QString &text)
{
    return text.size() <= kShownText ? text : text.left(kShownText) + QStringLiteral("…");
}

// A bordered, rounded card (a plan, the preview).
class Card final : public QWidget {
public:
    explicit Card(QWidget *parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath box;
        // The half-pixel inset centres the 1-pixel border on the outermost pixels. Drawn on the
        // bare rect, half of the stroke would fall outside the widget and be clipped.
        box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCardRadius, kCardRadius);
        painter.fillPath(box, QColor::fromRgba(withOpacity(T::glassFill, 0.72)));
        painter.setPen(QPen(QColor::fromRgba(T::glassBorder), 1));
        painter.drawPath(box);
    }
};

// The fixed chip "保留手动家具与皮肤": a promise of the stylist, not a control.
class Chip final : public QWidget {
public:
    Chip(const QString &text, QWidget *parent) : QWidget(parent), _text(text)
    {
        setObjectName(QStringLiteral("keepManualChip"));
        const auto theme = VantrelTheme::of(parent);
        VantrelTextStyle style = theme->textTheme.labelMedium;
        style.weight = 600;
        _font = theme->font(style);
        // The size is fixed from the measured text, 12 pixels of room on either side, so _font
        // must be set first and must be the font that paintEvent draws with. The height of 28 goes
        // with the corner radius of 14, which makes the ends round.
        setFixedSize(QFontMetrics(_font).horizontalAdvance(text) + 24, 28);
    }
    [[nodiscard]] const QString &text() const { return _text; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath pill;
        pill.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
        painter.fillPath(pill, QColor::fromRgba(T::paleBlue));
        painter.setPen(QPen(QColor::fromRgba(T::glassBorder), 1));
        painter.drawPath(pill);
        painter.setFont(_font);
        painter.setPen(QColor::fromRgba(T::accent));
        painter.drawText(rect(), Qt::AlignCenter, _text);
    }

private:
    QString _text;
    QFont _font;
};

VantrelText *text(const QString &content, const VantrelTextStyle &style, const char *name, QWidget *parent)
{
    auto *line = new VantrelText(content, style, parent);
    line->setObjectName(QString::fromLatin1(name));
    return line;
}

} // namespace

AiStylistPanel::AiStylistPanel(std::shared_ptr<AiStylistController> controller, CommitAction commit, QWidget *parent)
    : QWidget(parent), _controller(std::move(controller)), _commit(std::move(commit))
{
    setObjectName(QStringLiteral("ai-stylist-panel"));
    // Without a parent the theme is looked up from the panel itself, so the lookup gets a widget
    // in both cases.
    const auto theme = VantrelTheme::of(parent ? parent : this);
    auto *content = new QWidget();
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kGap);

    _title = text(QStringLiteral("AI 造景"), VantrelText::tinted(theme->textTheme.titleMedium, T::slate, 600),
                  "aiStylistTitle", content);
    column->addWidget(_title);
    _prompt = new VantrelTextField({.label = QStringLiteral("想让小岛变成什么低多边形风景？"),
                                    .placeholder = QStringLiteral("雨夜港口作战基地，保留手动家具和皮肤。"),
                                    .key = QStringLiteral("aiStylePrompt"),
                                    .lines = 3},
                                   content);
    column->addWidget(_prompt);
    column->addWidget(new Chip(QStringLiteral("保留手动家具与皮肤"), content), 0, Qt::AlignLeft);

    auto *row = new VantrelListRow({.title = QStringLiteral("允许 AI 微调未锁定家具位置"), .key = QStringLiteral("aiStyleLayoutRow")},
                                   content);
    _layout = new VantrelSwitch(QStringLiteral("aiStyleLayoutSwitch"));
    // Set before the toggled handler is connected, so showing the initial value does not run the
    // handler and _options keeps its defaults until the first real toggle.
    _layout->setChecked(_options.allowLayoutAdjustments);
    row->setTrailing(_layout);
    connect(_layout, &QAbstractButton::toggled, this, [this](bool on) {
        // The whole value is replaced, and just its first member follows the switch; the other two
        // are constants here. Clicks that come later read the new value, while requests already
        // started hold their own copy.
        _options = AiStyleOptions{on, true, QStringLiteral("standard")};
    });
    column->addWidget(row);

    auto *buttons = new QHBoxLayout();
    buttons->setSpacing(kGap);
    _generate = new VantrelButton({.text = QStringLiteral("生成方案"),
                                   .kind = VantrelButton::Kind::primary,
                                   .icon = VantrelIcon::autoAwesome,
                                   .key = QStringLiteral("aiStyleGenerate")},
                                  content);
    _cancelPreview = new VantrelButton({.text = QStringLiteral("取消预览"),
                                        .kind = VantrelButton::Kind::secondary,
                                        .key = QStringLiteral("aiStyleCancelPreview")},
                                       content);
    buttons->addWidget(_generate);
    buttons->addWidget(_cancelPreview);
    buttons->addStretch(1);
    column->addLayout(buttons);
    // The click handlers hold the controller weakly, so the panel's _controller member stays the
    // panel's one lasting owner of it.
    const std::weak_ptr<AiStylistController> weak = _controller;
    connect(_generate, &QAbstractButton::clicked, this, [this, weak] {
        // The coroutine lambda captures nothing and takes its data as by-value parameters, because
        // the closure is a temporary that is gone after this statement while the coroutine frame
        // lives on. The frame thus owns the controller, the options and the prompt as they were at
        // the click, and the request can outlast the panel.
        if (auto alive = weak.lock())
            async::spawn([](std::shared_ptr<AiStylistController> held, AiStyleOptions options,
                            QString prompt) -> QCoro::Task<void> {
                (void)co_await held->loadPlans(std::move(options), std::move(prompt));
            }(std::move(alive), _options, _prompt->text()));
    });
    connect(_cancelPreview, &QAbstractButton::clicked, this, [weak] {
        if (auto alive = weak.lock())
            alive->clearPreview();
    });

    // Holds the widget from buildDynamic(), between the fixed controls and the stretch, so
    // replacing it leaves the prompt text and the switch untouched.
    _dynamicLayout = new QVBoxLayout();
    _dynamicLayout->setContentsMargins(0, 0, 0, 0);
    column->addLayout(_dynamicLayout);
    column->addStretch(1);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new VantPanel(content, QMargins(16, 16, 16, 16), this));
    connect(_controller.get(), &AiStylistController::changed, this, &AiStylistPanel::sync);
    // The first pass shows the state the controller already has, since changed reports later
    // changes alone.
    sync();
}

AiStylistPanel::~AiStylistPanel() = default;

void AiStylistPanel::showEvent(QShowEvent *event)
{
    _title->setVisible(!VantPanelScope::isEmbedded(this));
    QWidget::showEvent(event);
}

// Brings the widgets in line with the controller's state and _applying. It can run while a button
// of the dynamic part is still emitting clicked: a QCoro task starts at once, so applyPreview()
// gets here from within the apply button's own click.
void AiStylistPanel::sync()
{
    const AiStylistState &state = _controller->state();
    _title->setVisible(!VantPanelScope::isEmbedded(this));
    const bool loading = state.status == AiStylistStatus::loading;
    _generate->setEnabled(!loading);
    _generate->setBusy(loading);
    // The new content is complete before replaceLater is called with it, so buildDynamic() must
    // not rely on the old content being gone.
    replaceLater(_dynamicLayout, _dynamic, buildDynamic());
}

QWidget *AiStylistPanel::buildDynamic()
{
    const AiStylistState &state = _controller->state();
    const auto theme = VantrelTheme::of(this);
    auto *dynamic = new QWidget(this);
    auto *layout = new QVBoxLayout(dynamic);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kGap);
    // Whatever failed, the member reads the one text; the failure's own message is not shown.
    if (state.failure) {
        layout->addWidget(text(QStringLiteral("AI 造景暂时不可用。"),
                               VantrelText::tinted(theme->textTheme.bodySmall, theme->colorScheme.error), "aiStyleFailure",
                               dynamic));
    }
    // While one preview is being made, the preview buttons of all listed plans are disabled, not
    // just that of the chosen plan.
    const bool previewing = state.status == AiStylistStatus::previewing;
    for (const AiStylePlan &plan : state.plans)
        layout->addWidget(buildPlanCard(plan, previewing, dynamic));
    if (state.preview)
        layout->addWidget(buildPreviewCard(*state.preview, dynamic));
    return dynamic;
}

QWidget *AiStylistPanel::buildPlanCard(const AiStylePlan &plan, bool previewing, QWidget *parent)
{
    const auto theme = VantrelTheme::of(this);
    auto *card = new Card(parent);
    card->setObjectName(QStringLiteral("aiStylePlanCard"));
    // previewButton() finds a card through this property together with the object name, so both
    // must change together with that lookup.
    card->setProperty("planId", plan.id);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
    column->setSpacing(4);
    column->addWidget(text(shown(plan.title), VantrelText::tinted(theme->textTheme.titleSmall, T::slate, 600), "planTitle", card));
    column->addWidget(text(shown(plan.summary), VantrelText::tinted(theme->textTheme.bodySmall, T::ink), "planSummary", card));
    column->addWidget(text(QStringLiteral("预计风险 ") + shown(plan.riskHint),
                           VantrelText::tinted(theme->textTheme.bodySmall, T::mutedInk), "planRisk", card));
    auto *preview = new VantrelButton({.text = QStringLiteral("预览"), .kind = VantrelButton::Kind::secondary,
                                       .key = QStringLiteral("aiStylePreviewPlan")},
                                      card);
    preview->setEnabled(!previewing);
    const std::weak_ptr<AiStylistController> weak = _controller;
    // The plan is captured by value, because the reference points into the controller's state,
    // which may have changed by the time of the click. The options are not captured but read from
    // the panel at the click, so a switch toggled after the plans were listed counts for the
    // preview.
    connect(preview, &QAbstractButton::clicked, this, [this, weak, plan] {
        if (auto alive = weak.lock())
            async::spawn([](std::shared_ptr<AiStylistController> held, AiStylePlan chosen,
                            AiStyleOptions options) -> QCoro::Task<void> {
                (void)co_await held->previewPlan(std::move(chosen), std::move(options));
            }(std::move(alive), plan, _options));
    });
    column->addWidget(preview, 0, Qt::AlignLeft);
    return card;
}

QWidget *AiStylistPanel::buildPreviewCard(const AiStylePreviewResult &preview, QWidget *parent)
{
    const auto theme = VantrelTheme::of(this);
    auto *card = new Card(parent);
    card->setObjectName(QStringLiteral("aiStylePreviewCard"));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
    column->setSpacing(4);
    column->addWidget(text(QStringLiteral("预览：") + shown(preview.patch.title),
                           VantrelText::tinted(theme->textTheme.titleSmall, T::slate, 600), "previewTitle", card));
    column->addWidget(text(QStringLiteral("不会修改手动家具和皮肤 · 风险 ") + shown(preview.validation.riskLevel),
                           VantrelText::tinted(theme->textTheme.bodySmall, T::mutedInk), "previewRisk", card));
    // Of several blocked reasons the first is shown. The check also guards first(), which must not
    // be called on an empty list.
    if (!preview.validation.blockedReasons.isEmpty()) {
        column->addWidget(text(shown(preview.validation.blockedReasons.first()),
                               VantrelText::tinted(theme->textTheme.bodySmall, theme->colorScheme.error),
                               "previewBlockedReason", card));
    }
    // A patch waiting for approval gets a notice in place of the apply button, and applyButton()
    // then finds no button.
    if (preview.patch.status == QLatin1String("PENDING_APPROVAL")) {
        column->addWidget(text(QStringLiteral("提案已提交，等待岛主或管理员审批。"),
                               VantrelText::tinted(theme->textTheme.bodySmall, T::ink), "previewPendingApproval", card));
        return card;
    }
    auto *apply = new VantrelButton({.text = QStringLiteral("应用方案"), .kind = VantrelButton::Kind::primary,
                                     .key = QStringLiteral("aiStyleApply")},
                                    card);
    // A "DRAFT" patch with valid true is enabled; with valid false, or with another status, the
    // button is still shown but disabled. During a commit it is disabled and busy, and since
    // sync() rebuilds the card, both values must come from _applying here.
    apply->setEnabled(preview.patch.status == QLatin1String("DRAFT") && preview.validation.valid && !_applying);
    apply->setBusy(_applying);
    connect(apply, &QAbstractButton::clicked, this, [this] { async::spawn(applyPreview()); });
    column->addWidget(apply, 0, Qt::AlignLeft);
    return card;
}

// Commits the previewed patch and shows progress meanwhile. Code after the co_await may run when
// the panel is gone, so what it needs is copied into the coroutine frame first.
QCoro::Task<void> AiStylistPanel::applyPreview()
{
    const std::optional<AiStylePreviewResult> &preview = _controller->state().preview;
    // Checked again here because the button reflects the last sync(); _applying stops a second
    // commit while one runs, and an empty commit action would throw when called.
    if (!preview || !preview->validation.valid || _applying || !_commit)
        co_return;
    QPointer<AiStylistPanel> self(this);
    // The copy keeps the callable and its captures alive for the whole wait, even if the panel and
    // its _commit are destroyed.
    const CommitAction commit = _commit;
    // The id is copied because preview refers into the controller's state, which may change during
    // the wait.
    const QString patchId = preview->patch.id;
    // Set before sync(), so that the rebuilt apply button is already disabled and busy.
    _applying = true;
    sync();
    // The scene patches controller commits under its own rules and keeps its own failure.
    auto committed = co_await async::attempt(async::invokeTask(commit, patchId));
    // The pointer is null if the panel was destroyed during the wait. Otherwise the flag is
    // cleared on success and failure alike, so the button can be used again.
    if (self) {
        _applying = false;
        sync();
    }
    // Touches no member, so it also runs without the panel. A commit that ends with false is not a
    // failed outcome and leaves no log entry.
    if (committed.failed())
        safeDebugLog("ai-stylist-apply", committed.error());
}

VantrelButton *AiStylistPanel::previewButton(const QString &planId) const
{
    for (QWidget *card : findChildren<QWidget *>(QStringLiteral("aiStylePlanCard"))) {
        // isVisibleTo asks whether the card would show if the panel did, so the lookup also works
        // on a panel not yet shown, and cards hidden within it are skipped.
        if (card->property("planId").toString() == planId && card->isVisibleTo(this))
            return card->findChild<VantrelButton *>(QStringLiteral("aiStylePreviewPlan"));
    }
    return nullptr;
}

VantrelButton *AiStylistPanel::applyButton() const
{
    // The button found may be disabled or busy, so a non-null result does not mean that the patch
    // can be applied now.
    for (VantrelButton *button : findChildren<VantrelButton *>(QStringLiteral("aiStyleApply"))) {
        if (button->isVisibleTo(this))
            return button;
    }
    return nullptr;
}
