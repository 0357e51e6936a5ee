/*
 * Lists the viewer's islands grouped by role, with a summary of the archipelago and a box for
 * opening a friend's link. The constructor builds the lasting frame: header, body slot, link box
 * and scroll area. A change in the island list or the switcher runs rebuild(), which renews the
 * refresh button only when needed but always swaps in a new body from buildBody(), with one
 * buildLine() row per island. Clicks go to the controllers or to the callbacks in _deps, and
 * controller changes come back through the same changed signals.
 */
#include "design/widgets/replace_later.h"
#include "features/island_sharing/presentation/my_islands_panel.h"

#include "design/controls/vantrel_button.h"
#include "design/controls/vantrel_control_tokens.h"
#include "design/controls/vantrel_list_row.h"
#include "design/controls/vantrel_scroll_area.h"
#include "design/controls/vantrel_section_heading.h"
#include "design/shell/controller_refresh_button.h"
#include "design/shell/vant_panel.h"
#include "design/shell/vant_panel_scope.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/themed_text_line.h"
#include "design/widgets/vantrel_icon_label.h"
#include "design/widgets/vantrel_text.h"
#include "features/island_sharing/presentation/share_link_quick_open.h"
#include "features/islands/controllers/island_switcher_controller.h"
#include "features/islands/controllers/my_islands_controller.h"
#include "features/islands/domain/island_role_permissions.h"
#include "features/islands/presentation/island_panel_failure_text.h"
#include "features/islands/presentation/island_panel_state_text.h"
#include "shared/copy/client_messages.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace {

// padding frames the panel when it stands alone; gap follows each group and, in an embedded panel,
// is the strip kept for the scroll bar.
constexpr int padding = 16;
constexpr int gap = 8;

// Two short lines under the island's name: where the viewer stands, then the role and the size.
QStringList lineTexts(const IslandMembershipSummary &entry, bool current, bool isDefault)
{
    // An island that is both current and default gets three parts on this line, joined by dots;
    // one that is neither gets just the relationship label. The line is therefore never without a
    // part.
    QStringList first;
    if (current)
        first << QStringLiteral("当前访问");
    if (isDefault)
        first << QStringLiteral("常驻入口");
    first << islandRelationshipLabel(entry.membership.role);
    return {first.join(QStringLiteral(" · ")), islandRoleLabel(entry.membership.role) + QStringLiteral(" · ")
                                                   + QString::number(entry.island.memberCount) + QStringLiteral(" 位成员")};
}

// A muted line of the panel (the archipelago summary, a failure in the error tone).
VantrelText *panelLine(const QString &text, const char *name, QRgb colour, QWidget *parent)
{
    const auto theme = VantrelTheme::of(parent);
    auto *line = new VantrelText(text, VantrelText::tinted(theme->textTheme.bodySmall, colour), parent);
    line->setObjectName(QString::fromLatin1(name));
    return line;
}

} // namespace

