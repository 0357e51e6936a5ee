/*
 * Builds the proposals panel out of the controller's state. The constructor lays out a fixed frame
 * and connects the controller's changed signal to rebuild, which keeps the refresh button where it
 * can and replaces the body whole. buildBody adds the create buttons and picks the content by
 * status; buildLine draws one proposal with its votes and actions. Clicks do not touch the
 * widgets: they call the controller, and what the user sees next comes from the state at the
 * following rebuild.
 */
#include "design/widgets/replace_later.h"
#include "features/island_proposals/presentation/build_proposals_panel.h"

#include "design/controls/vantrel_button.h"
#include "design/controls/vantrel_control_tokens.h"
#include "design/controls/vantrel_icon_button.h"
#include "design/controls/vantrel_list_row.h"
#include "design/shell/controller_refresh_button.h"
#include "design/theme/vantrel_colors.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/themed_text_line.h"
#include "design/widgets/vantrel_text.h"
#include "features/island_proposals/controllers/build_proposals_controller.h"
#include "features/islands/presentation/island_panel_failure_text.h"
#include "features/islands/presentation/island_panel_state_text.h"
#include "shared/copy/client_messages.h"
#include "shared/formatters/time_labels.h"
#include "shared/json/json.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QVBoxLayout>

namespace {

namespace T = VantrelControlTokens;

constexpr int gap = 8;
constexpr int smallGap = 4;
constexpr int lineBottom = 8;
constexpr int busySize = 18;
constexpr int actionSize = 32;

VantrelTextStyle muted(const VantrelTheme &theme)
{
    VantrelTextStyle style = VantrelText::tinted(theme.textTheme.bodySmall, T::mutedInk);
    return style;
}

// The status of a proposal as a small pill: blue while open or approved, green once applied,
// grey when rejected or cancelled.
class StatusPill final : public QWidget {
public:
    // Tone, font and size are settled once here, which suffices because a rebuild makes new pills
    // instead of changing old ones.
    StatusPill(const QString &text, BuildProposalStatus status, QWidget *parent) : QWidget(parent), _text(text)
    {
        setObjectName(QStringLiteral("proposalStatus"));
        setAccessibleName(text);
        switch (status) {
        case BuildProposalStatus::open:
        case BuildProposalStatus::approved: _tone = T::accent; break;
        case BuildProposalStatus::applied: _tone = 0xFF2E7D5B; break;
        case BuildProposalStatus::rejected:
        case BuildProposalStatus::canceled: _tone = T::mutedInk; break;
        }
        const auto theme = VantrelTheme::of(parent);
        VantrelTextStyle style = theme->textTheme.labelSmall;
        style.weight = 600;
        _font = theme->font(style);
        setFixedSize(QFontMetrics(_font).horizontalAdvance(text) + 16, 22);
    }
    [[nodiscard]] QString text() const { return _text; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath pill;
        // The half-pixel inset keeps the antialiased edge inside the widget. It leaves a height of
        // 21, so a radius of 11 rounds the ends fully.
        pill.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 11, 11);
        // The background is the text tone at 12 percent opacity, so one tone sets both.
        painter.fillPath(pill, argb(withOpacity(_tone, 0.12)));
        painter.setFont(_font);
        painter.setPen(argb(_tone));
        painter.drawText(rect(), Qt::AlignCenter, _text);
    }

private:
    QString _text;
    QRgb _tone = T::accent;
    QFont _font;
};

QWidget *busyIndicator(QWidget *parent, int width)
{
    auto *bar = busyBar(parent, width);
    bar->setObjectName(QStringLiteral("busy"));
    return bar;
}

QString statusLabel(BuildProposalStatus status)
{
    // No default case, so a compiler with switch warnings can point out a status added later.
    switch (status) {
    case BuildProposalStatus::open: return QStringLiteral("待协作");
    case BuildProposalStatus::approved: return QStringLiteral("已通过");
    case BuildProposalStatus::rejected: return QStringLiteral("已拒绝");
    case BuildProposalStatus::canceled: return QStringLiteral("已取消");
    case BuildProposalStatus::applied: return QStringLiteral("已应用");
    }
    return {};
}

VantrelIconButton *actionButton(const QString &name, VantrelIcon icon, const QString &tooltip, bool enabled,
                               QWidget *parent)
{
    auto *button = new VantrelIconButton({.icon = icon,
                                          .label = tooltip,
                                          .key = name,
                                          .size = QSize(actionSize, actionSize),
                                          .iconSize = 18,
                                          .tone = VantrelIconButton::Tone::quiet},
                                         parent);
    button->setEnabled(enabled);
    return button;
}

} // namespace

