/*
 * Builds the console page once and then redraws it whenever the controller or session watch calls
 * back. Both watches lead to apply(), which reads the controller and role afresh, shows a centred
 * message when there is no access, and otherwise keeps a navigation of panels. The navigation is
 * rebuilt only after a message or when the role or controller has changed; other changes just flow
 * into the existing panels. A panel registers an applier under its position when it is made, so
 * apply() reaches the panels already opened and a later one starts from the current state.
 */
#include "features/ops/presentation/pages/ops_console_page.h"

#include "base/async/outcome.h"
#include "design/shell/manual_refresh_button.h"
#include "design/shell/vantrel_shell.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/replace_later.h"
#include "design/widgets/vantrel_progress_line.h"
#include "features/ops/controllers/ops_console_controller.h"
#include "features/ops/presentation/views/ops_ai_panel.h"
#include "features/ops/presentation/views/ops_log_panels.h"
#include "features/ops/presentation/views/ops_moderation_panels.h"
#include "features/ops/presentation/views/ops_overview_panel.h"
#include "features/ops/presentation/views/ops_scene_pipeline_panel.h"
#include "features/ops/presentation/views/ops_shared_views.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

constexpr int kBodyInset = 24;
const QString kNoAccessTitle = QStringLiteral("需要 Ops 权限");
const QString kNoAccessMessage = QStringLiteral("当前账号没有后台访问权限。");

} // namespace

OpsConsolePage::OpsConsolePage(OpsConsolePageDependencies dependencies, QWidget *parent)
    : QWidget(parent), _dependencies(std::move(dependencies))
{
    setObjectName(QStringLiteral("ops-console-page"));
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    _shell = new VantrelShell({.title = QStringLiteral("管理后台"),
                               .subtitle = QStringLiteral("运营管理 · Vantrel"),
                               .backAction = _dependencies.back},
                              this);
    root->addWidget(_shell);
    const QPointer<OpsConsolePage> self(this);
    auto *refresh = new ManualRefreshButton({.tooltip = QStringLiteral("刷新"),
                                             .refresh = [self]() -> QCoro::Task<void> {
                                                 // The click can arrive after the page is gone, or
                                                 // before a console was ever built, when _controller
                                                 // is still null. In both cases the refresh ends at
                                                 // once.
                                                 if (!self || !self->_controller)
                                                     co_return;
                                                 // The copy keeps the controller alive across the
                                                 // co_await. While load() is suspended, apply() may
                                                 // put another controller in _controller or the page
                                                 // may be destroyed.
                                                 const auto controller = self->_controller;
                                                 co_await controller->load();
                                             }},
                                            _shell);
    refresh->setObjectName(QStringLiteral("ops-console-refresh"));
    _shell->addHeaderAction(refresh);

    auto *body = new QWidget(_shell);
    auto *centring = new QHBoxLayout(body);
    centring->setContentsMargins(kBodyInset, kBodyInset, kBodyInset, kBodyInset);
    auto *columnWidget = new QWidget(body);
    // The insets come off first: a body 2400 wide leaves 2352, so the column stops at 2000 and
    // about 176 stay free on each side.
    columnWidget->setMaximumWidth(maximumColumnWidth);
    _column = new QVBoxLayout(columnWidget);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(8);
    _banners = new QWidget(columnWidget);
    _column->addWidget(_banners);
    const auto theme = VantrelTheme::of(this);
    _progress = new VantrelProgressLine(
        {QColor::fromRgba(theme->colorScheme.primary),
         QColor::fromRgba(theme->colorScheme.primaryContainer.value_or(theme->colorScheme.surface))},
        columnWidget);
    _progress->setObjectName(QStringLiteral("ops-console-progress"));
    _progress->setFixedHeight(4);
    // No progress value is ever set here; applyBanners() and showMessage() only show or hide the
    // line.
    _progress->setIndeterminate();
    _column->addWidget(_progress);
    // Filling the height; as wide as the page up to its maximum, then centred.
    centring->addStretch(0);
    centring->addWidget(columnWidget, 1);
    centring->addStretch(0);
    _shell->setBody(body);

    // The watches are taken before the first apply(), because holding the controller watch is what
    // keeps alive the controller that apply() reads.
    _controllerWatch = _dependencies.watchController([this] { apply(); });
    _sessionWatch = _dependencies.watchSession([this] { apply(); });
    apply();
}

