/*
 * Builds the moderation lists of reports, users and islands and a form that archives or restores a
 * voice bubble by id. A list panel's apply passes its part of the console state to the slice and,
 * if update returns true, rebuilds the rows with their action buttons. Clicks go through start to
 * a controller operation; nothing here edits the rows, so a result shows when a later state
 * reaches apply. The form is built once in its constructor, and its apply just switches the
 * controls on or off.
 */
#include "features/ops/presentation/views/ops_moderation_panels.h"

#include "design/theme/vantrel_theme.h"
#include "features/ops/admin_ui/ops_console_texts.h"
#include "features/ops/controllers/ops_console_controller.h"
#include "features/ops/presentation/views/ops_controls.h"
#include "features/ops/presentation/views/ops_icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

struct ReportStatusButton {
    const char *status;
    OpsIconName icon;
};
// The names are compared with a report's status and sent to the controller unchanged, so their
// spelling and case matter; each is also the button's label and the end of its object name.
constexpr ReportStatusButton kReportStatuses[] = {
    {"REVIEWING", OpsIconName::rateReview}, {"RESOLVED", OpsIconName::checkCircle}, {"DISMISSED", OpsIconName::cancel}};

// A controller operation started from a click; its outcome lands in the console state.
template <typename Call>
void start(const std::shared_ptr<OpsConsoleController> &controller, Call call)
{
    const std::weak_ptr<OpsConsoleController> weak = controller;
    // The call runs before start returns and its return value is dropped, so the click handler
    // doesn't wait for the operation to finish.
    if (auto alive = weak.lock())
        (void)call(*alive);
}

QWidget *reportButtons(const OpsReport &report, const std::shared_ptr<OpsConsoleController> &controller,
                       QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    for (const ReportStatusButton &target : kReportStatuses) {
        const QString status = QString::fromLatin1(target.status);
        QToolButton *button = opsIconButton(target.icon, status, row);
        button->setObjectName(QStringLiteral("ops-report-status-") + status);
        // The button for the present status is disabled: a RESOLVED report offers REVIEWING and
        // DISMISSED, and one whose status isn't in the table offers all three.
        button->setEnabled(report.status != status);
        // The id and status are copied because the report and the loop's string may be gone by the
        // time of the click; with row as context the connection ends when the row is destroyed.
        QObject::connect(button, &QToolButton::clicked, row, [controller, id = report.id, status] {
            start(controller, [&](OpsConsoleController &c) { return c.updateReportStatus(id, status); });
        });
        layout->addWidget(button);
    }
    return row;
}

QWidget *userButton(const OpsUser &user, const std::shared_ptr<OpsConsoleController> &controller, QWidget *parent)
{
    // An exact match; any other status, an empty one too, gets the ban button.
    const bool banned = user.status == u"BANNED";
    QPushButton *button = opsButton(banned ? QStringLiteral("解除") : QStringLiteral("封禁"), OpsButtonKind::text,
                                    banned ? OpsIconName::lockOpen : OpsIconName::block, parent);
    button->setObjectName(banned ? QStringLiteral("ops-user-unban") : QStringLiteral("ops-user-ban"));
    // `banned` is captured as it was when the button was made, so a click does what its label says
    // even if the state has moved on since.
    QObject::connect(button, &QPushButton::clicked, button, [controller, id = user.id, banned] {
        start(controller, [&](OpsConsoleController &c) { return banned ? c.unbanUser(id) : c.banUser(id); });
    });
    return button;
}

// `trailing` may be null, which is how read-only rows and islands go without buttons.
QWidget *item(const OpsItemText &text, const QString &key, QWidget *trailing, QWidget *parent)
{
    return opsListItem({.title = text.title, .subtitle = text.subtitle, .trailing = trailing, .key = key}, parent);
}

} // namespace

OpsReportsPanel::OpsReportsPanel(std::shared_ptr<OpsConsoleController> controller, bool readOnly, QWidget *parent)
    : OpsPanelFrame(QStringLiteral("ops-reports-panel"), parent), _controller(std::move(controller)), _readOnly(readOnly)
{
}

void OpsReportsPanel::apply(const OpsConsoleState &state)
{
    if (!_slice.update(state.reports, state.reportsFailure, state.reportsNextCursor.has_value(),
                       state.isLoadingMoreReports))
        return;
    QList<QWidget *> items;
    for (const OpsReport &report : _slice.items()) {
        // A read-only panel builds no buttons at all, rather than disabled ones.
        items.append(item(opsReportText(report), QStringLiteral("ops-report-") + report.id,
                          _readOnly ? nullptr : reportButtons(report, _controller, nullptr), nullptr));
    }
    const auto controller = _controller;
    QWidget *more = opsLoadMoreButton(_slice.hasMore(), _slice.loadingMore(), [controller] {
        start(controller, [](OpsConsoleController &c) { return c.loadMoreReports(); });
    }, nullptr);
    showColumn(
        opsListColumn(QStringLiteral("Reports"), _slice.failure(), QStringLiteral("暂无 report。"), items, more, this));
}