// myIslands must not be null, as it is used here and in every rebuild; the switcher may be.
// openSettings, onIslandSelected and createOwnIsland may be empty and are tested when they are
// about to be called.
MyIslandsPanel::MyIslandsPanel(Dependencies dependencies, QWidget *parent) : QWidget(parent), _deps(std::move(dependencies))
{
    // Either the caller or the scope around the parent can mark the panel as embedded. Embedding
    // drops both the title and the outer VantPanel.
    const bool embedded = _deps.embedded || VantPanelScope::isEmbedded(parent);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *content = new QWidget();
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    _header = new QHBoxLayout();
    if (embedded) {
        // Takes the place of the title and pushes the header's buttons to the right.
        _header->addStretch(1);
    } else {
        auto *title = namedTextLine(QStringLiteral("我的岛"), "my-islands-title", content);
        const auto theme = VantrelTheme::of(this);
        title->setFont(theme->font(theme->textTheme.titleLarge));
        _header->addWidget(title, 1);
    }
    auto *settings = new VantrelButton({.text = QStringLiteral("设置"),
                                        .kind = VantrelButton::Kind::quiet,
                                        .icon = VantrelIcon::settings,
                                        .key = QStringLiteral("my-islands-profile-button")},
                                       content);
    connect(settings, &QAbstractButton::clicked, this, [this] {
        if (_deps.openSettings)
            _deps.openSettings();
    });
    _header->addWidget(settings);
    layout->addLayout(_header);
    // A slot of its own keeps the body between the header and the link box however often it is
    // swapped.
    _bodyLayout = new QVBoxLayout();
    _bodyLayout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(_bodyLayout);
    // Created once and outside the body, so a change in the list does not replace it.
    auto *quickOpen = new ShareLinkQuickOpen(_deps.onOpenShareCode, true, false, content);
    layout->addWidget(quickOpen);
    layout->addStretch(1);

    auto *scroll = new VantrelScrollArea(this);
    scroll->setObjectName(QStringLiteral("my-islands-panel-scroll"));
    scroll->setContent(content);
    if (embedded) {
        // The HUD's frame is the panel already; room at the right for the thin scroll bar.
        layout->setContentsMargins(0, 0, gap, 0);
        outer->addWidget(scroll);
    } else {
        outer->addWidget(new VantPanel(scroll, QMargins(padding, padding, padding, padding), this));
    }

    // Both controllers lead to the same rebuild, because a row shows list data and the switch in
    // progress together.
    connect(_deps.myIslands.get(), &MyIslandsController::changed, this, &MyIslandsPanel::rebuild);
    if (_deps.switcher)
        connect(_deps.switcher.get(), &IslandSwitcherController::changed, this, &MyIslandsPanel::rebuild);
    // On this first call there is no refresh button or body to replace yet; it creates both.
    rebuild();
}

MyIslandsPanel::~MyIslandsPanel() = default;

// Builds the summary from the total, the default island's size and the connections. With 5 nodes
// in all, a default node of size 3.14 and 2 connection edges, the numbers read 5, 3.1 and 2.
// Without a default node the middle part is left out, and a missing archipelago counts as one
// without nodes or edges.
QString MyIslandsPanel::archipelagoSummaryText() const
{
    const MyIslandsState &state = _deps.myIslands->state();
    const ArchipelagoSummary archipelago = state.archipelago.value_or(ArchipelagoSummary{});
    int connected = 0;
    for (const ArchipelagoEdge &edge : archipelago.edges) {
        if (edge.kind == ArchipelagoEdgeKind::connection)
            ++connected;
    }
    // Taken from the state and not from the nodes at hand, since more of the archipelago may still
    // be waiting to be loaded.
    const QString total = QString::number(state.totalNodeCount()) + QStringLiteral(" 个岛 · ");
    const QString tail = QString::number(connected) + QStringLiteral(" 条已连接");
    for (const ArchipelagoNode &node : archipelago.nodes) {
        if (node.isDefault)
            return total + QStringLiteral("默认岛 ") + QString::number(node.sizeScore, 'f', 1) + QStringLiteral(" · ") + tail;
    }
    return total + tail;
}

// Runs on every change of either controller, so it must cope with any status, including a refresh
// in progress.
void MyIslandsPanel::rebuild()
{
    const MyIslandsState &state = _deps.myIslands->state();
    const bool hasAction = state.status != MyIslandsStatus::loading;
    // Whether the button has an action is fixed when it is built, so it is replaced only when that
    // flips, as when the first load ends. Otherwise the same button stays and just its busy state
    // is updated.
    if (!_refresh || hasAction != _refreshHasAction) {
        auto *button = controllerRefreshButton(_deps.myIslands, QStringLiteral("刷新"), hasAction, state.isRefreshing, this);
        replaceLater(_header, _refresh, button);
        _refreshHasAction = hasAction;
    }
    // Relies on replaceLater() having stored the new button in _refresh; on the first call the
    // member was null until then.
    _refresh->setBusy(state.isRefreshing);
    replaceLater(_bodyLayout, _body, buildBody());
}