OpsConsolePage::~OpsConsolePage() = default;

// The checks run in a fixed order: no controller, then a forbidden load, then a role without a
// console. Forbidden comes before the role test so that the failure's own message is shown when
// there is one. Each of these ends in showMessage() and touches neither banners nor panels with
// the state.
void OpsConsolePage::apply()
{
    // Held in a local for the whole call, since the state read below comes from it and a nested
    // apply() can replace _controller meanwhile.
    const std::shared_ptr<OpsConsoleController> controller = _dependencies.controller();
    const std::optional<QString> role = _dependencies.role();
    const OpsConsoleRole console = OpsConsoleRole::of(role);
    // Set before the access checks, so the role label also stands above the no-access message.
    _shell->setSubtitle(console.label + QStringLiteral(" · Vantrel"));
    if (!controller) {
        showMessage(kNoAccessMessage);
        return;
    }
    const OpsConsoleState &state = controller->state();
    if (state.status == OpsConsoleStatus::forbidden) {
        showMessage(state.failure ? state.failure->message() : kNoAccessMessage);
        return;
    }
    if (!console.hasConsole) {
        showMessage(kNoAccessMessage);
        return;
    }
    // A new role or another account starts the console afresh at position 0; a controller made
    // anew for the same account (its session rotated) keeps the position the user chose.
    if (!_consoleShown || role != _role || controller != _controller) {
        const std::optional<QString> userId = _dependencies.userId ? _dependencies.userId() : std::nullopt;
        // Must be read before buildConsole() replaces _navigation and before _role is overwritten.
        // A missing user id never counts as the same account. With the same role and user at
        // position 4, kept is 4 and is selected again; with a changed role, or after a message, it
        // is -1.
        const int kept = _consoleShown && role == _role && userId && userId == _userId && _navigation
                             ? _navigation->selected()
                             : -1;
        _controller = controller;
        _role = role;
        _userId = userId;
        buildConsole(console);
        // Position 0 is where a new navigation starts, so neither 0 nor -1 needs a select().
        if (kept > 0 && _navigation) {
            _navigation->select(kept);
        }
    }
    applyBanners(state);
    // A copy: reading a provider may rebuild it and run this again, which can replace the table.
    const QHash<int, std::function<void(const OpsConsoleState &)>> appliers = _appliers;
    // QHash gives no fixed order, so no panel may rely on another having received the state first.
    for (const auto &applier : appliers) {
        applier(state);
    }
}

// Leaves console mode. Clearing _consoleShown makes the next permitted apply() build a new
// navigation even if role and controller are the same. _controller is kept, so the refresh button
// can still load after a forbidden answer and bring the console back.
void OpsConsolePage::showMessage(const QString &message)
{
    _consoleShown = false;
    _appliers.clear();
    _banners->hide();
    _progress->hide();
    QWidget *next = opsCenteredMessage(kNoAccessTitle, message, this);
    // The first view is added with stretch 1 and remembered here; later ones take its place in the
    // column through replaceLater().
    if (_content) {
        replaceLater(_column, _content, next);
    } else {
        _column->addWidget(next, 1);
        _content = next;
    }
    _navigation = nullptr;
}

