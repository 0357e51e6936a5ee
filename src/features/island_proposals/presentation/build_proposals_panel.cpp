#include "design/widgets/replace_later.h"
#include "features/island_proposals/presentation/build_proposals_panel.h"

#include "design/shell/controller_refresh_button.h"
#include "design/shell/side_panel_frame.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/themed_text_line.h"
#include "features/island_proposals/controllers/build_proposals_controller.h"
#include "features/islands/presentation/island_panel_failure_text.h"
#include "features/islands/presentation/island_panel_state_text.h"
#include "shared/copy/client_messages.h"
#include "shared/formatters/time_labels.h"
#include "shared/json/json.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int gap = 8;
constexpr int smallGap = 4;
constexpr int lineBottom = 16;
constexpr int busySize = 18;

QWidget *busyIndicator(QWidget *parent, int width)
{
    auto *bar = busyBar(parent, width);
    bar->setObjectName(QStringLiteral("busy"));
    return bar;
}

QString statusLabel(BuildProposalStatus status)
{
    switch (status) {
    case BuildProposalStatus::open: return QStringLiteral("待协作");
    case BuildProposalStatus::approved: return QStringLiteral("已通过");
    case BuildProposalStatus::rejected: return QStringLiteral("已拒绝");
    case BuildProposalStatus::canceled: return QStringLiteral("已取消");
    case BuildProposalStatus::applied: return QStringLiteral("已应用");
    }
    return {};
}

QToolButton *actionButton(const QString &name, const QString &text, const QString &tooltip, bool enabled, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(text);
    button->setToolTip(tooltip);
    button->setAutoRaise(true);
    button->setEnabled(enabled);
    return button;
}

} // namespace

BuildProposalDraft BuildProposalsPanel::buildingDraft()
{
    return {BuildProposalType::addBuilding, BuildProposalTargetType::building, std::nullopt,
            JsonObjectValue(Json::parse(R"({"type":"GAME_ROOM","name":"战术屋","position":{"x":0,"y":0},"rotation":0,
                                            "size":{"width":2,"height":2},"state":{}})")),
            QStringLiteral("提议添加一个战术屋。")};
}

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
    if (!_options.now)
        _options.now = [] { return QDateTime::currentDateTimeUtc(); };
    const SidePanelFrame frame = buildSidePanelFrame(this, QStringLiteral("建设提案"));
    _header = frame.header;
    _bodyLayout = frame.body;
    connect(_controller.get(), &BuildProposalsController::changed, this, &BuildProposalsPanel::rebuild);
    rebuild();
}

BuildProposalsPanel::~BuildProposalsPanel() = default;

void BuildProposalsPanel::rebuild()
{
    const BuildProposalsState &state = _controller->state();
    const bool hasAction = state.status != BuildProposalsStatus::loading;
    if (!_refresh || hasAction != _refreshHasAction) {
        auto *button =
            controllerRefreshButton(_controller, QStringLiteral("刷新提案"), hasAction, state.isRefreshing, this);
        button->setObjectName(QStringLiteral("refreshProposals"));
        replaceLater(_header, _refresh, button);
        _refreshHasAction = hasAction;
    }
    _refresh->setBusy(state.isRefreshing);
    replaceLater(_bodyLayout, _body, buildBody());
}