OpsUsersPanel::OpsUsersPanel(std::shared_ptr<OpsConsoleController> controller, bool readOnly, QWidget *parent)
    : OpsPanelFrame(QStringLiteral("ops-users-panel"), parent), _controller(std::move(controller)), _readOnly(readOnly)
{
}

void OpsUsersPanel::apply(const OpsConsoleState &state)
{
    // A rebuild makes the buttons anew, which is how 封禁 turns into 解除 once a user's BANNED status
    // arrives in the state.
    if (!_slice.update(state.users, state.usersFailure, state.usersNextCursor.has_value(), state.isLoadingMoreUsers))
        return;
    QList<QWidget *> items;
    for (const OpsUser &user : _slice.items()) {
        items.append(item(opsUserText(user), QStringLiteral("ops-user-") + user.id,
                          _readOnly ? nullptr : userButton(user, _controller, nullptr), nullptr));
    }
    const auto controller = _controller;
    QWidget *more = opsLoadMoreButton(_slice.hasMore(), _slice.loadingMore(), [controller] {
        start(controller, [](OpsConsoleController &c) { return c.loadMoreUsers(); });
    }, nullptr);
    showColumn(opsListColumn(QStringLiteral("Users"), _slice.failure(), QStringLiteral("暂无 user。"), items, more, this));
}

OpsIslandsPanel::OpsIslandsPanel(std::shared_ptr<OpsConsoleController> controller, QWidget *parent)
    : OpsPanelFrame(QStringLiteral("ops-islands-panel"), parent), _controller(std::move(controller))
{
}

void OpsIslandsPanel::apply(const OpsConsoleState &state)
{
    if (!_slice.update(state.islands, state.islandsFailure, state.islandsNextCursor.has_value(),
                       state.isLoadingMoreIslands))
        return;
    QList<QWidget *> items;
    for (const OpsIsland &island : _slice.items()) {
        // Islands are keyed by slug where reports and users use the id.
        items.append(item(opsIslandText(island), QStringLiteral("ops-island-") + island.slug, nullptr, nullptr));
    }
    const auto controller = _controller;
    QWidget *more = opsLoadMoreButton(_slice.hasMore(), _slice.loadingMore(), [controller] {
        start(controller, [](OpsConsoleController &c) { return c.loadMoreIslands(); });
    }, nullptr);
    showColumn(
        opsListColumn(QStringLiteral("Islands"), _slice.failure(), QStringLiteral("暂无 island。"), items, more, this));
}

OpsVoiceBubbleModerationPanel::OpsVoiceBubbleModerationPanel(std::shared_ptr<OpsConsoleController> controller,
                                                             bool readOnly, QWidget *parent)
    : OpsPanelFrame(QStringLiteral("ops-voice-bubble-panel"), parent), _controller(std::move(controller)),
      _readOnly(readOnly)
{
    const auto theme = VantrelTheme::of(this);
    QWidget *column = opsColumn(this, 12);
    // The cast is unchecked: it relies on opsColumn giving its widget a QVBoxLayout.
    auto *layout = static_cast<QVBoxLayout *>(column->layout());
    layout->addWidget(opsText(QStringLiteral("Voice Bubble Moderation"), theme->textTheme.titleLarge, column, 1));
    _id = new OpsTextField(QStringLiteral("voiceBubbleId"), QStringLiteral("ops-voice-bubble-id"), column);
    _reason = new OpsTextField(QStringLiteral("原因"), QStringLiteral("ops-voice-bubble-reason"), column);
    layout->addWidget(_id);
    layout->addWidget(_reason);
    _archive = opsButton(QStringLiteral("下架语音泡"), OpsButtonKind::filled, OpsIconName::archive, nullptr);
    _archive->setObjectName(QStringLiteral("ops-voice-bubble-archive"));
    _restore = opsButton(QStringLiteral("恢复语音泡"), OpsButtonKind::outlined, OpsIconName::unarchive, nullptr);
    _restore->setObjectName(QStringLiteral("ops-voice-bubble-restore"));
    layout->addWidget(opsWrapRow({_archive, _restore}, 8, column));
    // The fields are read at the click, so the controller gets what they hold then; `this` as
    // context ends the connection with the panel.
    connect(_archive, &QPushButton::clicked, this, [this] {
        start(_controller, [&](OpsConsoleController &c) { return c.archiveVoiceBubble(_id->text(), _reason->text()); });
    });
    connect(_restore, &QPushButton::clicked, this, [this] {
        start(_controller, [&](OpsConsoleController &c) { return c.restoreVoiceBubble(_id->text(), _reason->text()); });
    });
    showColumn(column);
}

void OpsVoiceBubbleModerationPanel::apply(const OpsConsoleState &state)
{
    // Both conditions must hold: a running action locks the form until a state without one
    // arrives, and read-only locks it whatever the state says.
    const bool enabled = !state.isActionRunning && !_readOnly;
    // The list's type is spelled out because pointers to different widget classes don't deduce to
    // one type. The inner edits are disabled, not the whole fields, so their labels aren't
    // touched.
    for (QWidget *control : std::initializer_list<QWidget *>{_id->edit(), _reason->edit(), _archive, _restore}) {
        control->setEnabled(enabled);
    }
}