// A ready-made draft, since the panel has no form. It is static, so the click handler can call it
// without capturing the panel. Once listed, this patch would show the title 战术屋 and the position
// 0.0, 0.0.
BuildProposalDraft BuildProposalsPanel::buildingDraft()
{
    return {BuildProposalType::addBuilding, BuildProposalTargetType::building, std::nullopt,
            JsonObjectValue(Json::parse(R"({"type":"GAME_ROOM","name":"战术屋","position":{"x":0,"y":0},"rotation":0,
                                            "size":{"width":2,"height":2},"state":{}})")),
            QStringLiteral("提议添加一个战术屋。")};
}

// This patch carries no name, so its title falls back to the assetKey, seed/korvane/sign, and its
// position reads 1.0, 0.0.
BuildProposalDraft BuildProposalsPanel::decorationDraft()
{
    return {BuildProposalType::addDecoration, BuildProposalTargetType::decoration, std::nullopt,
            JsonObjectValue(Json::parse(R"({"type":"SIGN","assetKey":"seed/korvane/sign","position":{"x":1,"y":0},
                                            "rotation":0,"scale":1,"layer":1})")),
            QStringLiteral("提议添加一个小队标识。")};
}

BuildProposalsPanel::BuildProposalsPanel(Options options, std::shared_ptr<BuildProposalsController> controller,
                                         QWidget *parent)
    : QWidget(parent), _options(std::move(options)), _controller(std::move(controller))
{
    // The clock can be supplied through the options, which makes the relative times controllable;
    // without one, the current UTC time is used. The check has to come before rebuild, because
    // calling an empty std::function throws.
    if (!_options.now)
        _options.now = [] { return QDateTime::currentDateTimeUtc(); };
    // The HUD frame shows the title; the panel leads with its refresh action.
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _header = new QHBoxLayout();
    _header->addStretch(1);
    column->addLayout(_header);
    _bodyLayout = new QVBoxLayout();
    _bodyLayout->setContentsMargins(0, 4, 0, 0);
    column->addLayout(_bodyLayout);
    column->addStretch(1); // the content at the top of a taller panel
    // With the panel as receiver, Qt drops the connection when the panel is destroyed, even if the
    // controller lives on.
    connect(_controller.get(), &BuildProposalsController::changed, this, &BuildProposalsPanel::rebuild);
    // The signal reports later changes only, so the first state is drawn by hand. The header and
    // body layouts must exist by now.
    rebuild();
}

BuildProposalsPanel::~BuildProposalsPanel() = default;

void BuildProposalsPanel::rebuild()
{
    const BuildProposalsState &state = _controller->state();
    const bool hasAction = state.status != BuildProposalsStatus::loading;
    // The button is remade on the first call and when loading starts or ends, as hasAction is
    // passed at its creation. Otherwise the same widget stays, so a refresh over shown content
    // does not swap it under the pointer.
    if (!_refresh || hasAction != _refreshHasAction) {
        auto *button =
            controllerRefreshButton(_controller, QStringLiteral("刷新提案"), hasAction, state.isRefreshing, this);
        button->setObjectName(QStringLiteral("refreshProposals"));
        replaceLater(_header, _refresh, button);
        _refreshHasAction = hasAction;
    }
    // Runs for a kept button too, whose busy state would otherwise go stale.
    _refresh->setBusy(state.isRefreshing);
    // The whole body is replaced instead of being patched. Deleting the old one at once would
    // destroy a clicked button still on the call stack if the controller emits changed during that
    // click.
    replaceLater(_bodyLayout, _body, buildBody());
}