// Builds a complete body for the current status. The refresh and switcher failures come after the
// switch, so they can appear under any status, for instance below a list that was read earlier.
QWidget *MyIslandsPanel::buildBody()
{
    const MyIslandsState &state = _deps.myIslands->state();
    auto *body = new QWidget(this);
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    // The texts passed in are Chinese literals in UTF-8, so they need fromUtf8(); fromLatin1()
    // would garble them.
    const auto failureText = [&](const char *title, const char *fallback) {
        layout->addWidget(
            islandPanelFailureText(QString::fromUtf8(title), state.failure, QString::fromUtf8(fallback), body));
    };
    switch (state.status) {
    case MyIslandsStatus::loading: {
        layout->addWidget(busyBar(body, 48), 0, Qt::AlignCenter);
        break;
    }
    case MyIslandsStatus::empty:
        layout->addWidget(new IslandPanelStateText(QStringLiteral("还没有加入的岛"),
                                                   QStringLiteral("创建或加入岛屿后，可以在这里查看。"), std::nullopt, body));
        break;
    case MyIslandsStatus::offline: failureText("暂时无法读取岛列表", "暂时无法连接，请检查网络后重试。"); break;
    case MyIslandsStatus::error: failureText("我的岛还不可用", "暂时无法读取内容，请刷新后重试。"); break;
    case MyIslandsStatus::ready: {
        struct Group {
            const char *title;
            QList<IslandMembershipSummary> islands;
        };
        // The array order is the order on screen, and the indexes 0, 1 and 2 are used below to
        // sort islands in and to find the owned ones.
        Group groups[] = {{"我拥有的岛", {}}, {"我协助管理的岛", {}}, {"我访问的岛", {}}};
        for (const IslandMembershipSummary &entry : state.islands) {
            const QString &role = entry.membership.role;
            // Ownership is tested first, so a role that passed both tests would count as owned; a
            // role that passes neither lands in the visited group. Within a group the islands keep
            // the order of state.islands.
            groups[islandRoleOwnsIsland(role) ? 0 : islandRoleHelpsManageIsland(role) ? 1 : 2].islands.append(entry);
        }
        for (const Group &group : groups) {
            if (group.islands.isEmpty())
                continue;
            layout->addWidget(new VantrelSectionHeading(
                {.title = QString::fromUtf8(group.title), .key = QStringLiteral("my-islands-group")}, body));
            for (const IslandMembershipSummary &entry : group.islands)
                layout->addWidget(buildLine(entry, body));
            layout->addSpacing(gap);
        }
        // Offered only to a viewer who owns no island. It depends on the first group, so the
        // sorting above must be done by now.
        if (groups[0].islands.isEmpty()) {
            auto *create = new VantrelButton({.text = QStringLiteral("创建自己的岛"),
                                              .kind = VantrelButton::Kind::primary,
                                              .icon = VantrelIcon::addHome,
                                              .key = QStringLiteral("create-owned-island-button")},
                                             body);
            connect(create, &QAbstractButton::clicked, this, [this] { (void)createOwnIsland(); });
            layout->addWidget(create);
        }
        layout->addWidget(panelLine(archipelagoSummaryText(), "my-islands-archipelago", VantrelControlTokens::mutedInk, body));
        // The second condition keeps the button in place while a page is loading, disabled and
        // with a different text, even if canLoadMoreArchipelago() is false meanwhile.
        if (state.canLoadMoreArchipelago() || state.isLoadingMore) {
            auto *more = new VantrelButton(
                {.text = state.isLoadingMore ? QStringLiteral("正在载入群岛…") : QStringLiteral("载入更多群岛"),
                 .kind = VantrelButton::Kind::quiet,
                 .icon = VantrelIcon::expandMore,
                 .key = QStringLiteral("my-islands-load-more")},
                body);
            more->setEnabled(!state.isLoadingMore);
            // Held weakly so that the connection does not keep the controller alive.
            const std::weak_ptr<MyIslandsController> weak = _deps.myIslands;
            connect(more, &QAbstractButton::clicked, this, [weak] {
                if (auto alive = weak.lock())
                    (void)alive->loadMoreArchipelago();
            });
            layout->addWidget(more, 0, Qt::AlignLeft);
        }
        // Separate from the button's condition, so the failure is shown whether or not more can be
        // loaded.
        if (state.loadMoreFailure)
            layout->addWidget(panelLine(QStringLiteral("载入更多失败：") + state.loadMoreFailure->message(),
                                        "my-islands-load-more-failure", VantrelTheme::of(body)->colorScheme.error, body));
        break;
    }
    }
    // Transient read failures of a refresh are left out here; other refresh failures get a line.
    if (state.refreshFailure && !state.refreshFailure->isTransientReadFailure())
        layout->addWidget(panelLine(ClientMessages::syncFailure(state.refreshFailure->message()), "my-islands-sync-failure",
                                    VantrelTheme::of(body)->colorScheme.error, body));
    if (_deps.switcher && _deps.switcher->state().failure)
        layout->addWidget(panelLine(_deps.switcher->state().failure->message(), "island-switcher-failure",
                                    VantrelTheme::of(body)->colorScheme.error, body));
    return body;
}