QWidget *BuildProposalsPanel::buildBody()
{
    const BuildProposalsState &state = _controller->state();
    const auto theme = VantrelTheme::of(this);
    auto *body = new QWidget(this);
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const std::weak_ptr<BuildProposalsController> weak = _controller;

    if (_options.canCreate) {
        auto *row = new QHBoxLayout();
        row->setSpacing(gap);
        const bool enabled = state.showsContent() && !state.submitting;
        auto *building = new QPushButton(QStringLiteral("建筑"), body);
        building->setObjectName(QStringLiteral("submitBuilding"));
        building->setEnabled(enabled);
        if (state.submitting) {
            auto *busy = busyIndicator(building, 16);
            busy->move(6, (building->sizeHint().height() - 4) / 2);
        }
        auto *decoration = new QPushButton(QStringLiteral("装饰"), body);
        decoration->setObjectName(QStringLiteral("submitDecoration"));
        decoration->setFlat(true);
        decoration->setEnabled(enabled);
        connect(building, &QPushButton::clicked, this, [weak] {
            if (auto alive = weak.lock())
                (void)alive->submit(buildingDraft());
        });
        connect(decoration, &QPushButton::clicked, this, [weak] {
            if (auto alive = weak.lock())
                (void)alive->submit(decorationDraft());
        });
        row->addWidget(building);
        row->addWidget(decoration);
        row->addStretch(1);
        layout->addLayout(row);
        layout->addSpacing(gap);
    }

    const auto actionAware = [&] {
        if (state.actionFailure) {
            auto *line = themedTextLine(state.actionFailure->message(), theme->textTheme.bodySmall, *theme, body);
            line->setObjectName(QStringLiteral("actionFailure"));
            layout->addWidget(line);
            layout->addSpacing(gap);
        }
        if (state.refreshFailure && !state.refreshFailure->isTransientReadFailure()) {
            auto *line = themedTextLine(ClientMessages::syncFailure(state.refreshFailure->message()),
                                        theme->textTheme.bodySmall, *theme, body);
            line->setObjectName(QStringLiteral("syncFailure"));
            layout->addWidget(line);
            layout->addSpacing(gap);
        }
    };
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
        const qsizetype shown = std::min<qsizetype>(state.proposals.size(), listedProposals);
        for (qsizetype i = 0; i < shown; ++i) {
            const BuildProposal &proposal = state.proposals.at(i);
            layout->addWidget(buildLine(proposal, state.mutatingProposalId == proposal.id, body));
        }
        if (state.proposals.size() > listedProposals) {
            const QString moreText = QStringLiteral("还有 ") + QString::number(state.proposals.size() - listedProposals)
                                     + QStringLiteral(" 个提案");
            auto *more = themedTextLine(moreText, theme->textTheme.bodySmall, *theme, body);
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

QWidget *BuildProposalsPanel::buildLine(const BuildProposal &proposal, bool isMutating, QWidget *parent)
{
    const auto theme = VantrelTheme::of(this);
    auto *line = new QWidget(parent);
    line->setObjectName(QStringLiteral("proposalLine"));
    line->setProperty("proposalId", proposal.id);
    auto *column = new QVBoxLayout(line);
    column->setContentsMargins(0, 0, 0, lineBottom);
    column->setSpacing(0);

    auto *top = new QHBoxLayout();
    auto *title = themedTextLine(buildProposalPatchTitle(proposal), theme->textTheme.titleSmall, *theme, line);
    title->setObjectName(QStringLiteral("proposalTitle"));
    top->addWidget(title, 1);
    auto *status = themedTextLine(statusLabel(proposal.status), theme->textTheme.labelMedium, *theme, line);
    status->setObjectName(QStringLiteral("proposalStatus"));
    top->addWidget(status);
    column->addLayout(top);
    column->addSpacing(smallGap);
    column->addWidget(themedTextLine(buildProposalTypeLabel(proposal.type) + QStringLiteral(" · ")
                                         + relativeTimeLabel(proposal.createdAt, _options.now()),
                                     theme->textTheme.bodySmall, *theme, line));
    if (const auto position = buildProposalPosition(proposal)) {
        auto *where = themedTextLine(QStringLiteral("位置 ") + QString::number(position->x, 'f', 1) + QStringLiteral(", ")
                                         + QString::number(position->y, 'f', 1),
                                     theme->textTheme.bodySmall, *theme, line);
        where->setObjectName(QStringLiteral("proposalPosition"));
        column->addWidget(where);
    }
    if (proposal.reason)
        column->addWidget(themedTextLine(*proposal.reason, theme->textTheme.bodySmall, *theme, line));
    column->addSpacing(smallGap);

    auto *actions = new QHBoxLayout();
    actions->setSpacing(smallGap);
    auto *votes = themedTextLine(QStringLiteral("赞成 ") + QString::number(proposal.votes.up) + QStringLiteral(" · 反对 ")
                                     + QString::number(proposal.votes.down),
                                 theme->textTheme.bodySmall, *theme, line);
    votes->setObjectName(QStringLiteral("proposalVotes"));
    actions->addWidget(votes);
    const bool open = !isMutating && proposal.status == BuildProposalStatus::open;
    const std::weak_ptr<BuildProposalsController> weak = _controller;
    const QString id = proposal.id;
    auto *up = actionButton(QStringLiteral("voteUp"), QStringLiteral("▲"), QStringLiteral("赞成提案"), open, line);
    auto *down = actionButton(QStringLiteral("voteDown"), QStringLiteral("▼"), QStringLiteral("反对提案"), open, line);
    connect(up, &QToolButton::clicked, this, [weak, id] {
        if (auto alive = weak.lock())
            (void)alive->vote(id, BuildProposalVoteValue::up);
    });
    connect(down, &QToolButton::clicked, this, [weak, id] {
        if (auto alive = weak.lock())
            (void)alive->vote(id, BuildProposalVoteValue::down);
    });
    actions->addWidget(up);
    actions->addWidget(down);
    if (_options.canManage) {
        auto *approve = actionButton(QStringLiteral("approve"), QStringLiteral("✓"), QStringLiteral("通过提案"), open, line);
        auto *reject = actionButton(QStringLiteral("reject"), QStringLiteral("✕"), QStringLiteral("拒绝提案"), open, line);
        auto *apply = actionButton(QStringLiteral("apply"), QStringLiteral("⚒"), QStringLiteral("应用提案"),
                                   !isMutating && proposal.status == BuildProposalStatus::approved, line);
        connect(approve, &QToolButton::clicked, this, [weak, id] {
            if (auto alive = weak.lock())
                (void)alive->approve(id);
        });
        connect(reject, &QToolButton::clicked, this, [weak, id] {
            if (auto alive = weak.lock())
                (void)alive->reject(id);
        });
        connect(apply, &QToolButton::clicked, this, [weak, id] {
            if (auto alive = weak.lock())
                (void)alive->apply(id);
        });
        actions->addWidget(approve);
        actions->addWidget(reject);
        actions->addWidget(apply);
    }
    if (isMutating)
        actions->addWidget(busyIndicator(line, busySize));
    actions->addStretch(1);
    column->addLayout(actions);
    return line;
}