// Returns a finished widget that rebuild installs. The widgets made here take body as their
// parent, so they go away together with it.
QWidget *BuildProposalsPanel::buildBody()
{
    const BuildProposalsState &state = _controller->state();
    const auto theme = VantrelTheme::of(this);
    auto *body = new QWidget(this);
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The click handlers hold a weak pointer, so a connection does not keep the controller alive,
    // and a click after it is gone does nothing.
    const std::weak_ptr<BuildProposalsController> weak = _controller;

    if (_options.canCreate) {
        auto *row = new QHBoxLayout();
        row->setSpacing(gap);
        // A running submit disables both buttons, so a second draft cannot be sent from here until
        // it ends. Nor can one be sent while the state shows no content.
        const bool enabled = state.showsContent() && !state.submitting;
        auto *building = new VantrelButton({.text = QStringLiteral("建筑"),
                                            .kind = VantrelButton::Kind::primary,
                                            .icon = VantrelIcon::addHomeWork,
                                            .key = QStringLiteral("submitBuilding")},
                                           body);
        building->setEnabled(enabled);
        building->setBusy(state.submitting);
        auto *decoration = new VantrelButton({.text = QStringLiteral("装饰"),
                                              .kind = VantrelButton::Kind::secondary,
                                              .icon = VantrelIcon::flag,
                                              .key = QStringLiteral("submitDecoration")},
                                             body);
        decoration->setEnabled(enabled);
        // The result is discarded here; a failed action is shown from state.actionFailure at a
        // later rebuild.
        connect(building, &QAbstractButton::clicked, this, [weak] {
            if (auto alive = weak.lock())
                (void)alive->submit(buildingDraft());
        });
        connect(decoration, &QAbstractButton::clicked, this, [weak] {
            if (auto alive = weak.lock())
                (void)alive->submit(decorationDraft());
        });
        row->addWidget(building);
        row->addWidget(decoration);
        row->addStretch(1);
        layout->addLayout(row);
        layout->addSpacing(gap);
    }

    // Adds the failure lines above content that is still shown, so it runs for ready and empty
    // only. Both lines can appear together, the action's first.
    const auto actionAware = [&] {
        if (state.actionFailure) {
            VantrelTextStyle errorStyle = VantrelText::tinted(theme->textTheme.bodySmall, theme->colorScheme.error);
            auto *line = new VantrelText(state.actionFailure->message(), errorStyle, body);
            line->setObjectName(QStringLiteral("actionFailure"));
            layout->addWidget(line);
            layout->addSpacing(gap);
        }
        // A transient read failure is left out: the content already shown stays, without an error
        // line.
        if (state.refreshFailure && !state.refreshFailure->isTransientReadFailure()) {
            VantrelTextStyle errorStyle = VantrelText::tinted(theme->textTheme.bodySmall, theme->colorScheme.error);
            auto *line = new VantrelText(ClientMessages::syncFailure(state.refreshFailure->message()), errorStyle, body);
            line->setObjectName(QStringLiteral("syncFailure"));
            layout->addWidget(line);
            layout->addSpacing(gap);
        }
    };
    // Used when there is nothing to list, so the failure text takes the place of the content. The
    // arguments are UTF-8 literals with Chinese text, hence fromUtf8.
    const auto failureText = [&](const char *title, const char *fallback) {
        layout->addWidget(
            islandPanelFailureText(QString::fromUtf8(title), state.failure, QString::fromUtf8(fallback), body));
    };

    switch (state.status) {
    case BuildProposalsStatus::loading:
        layout->addSpacing(16);
        layout->addWidget(busyIndicator(body, 48), 0, Qt::AlignCenter);
        layout->addSpacing(16);
        break;
    case BuildProposalsStatus::ready: {
        actionAware();
        // At most listedProposals rows are drawn, in the order of the state. std::min is given
        // qsizetype because both arguments must have one type.
        const qsizetype shown = std::min<qsizetype>(state.proposals.size(), listedProposals);
        for (qsizetype i = 0; i < shown; ++i) {
            const BuildProposal &proposal = state.proposals.at(i);
            // Busy is decided per row: just the proposal whose id equals mutatingProposalId has
            // its buttons disabled by the running action, while other rows are unaffected.
            layout->addWidget(buildLine(proposal, state.mutatingProposalId == proposal.id, body));
        }
        if (state.proposals.size() > listedProposals) {
            // Counts what the cap left out, so three proposals above it read 还有 3 个提案.
            const QString moreText = QStringLiteral("还有 ") + QString::number(state.proposals.size() - listedProposals)
                                     + QStringLiteral(" 个提案");
            auto *more = new VantrelText(moreText, muted(*theme), body);
            more->setObjectName(QStringLiteral("moreProposals"));
            layout->addWidget(more);
        }
        break;
    }
    case BuildProposalsStatus::empty:
        actionAware();
        layout->addWidget(new IslandPanelStateText(QStringLiteral("还没有建设提案"),
                                                   QStringLiteral("可以先提交一个安全默认的小提案。"), std::nullopt, body));
        break;
    case BuildProposalsStatus::offline: failureText("暂时无法读取提案", "请稍后重试。"); break;
    case BuildProposalsStatus::forbidden: failureText("暂无提案可见权限", "你暂时没有查看建设提案的权限。"); break;
    case BuildProposalsStatus::notFound: failureText("没有找到这个岛的提案", "当前岛可能不可用。"); break;
    case BuildProposalsStatus::error: failureText("建设提案还不可用", "暂时无法读取内容，请刷新后重试。"); break;
    }
    return body;
}