// Builds one row: the name, two lines of text, and at the right a voice mark and either a pin, a
// check mark or nothing. The values it needs later are copied into the handlers, so entry need not
// outlive the call.
QWidget *MyIslandsPanel::buildLine(const IslandMembershipSummary &entry, QWidget *parent)
{
    const QString id = entry.island.id;
    const bool current = id == _deps.islandId;
    const bool isDefault = entry.membership.isDefault;
    // Without a switcher this is empty, the same as when no switch is in progress.
    const std::optional<QString> switching = _deps.switcher ? _deps.switcher->state().switchingIslandId : std::nullopt;
    // The current island cannot be opened again; its pin stays usable, so the row stays enabled.
    auto *line = new VantrelListRow({.title = entry.island.name,
                                     .subtitles = lineTexts(entry, current, isDefault),
                                     .key = QStringLiteral("my-island-") + id,
                                     .icon = isDefault ? VantrelIcon::home : VantrelIcon::landscape,
                                     .clickable = !current,
                                     .prominent = current},
                                    parent);
    line->setProperty("current", current);
    auto *trailing = new QWidget;
    auto *row = new QHBoxLayout(trailing);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    if (entry.island.hasActiveVoiceRoom) {
        auto *voice = new VantrelIconLabel(VantrelIcon::graphicEq, VantrelControlTokens::accent, 18, trailing);
        voice->setToolTip(QStringLiteral("语音房进行中"));
        row->addWidget(voice);
    }
    // A default island needs no pin. If it is also the current one it gets a check mark instead; a
    // default island that is not current gets neither.
    if (!isDefault) {
        auto *pin = new VantrelButton({.text = QStringLiteral("设为常驻"),
                                       .kind = VantrelButton::Kind::quiet,
                                       .key = QStringLiteral("set-default-island-") + id},
                                      trailing);
        // An empty optional equals no id, so nothing is busy when no switch runs. While island "b"
        // is being switched to, the pin of "b" is busy and the pins of all rows are disabled, so a
        // second switch cannot be started from here.
        pin->setBusy(switching == id);
        pin->setEnabled(!switching);
        const std::weak_ptr<IslandSwitcherController> weak = _deps.switcher;
        connect(pin, &QAbstractButton::clicked, this, [weak, id] {
            if (auto alive = weak.lock())
                (void)alive->setDefaultIsland(id);
        });
        row->addWidget(pin);
    } else if (current) {
        auto *mark = new VantrelIconLabel(VantrelIcon::checkCircle, VantrelControlTokens::accent, 20, trailing);
        mark->setObjectName(QStringLiteral("my-island-current-default"));
        mark->setToolTip(QStringLiteral("当前的常驻岛"));
        row->addWidget(mark);
    }
    line->setTrailing(trailing);
    // current is the value from the time the row was built; the test keeps a click on the island
    // already open from selecting it again.
    connect(line, &VantrelListRow::clicked, this, [this, id, current] {
        if (!current && _deps.onIslandSelected)
            _deps.onIslandSelected(id);
    });
    return line;
}

// Runs the creation flow and, if it yields an island id, selects that island. An empty result
// selects nothing.
QCoro::Task<void> MyIslandsPanel::createOwnIsland()
{
    if (!_deps.createOwnIsland)
        co_return;
    // The flow may outlast the panel, so _deps may be read after the wait only if this pointer is
    // still set.
    QPointer<MyIslandsPanel> guard(this);
    // Copied into the coroutine frame, so the callable stays alive during the wait even if the
    // panel and its _deps are destroyed.
    const auto flow = _deps.createOwnIsland;
    const std::optional<QString> created = co_await flow();
    if (guard && created && _deps.onIslandSelected)
        _deps.onIslandSelected(*created);
}