// Makes only the navigation and the functions that create its contents. Appliers of the former
// panels are dropped first, so that old panels awaiting removal get no further state.
void OpsConsolePage::buildConsole(const OpsConsoleRole &role)
{
    _consoleShown = true;
    _appliers.clear();
    const std::shared_ptr<OpsConsoleController> controller = _controller;
    const bool readOnly = role.readOnly;
    QHash<int, OpsNavigationLayout::Content> contents;
    // A panel made when its position is first shown, given the console state from then on.
    const auto panel = [this](int position, auto make) {
        return [this, position, make](QWidget *parent) -> QWidget * {
            auto *made = make(parent);
            // The applier stays in the table even if the navigation deletes its panel, so it must
            // go through a guard and not the raw pointer.
            const QPointer<std::remove_pointer_t<decltype(made)>> guard(made);
            _appliers.insert(position, [guard](const OpsConsoleState &state) {
                if (guard)
                    guard->apply(state);
            });
            // Without this first apply() a panel opened after loading has finished would stay
            // blank until the next state change.
            if (_controller)
                made->apply(_controller->state());
            return made;
        };
    };
    contents.insert(OpsPosition::overview, panel(OpsPosition::overview, [](QWidget *parent) {
                        return new OpsOverviewPanel(parent);
                    }));
    contents.insert(OpsPosition::scenePipeline, panel(OpsPosition::scenePipeline, [](QWidget *parent) {
                        return new OpsScenePipelinePanel(parent);
                    }));
    contents.insert(OpsPosition::health, panel(OpsPosition::health, [](QWidget *parent) {
                        return new OpsHealthPanel(parent);
                    }));
    // Not wrapped in panel(): this position works with its own controller and takes no console
    // state, so it has no applier.
    contents.insert(OpsPosition::aiUsage, [this, readOnly](QWidget *parent) -> QWidget * {
        return new OpsAiPanel({.controller = _dependencies.aiController(),
                               .readOnly = readOnly,
                               .financePanel = _dependencies.aiFinancePanel},
                              parent);
    });
    contents.insert(OpsPosition::reports, panel(OpsPosition::reports, [controller, readOnly](QWidget *parent) {
                        return new OpsReportsPanel(controller, readOnly, parent);
                    }));
    contents.insert(OpsPosition::users, panel(OpsPosition::users, [controller, readOnly](QWidget *parent) {
                        return new OpsUsersPanel(controller, readOnly, parent);
                    }));
    contents.insert(OpsPosition::islands, panel(OpsPosition::islands, [controller](QWidget *parent) {
                        return new OpsIslandsPanel(controller, parent);
                    }));
    contents.insert(OpsPosition::voiceBubbles, panel(OpsPosition::voiceBubbles, [controller, readOnly](QWidget *parent) {
                        return new OpsVoiceBubbleModerationPanel(controller, readOnly, parent);
                    }));
    contents.insert(OpsPosition::monitoringEvents, panel(OpsPosition::monitoringEvents, [controller](QWidget *parent) {
                        return new OpsMonitoringEventsPanel(controller, parent);
                    }));
    contents.insert(OpsPosition::auditLogs, panel(OpsPosition::auditLogs, [controller](QWidget *parent) {
                        return new OpsAuditLogPanel(controller, parent);
                    }));
    if (role.isSuperAdmin) {
        contents.insert(OpsPosition::systemAdmins,
                        panel(OpsPosition::systemAdmins, [controller, confirm = _dependencies.confirm](QWidget *parent) {
                            return new OpsSystemAdminsPanel(controller, confirm, parent);
                        }));
    }
    if (_dependencies.modulePosition) {
        // The agent's position depends on the role, so it is asked from the role and not listed as
        // a constant. The provider keys are skipped for others than the super admin before
        // modulePosition is even called.
        for (const int position : {OpsPosition::topology, OpsPosition::aiKeys, role.agentPosition()}) {
            if (position == OpsPosition::aiKeys && !role.isSuperAdmin)
                continue;
            if (OpsNavigationLayout::Content content = _dependencies.modulePosition(position, role))
                contents.insert(position, std::move(content));
        }
    }
    auto *navigation = new OpsNavigationLayout(std::move(contents), opsAgentNavigationEntries(role.isSuperAdmin), this);
    _banners->show();
    if (_content) {
        replaceLater(_column, _content, static_cast<QWidget *>(navigation));
    } else {
        _column->addWidget(navigation, 1);
        _content = navigation;
    }
    _navigation = navigation;
}

// Builds a new strip for each state instead of editing the old one. The action failure, the action
// message and the load error are independent, so up to three banners can stand together in that
// order. An error status leaves the panels usable, unlike a forbidden one.
void OpsConsolePage::applyBanners(const OpsConsoleState &state)
{
    QWidget *banners = opsColumn(this, 0);
    if (state.actionFailure)
        banners->layout()->addWidget(opsStatusBanner(state.actionFailure->message(), true, banners));
    if (state.actionMessage)
        banners->layout()->addWidget(opsStatusBanner(*state.actionMessage, false, banners));
    if (state.status == OpsConsoleStatus::error) {
        banners->layout()->addWidget(opsStatusBanner(
            state.failure ? state.failure->message() : QStringLiteral("部分数据暂不可用，可继续查看其他页面。"), true,
            banners));
    }
    replaceLater(_column, _banners, banners);
    // Idle counts as loading, so the line is already visible before the first load has begun.
    _progress->setVisible(state.status == OpsConsoleStatus::idle || state.status == OpsConsoleStatus::loading);
}