// Stacks up to three parts: the list row, an optional position, and the votes with their buttons.
// The proposal is a reference into the controller's state, so nothing that outlives this call may
// keep it.
QWidget *BuildProposalsPanel::buildLine(const BuildProposal &proposal, bool isMutating, QWidget *parent)
{
    const auto theme = VantrelTheme::of(this);
    auto *line = new QWidget(parent);
    line->setObjectName(QStringLiteral("proposalLine"));
    line->setProperty("proposalId", proposal.id);
    auto *column = new QVBoxLayout(line);
    column->setContentsMargins(0, 0, 0, lineBottom);
    column->setSpacing(0);

    // Time is measured against the options' clock, and only at a rebuild, so the label does not
    // advance between rebuilds.
    QStringList lines{buildProposalTypeLabel(proposal.type) + QStringLiteral(" · ")
                      + relativeTimeLabel(proposal.createdAt, _options.now())};
    if (proposal.reason) {
        lines << *proposal.reason;
    }
    auto *row = new VantrelListRow({.title = buildProposalPatchTitle(proposal),
                                    .subtitles = lines,
                                    .key = QStringLiteral("proposalRow"),
                                    .icon = proposal.type == BuildProposalType::addDecoration ? VantrelIcon::park
                                                                                               : VantrelIcon::homeWork},
                                   line);
    row->setTrailing(new StatusPill(statusLabel(proposal.status), proposal.status, nullptr));
    column->addWidget(row);
    // Without two numeric coordinates this part is left out. One decimal is shown, so 1 reads 1.0
    // and 2.54 reads 2.5.
    if (const auto position = buildProposalPosition(proposal)) {
        auto *where = new VantrelText(QStringLiteral("位置 ") + QString::number(position->x, 'f', 1) + QStringLiteral(", ")
                                          + QString::number(position->y, 'f', 1),
                                      muted(*theme), line);
        where->setObjectName(QStringLiteral("proposalPosition"));
        auto *indented = new QHBoxLayout();
        indented->setContentsMargins(58, 0, 0, 0);
        indented->addWidget(where);
        column->addLayout(indented);
    }

    auto *actions = new QHBoxLayout();
    actions->setContentsMargins(58, 2, 0, 0);
    actions->setSpacing(smallGap);
    auto *votes = new VantrelText(QStringLiteral("赞成 ") + QString::number(proposal.votes.up) + QStringLiteral(" · 反对 ")
                                      + QString::number(proposal.votes.down),
                                  muted(*theme), line, 1);
    votes->setObjectName(QStringLiteral("proposalVotes"));
    // The votes take the spare width, which pushes the buttons to the right.
    actions->addWidget(votes, 1, Qt::AlignVCenter);
    // Voting, approving and rejecting need an open proposal, applying needs an approved one, and a
    // running action on this row blocks all of them. An approved idle row thus enables only apply;
    // a rejected, canceled or applied one enables nothing.
    const bool open = !isMutating && proposal.status == BuildProposalStatus::open;
    const std::weak_ptr<BuildProposalsController> weak = _controller;
    // Copied for the handlers, since the proposal may have left the state by the time of a click.
    const QString id = proposal.id;
    auto *up = actionButton(QStringLiteral("voteUp"), VantrelIcon::thumbUp, QStringLiteral("赞成提案"), open, line);
    auto *down = actionButton(QStringLiteral("voteDown"), VantrelIcon::thumbDown, QStringLiteral("反对提案"), open, line);
    connect(up, &QAbstractButton::clicked, this, [weak, id] {
        if (auto alive = weak.lock())
            (void)alive->vote(id, BuildProposalVoteValue::up);
    });
    connect(down, &QAbstractButton::clicked, this, [weak, id] {
        if (auto alive = weak.lock())
            (void)alive->vote(id, BuildProposalVoteValue::down);
    });
    actions->addWidget(up);
    actions->addWidget(down);
    // Without canManage these buttons are not created at all, instead of being disabled.
    if (_options.canManage) {
        auto *approve = actionButton(QStringLiteral("approve"), VantrelIcon::check, QStringLiteral("通过提案"), open, line);
        auto *reject = actionButton(QStringLiteral("reject"), VantrelIcon::block, QStringLiteral("拒绝提案"), open, line);
        auto *apply = actionButton(QStringLiteral("apply"), VantrelIcon::construction, QStringLiteral("应用提案"),
                                   !isMutating && proposal.status == BuildProposalStatus::approved, line);
        connect(approve, &QAbstractButton::clicked, this, [weak, id] {
            if (auto alive = weak.lock())
                (void)alive->approve(id);
        });
        connect(reject, &QAbstractButton::clicked, this, [weak, id] {
            if (auto alive = weak.lock())
                (void)alive->reject(id);
        });
        connect(apply, &QAbstractButton::clicked, this, [weak, id] {
            if (auto alive = weak.lock())
                (void)alive->apply(id);
        });
        actions->addWidget(approve);
        actions->addWidget(reject);
        actions->addWidget(apply);
    }
    // Stands after the buttons, which are disabled while it shows.
    if (isMutating)
        actions->addWidget(busyIndicator(line, busySize));
    column->addLayout(actions);
    return line;
}
