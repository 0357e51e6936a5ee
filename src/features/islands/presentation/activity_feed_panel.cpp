/*
 * Draws the activity feed from the controller's state. The constructor sets up a fixed frame,
 * subscribes to the controller and builds once; after that each change notification runs the same
 * rebuild. A rebuild replaces the whole body but keeps the refresh button unless its enabled state
 * flips. The body builder picks one layout per status, and list rows, hints and failure texts all
 * hang from the new body widget, so they go away with it.
 */
#include "features/islands/presentation/activity_feed_panel.h"

#include "design/shell/controller_refresh_button.h"
#include "design/shell/manual_refresh_button.h"
#include "design/shell/side_panel_frame.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/replace_later.h"
#include "design/widgets/themed_text_line.h"
#include "features/islands/controllers/island_activities_controller.h"
#include "features/islands/presentation/island_panel_failure_text.h"
#include "features/islands/presentation/island_panel_state_text.h"
#include "shared/copy/client_messages.h"
#include "shared/formatters/time_labels.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace {

constexpr int lineGap = 12;

} // namespace

ActivityFeedPanel::ActivityFeedPanel(std::shared_ptr<IslandActivitiesController> controller,
                                     std::function<QDateTime()> now, QWidget *parent)
    : QWidget(parent), _controller(std::move(controller)), _now(std::move(now))
{
    setObjectName(QStringLiteral("activity-feed-panel"));
    const SidePanelFrame frame = buildSidePanelFrame(this, QStringLiteral("最近活动"), 1);
    _header = frame.header;
    _bodyLayout = frame.body;
    // Passing the panel as receiver ends the connection with the panel, although the shared
    // controller may live on.
    connect(_controller.get(), &IslandActivitiesController::changed, this, &ActivityFeedPanel::rebuild);
    // The signal only reports later changes, so the state already present has to be drawn here.
    rebuild();
}

ActivityFeedPanel::~ActivityFeedPanel() = default;

void ActivityFeedPanel::rebuild()
{
    const IslandActivitiesState &state = _controller->state();
    // No action, hence disabled, while loading; replaced only when that changes, so a manual
    // refresh keeps its feedback.
    const bool hasAction = state.status != IslandActivitiesStatus::loading;
    // The pointer is null on the first run, which forces a button to be made whatever the flag's
    // initial value.
    if (!_refresh || hasAction != _refreshHasAction) {
        auto *button =
            controllerRefreshButton(_controller, QStringLiteral("刷新活动"), hasAction, state.isRefreshing, this);
        button->setObjectName(QStringLiteral("refreshActivities"));
        replaceLater(_header, _refresh, button);
        // Remembered for the next rebuild; without it the comparison above would use an outdated
        // flag and replace the button needlessly or not at all.
        _refreshHasAction = hasAction;
    }
    // Applied on each rebuild, since a kept button would otherwise go on showing the busy state it
    // was created with.
    _refresh->setBusy(state.isRefreshing);
    replaceLater(_bodyLayout, _body, buildBody());
}

QWidget *ActivityFeedPanel::buildBody()
{
    const IslandActivitiesState &state = _controller->state();
    const auto theme = VantrelTheme::of(this);
    auto *body = new QWidget(this);
    body->setObjectName(QStringLiteral("activitiesBody"));
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(lineGap);
    // The failure cases differ only in title and fallback. The literals are narrow strings with
    // Chinese text, so they must be decoded as UTF-8.
    const auto failureText = [&](const char *title, const char *fallback) {
        layout->addWidget(
            islandPanelFailureText(QString::fromUtf8(title), state.failure, QString::fromUtf8(fallback), body));
    };
    switch (state.status) {
    case IslandActivitiesStatus::loading:
        // Replaces the zero margins set above, giving the busy bar 16 pixels of room above and
        // below.
        layout->setContentsMargins(0, 16, 0, 16);
        layout->addWidget(busyBar(body, 48), 0, Qt::AlignCenter);
        break;
    case IslandActivitiesStatus::ready: {
        // A failed refresh leaves the loaded list in place and adds a line above it. Transient
        // read failures add no line.
        if (state.refreshFailure && !state.refreshFailure->isTransientReadFailure()) {
            layout->addWidget(themedTextLine(ClientMessages::syncFailure(state.refreshFailure->message()),
                                             theme->textTheme.bodySmall, *theme, body));
        }
        // Read once per build, so the relative times of all rows count from the same moment.
        const QDateTime now = _now ? _now() : QDateTime::currentDateTimeUtc();
        // With 9 activities this gives 6, and the line below the rows reports the remaining 3;
        // with 4 it gives 4 and that line is left out.
        const qsizetype listed = std::min<qsizetype>(state.activities.size(), listedActivities);
        for (qsizetype index = 0; index < listed; ++index) {
            const IslandActivity &activity = state.activities.at(index);
            auto *line = new QWidget(body);
            // The activity id in the object name tells the rows apart when they are looked up by
            // name.
            line->setObjectName(QStringLiteral("activity-") + activity.id);
            auto *column = new QVBoxLayout(line);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(2);
            column->addWidget(themedTextLine(activity.summary, theme->textTheme.bodyMedium, *theme, line));
            column->addWidget(themedTextLine(activity.type + QStringLiteral(" · ") +
                                                 relativeTimeLabel(activity.createdAt, now),
                                             theme->textTheme.bodySmall, *theme, line));
            layout->addWidget(line);
        }
        if (state.activities.size() > listedActivities) {
            auto *more = themedTextLine(QStringLiteral("还有 ") + QString::number(state.activities.size() - listedActivities) +
                                            QStringLiteral(" 条活动"),
                                        theme->textTheme.bodySmall, *theme, body);
            more->setObjectName(QStringLiteral("activitiesMore"));
            layout->addWidget(more);
        }
        break;
    }
    case IslandActivitiesStatus::empty:
        layout->addWidget(new IslandPanelStateText(QStringLiteral("还没有活动记录"),
                                                   QStringLiteral("新的建设和成员动作会出现在这里。"), std::nullopt,
                                                   body));
        break;
    case IslandActivitiesStatus::offline: failureText("暂时无法读取活动", "请稍后重试。"); break;
    case IslandActivitiesStatus::forbidden: failureText("暂无活动可见权限", "你暂时没有查看活动记录的权限。"); break;
    case IslandActivitiesStatus::notFound: failureText("没有找到这个岛的活动", "当前岛可能不可用。"); break;
    case IslandActivitiesStatus::error: failureText("最近活动还不可用", "暂时无法读取内容，请刷新后重试。"); break;
    }
    // Takes up the spare height, so short content stays at the top instead of being spread over
    // the panel.
    layout->addStretch(1);
    return body;
}
