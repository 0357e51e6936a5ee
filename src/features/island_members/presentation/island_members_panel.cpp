/*
 * Draws an island's member list from the controller's state and hands edits and paging back to the
 * controller. Each change signal leads to rebuild(), which keeps the header's hint widgets but
 * makes a new body through buildBody() and, for the ready status, buildReadyBody(). A click goes
 * to the controller or opens an edit dialog, and the list then follows whatever state the
 * controller reports. As a body lasts only until the next signal, its click handlers hold member
 * ids and weak controller pointers rather than references into the state.
 */
#include "design/widgets/replace_later.h"
#include "features/island_members/presentation/island_members_panel.h"

#include "design/controls/vantrel_button.h"
#include "design/controls/vantrel_control_tokens.h"
#include "design/controls/vantrel_icon_button.h"
#include "design/controls/vantrel_list_row.h"
#include "design/shell/controller_refresh_button.h"
#include "design/shell/manual_refresh_button.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/themed_text_line.h"
#include "design/widgets/vantrel_icon_label.h"
#include "design/widgets/vantrel_text.h"
#include "features/island_members/controllers/island_members_controller.h"
#include "features/island_members/presentation/island_member_edit_dialog.h"
#include "features/islands/domain/island_role_permissions.h"
#include "features/islands/presentation/island_panel_failure_text.h"
#include "features/islands/presentation/island_panel_state_text.h"
#include "features/media/presentation/vantrel_user_avatar.h"
#include "shared/copy/client_messages.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QVBoxLayout>

namespace {

namespace T = VantrelControlTokens;

constexpr int headerGap = 8;
constexpr int lineGap = 4;
constexpr int avatarRadius = 17;
// Shared by the edit button and the busy box that takes its place, so the trailing part of a row
// keeps its size when an edit starts or ends.
constexpr int editBoxSize = 40;
constexpr int hintIconSize = 16;

// Joins the labels of the granted rights in the fixed order below. With only canManageMembers and
// canCreateInvite set the result is "管理成员 · 创建邀请"; with no right set it is the read-only text, so
// the hint is never blank.
QString permissionText(const IslandMemberPermissionHints &hints)
{
    QStringList labels;
    if (hints.canManageMembers)
        labels << QStringLiteral("管理成员");
    if (hints.canUpdateMemberRoles)
        labels << QStringLiteral("编辑角色");
    if (hints.canUpdateMemberNicknames)
        labels << QStringLiteral("编辑昵称");
    if (hints.canCreateInvite)
        labels << QStringLiteral("创建邀请");
    return labels.isEmpty() ? QStringLiteral("只读成员状态") : labels.join(QStringLiteral(" · "));
}

// Compares without regard to case, so "active" and "ACTIVE" give the same label. A status not
// listed here, the empty string included, gets the unknown label instead of showing its raw value.
QString statusLabel(const QString &status)
{
    const QString upper = status.toUpper();
    if (upper == u"ACTIVE")
        return QStringLiteral("已加入");
    if (upper == u"LEFT")
        return QStringLiteral("已离开");
    if (upper == u"BANNED")
        return QStringLiteral("已停用");
    return QStringLiteral("状态未知");
}

// Converts to the local time zone first: 23:30 UTC reads as 07:30 of the next day at UTC+8. The
// year is left out, so dates a year apart look the same.
QString compactDateTime(const QDateTime &time)
{
    return time.toLocalTime().toString(QStringLiteral("MM-dd HH:mm"));
}

QString activityLine(const IslandMember &member)
{
    QString line = member.lastActiveAt ? QStringLiteral("最近活跃 ") + compactDateTime(*member.lastActiveAt)
                                       : QStringLiteral("最近未活跃");
    // An absent room id and an empty one both count as not being in a voice room.
    line += member.voiceRoomId && !member.voiceRoomId->isEmpty() ? QStringLiteral(" · 正在语音房")
                                                                  : QStringLiteral(" · 未在语音房");
    return line;
}


} // namespace

IslandMembersPanel::IslandMembersPanel(QString islandId, std::shared_ptr<IslandMembersController> controller,
                                       std::shared_ptr<AvatarImageController> avatars, QWidget *parent)
    : QWidget(parent), _islandId(std::move(islandId)), _controller(std::move(controller)), _avatars(std::move(avatars))
{
    // The HUD frame shows the title; the panel leads with its refresh action.
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Kept as a member because rebuild() puts the refresh button into this row later; only the
    // hint widgets are added here.
    _header = new QHBoxLayout();
    _header->setContentsMargins(2, 0, 0, 0);
    _header->setSpacing(6);
    // What the viewer may do, beside the refresh action.
    _hintIcon = new VantrelIconLabel(VantrelIcon::checkCircle, T::accent, hintIconSize, this);
    _header->addWidget(_hintIcon, 0, Qt::AlignVCenter);
    VantrelTextStyle hintStyle = VantrelText::tinted(VantrelTheme::of(this)->textTheme.bodySmall, T::mutedInk);
    _hint = new VantrelText(QString(), hintStyle, this);
    _hint->setObjectName(QStringLiteral("permissionHint"));
    _header->addWidget(_hint, 1, Qt::AlignVCenter);
    column->addLayout(_header);
    // Holds the one replaceable body. It has to exist before the first rebuild() at the end of the
    // constructor.
    _bodyLayout = new QVBoxLayout();
    _bodyLayout->setContentsMargins(0, 4, 0, 0);
    column->addLayout(_bodyLayout);
    column->addStretch(1); // the content at the top of a taller panel

    // The panel is the context object, so Qt drops the connection when the panel is destroyed,
    // even if the controller lives on.
    connect(_controller.get(), &IslandMembersController::changed, this, &IslandMembersPanel::rebuild);
    // The signal reports later changes only; this call shows the state the controller already has.
    rebuild();
}

IslandMembersPanel::~IslandMembersPanel() = default;

void IslandMembersPanel::rebuild()
{
    const IslandMembersState &state = _controller->state();
    // No action, hence disabled, while loading. The button is replaced only when that changes,
    // so a manual refresh keeps its feedback.
    const bool hasAction = state.status != IslandMembersStatus::loading;
    // _refresh is null on the first run, so a button is made then whatever the flag's initial
    // value is.
    if (!_refresh || hasAction != _refreshHasAction) {
        auto *button =
            controllerRefreshButton(_controller, QStringLiteral("刷新成员"), hasAction, state.isRefreshing, this);
        button->setObjectName(QStringLiteral("refreshMembers"));
        // The setBusy() call below relies on _refresh pointing to the new button after this.
        replaceLater(_header, _refresh, button);
        _refreshHasAction = hasAction;
    }
    // Set on every run, because a button that was kept still carries the busy state of the
    // previous rebuild.
    _refresh->setBusy(state.isRefreshing);
    // A ready list shows the hint even without reported permissions, using default ones. An empty
    // list shows it only if permissions were reported, and the other statuses hide it, since
    // nothing is known there about the viewer's rights.
    const bool hinted = state.status == IslandMembersStatus::ready ||
                        (state.status == IslandMembersStatus::empty && state.permissionHints);
    _hint->setText(QStringLiteral("当前权限: ") +
                   permissionText(state.permissionHints.value_or(IslandMemberPermissionHints{})));
    _hint->setVisible(hinted);
    _hintIcon->setVisible(hinted);

    // A rebuild can run while a click handler of a widget in the old body is still on the stack,
    // so that body must not be deleted directly here.
    replaceLater(_bodyLayout, _body, buildBody());
}

// Makes one body for the current status and leaves it to rebuild() to place it. The switch has no
// default branch, so a status added without a case would show an empty body.
QWidget *IslandMembersPanel::buildBody()
{
    const IslandMembersState &state = _controller->state();
    const auto theme = VantrelTheme::of(this);
    auto *body = new QWidget(this);
    body->setObjectName(QStringLiteral("membersBody"));
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Shared by the four failure statuses. The title and fallback are UTF-8 literals and are
    // decoded as such; the failure itself comes from the state, with the fallback passed along
    // beside it.
    const auto failureText = [&](const char *title, const char *fallback) {
        layout->addWidget(
            islandPanelFailureText(QString::fromUtf8(title), state.failure, QString::fromUtf8(fallback), body));
    };
    switch (state.status) {
    case IslandMembersStatus::loading: {
        layout->setContentsMargins(0, 16, 0, 16);
        layout->addWidget(busyBar(body, 48), 0, Qt::AlignCenter);
        break;
    }
    case IslandMembersStatus::ready:
        layout->addWidget(buildReadyBody());
        break;
    case IslandMembersStatus::empty:
        // A transient read failure is not mentioned here; any other one is shown above the empty
        // text, so an empty list after a failed refresh isn't mistaken for a fresh result.
        if (state.refreshFailure && !state.refreshFailure->isTransientReadFailure()) {
            VantrelTextStyle errorStyle = VantrelText::tinted(theme->textTheme.bodySmall, theme->colorScheme.error);
            auto *line = new VantrelText(ClientMessages::syncFailure(state.refreshFailure->message()), errorStyle, body);
            line->setObjectName(QStringLiteral("membersMessage"));
            layout->addWidget(line);
        }
        layout->addWidget(new IslandPanelStateText(QStringLiteral("还没有可见成员"),
                                                   QStringLiteral("还没有可见的成员，加入后可以在这里查看。"),
                                                   std::nullopt, body));
        break;
    case IslandMembersStatus::offline: failureText("暂时无法读取成员", "暂时无法连接，请检查网络后重试。"); break;
    case IslandMembersStatus::forbidden: failureText("暂无成员可见权限", "你暂时没有查看成员的权限。"); break;
    case IslandMembersStatus::notFound:
        failureText("没有找到这个岛的成员状态", "你可能已不再是这座岛的成员，请重新进入岛屿确认。");
        break;
    case IslandMembersStatus::error: failureText("成员状态还不可用", "暂时无法读取内容，请刷新后重试。"); break;
    }
    return body;
}

// Returns a widget without a parent; the layout in buildBody() takes it over when it is added, so
// a new caller has to give it an owner as well.
QWidget *IslandMembersPanel::buildReadyBody()
{
    const IslandMembersState &state = _controller->state();
    const auto theme = VantrelTheme::of(this);
    auto *body = new QWidget();
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const IslandMemberPermissionHints hints = state.permissionHints.value_or(IslandMemberPermissionHints{});

    std::optional<QString> message;
    // At most one message is shown, and a failed edit goes before a failed refresh. If both are
    // present, only the edit failure is read; a transient refresh failure alone gives no message.
    if (state.editFailure)
        message = state.editFailure->message();
    else if (state.refreshFailure && !state.refreshFailure->isTransientReadFailure())
        message = state.refreshFailure->message();
    if (message) {
        VantrelTextStyle errorStyle = VantrelText::tinted(theme->textTheme.bodySmall, theme->colorScheme.error);
        auto *line = new VantrelText(*message, errorStyle, body);
        line->setObjectName(QStringLiteral("membersMessage"));
        layout->addWidget(line);
        layout->addSpacing(headerGap);
    }

    const bool viewerMayEdit = hints.canUpdateMemberRoles || hints.canUpdateMemberNicknames;
    // The template argument is spelled out because the list size and the limit have different
    // integer types. openEditDialog() uses the same bound, and the two must stay alike for every
    // edit button to find its member.
    const qsizetype shown = std::min<qsizetype>(state.members.size(), listedMembers);
    for (qsizetype i = 0; i < shown; ++i) {
        const IslandMember &member = state.members.at(i);
        QStringList lines;
        // A member with a nickname gets three subtitle lines, with the account's display name
        // first; others get two.
        if (member.nickname) {
            lines << member.user.displayName;
        }
        lines << islandRoleLabel(member.role) + QStringLiteral(" · ") + statusLabel(member.status) << activityLine(member);
        auto *line = new VantrelListRow({.title = member.displayLabel(), .subtitles = lines, .key = QStringLiteral("memberLine")},
                                        body);
        // Lets a row be matched to its member, as all rows share the same key.
        line->setProperty("memberId", member.id);
        line->setLeading(new VantrelUserAvatar({.seed = member.user.id,
                                                .label = member.displayLabel(),
                                                .radius = avatarRadius,
                                                .avatarMediaId = member.user.avatarMediaId,
                                                .islandId = _islandId,
                                                .controller = _avatars,
                                                .frameStyle = AvatarFrameStyle::none},
                                               nullptr));

        // Both sides must agree: a viewer with edit rights still gets no button on a member whose
        // own permissions allow neither change.
        const bool canEdit =
            viewerMayEdit && (member.permissions.canUpdateRole || member.permissions.canUpdateNickname);
        // Checked before canEdit, so the busy box replaces the button for as long as the edit runs
        // and the row can't open a second dialog meanwhile.
        if (state.editingMemberId == member.id) {
            auto *box = new QWidget;
            box->setObjectName(QStringLiteral("memberEditing"));
            box->setFixedSize(editBoxSize, editBoxSize);
            auto *boxLayout = new QVBoxLayout(box);
            boxLayout->setContentsMargins(8, 8, 8, 8);
            // The 8 pixel margins on both sides leave 40 - 16 = 24 pixels for the bar.
            boxLayout->addWidget(busyBar(box, editBoxSize - 16));
            line->setTrailing(box);
        } else if (canEdit) {
            auto *edit = new VantrelIconButton({.icon = VantrelIcon::edit,
                                                .label = QStringLiteral("编辑成员"),
                                                .key = QStringLiteral("editMember"),
                                                .size = QSize(editBoxSize, editBoxSize),
                                                .iconSize = 20,
                                                .tone = VantrelIconButton::Tone::quiet});
            // Copied because member refers into the controller's state, which may have been
            // replaced by the time of the click.
            const QString id = member.id;
            connect(edit, &QAbstractButton::clicked, this, [this, id] { (void)openEditDialog(id); });
            line->setTrailing(edit);
        }
        layout->addWidget(line);
        layout->addSpacing(lineGap);
    }
    // Counts loaded members only. With 11 in the state, 8 are listed and the line says 3 more;
    // members still to be paged in are not part of that number.
    if (state.members.size() > listedMembers) {
        VantrelTextStyle moreStyle = VantrelText::tinted(theme->textTheme.bodySmall, T::mutedInk);
        auto *more = new VantrelText(QStringLiteral("还有 ") + QString::number(state.members.size() - listedMembers)
                                         + QStringLiteral(" 位成员"),
                                     moreStyle, body);
        more->setObjectName(QStringLiteral("moreMembers"));
        layout->addWidget(more);
    }
    if (_controller->canLoadMore()) {
        auto *button = new VantrelButton(
            {.text = _controller->isLoadingMore() ? QStringLiteral("正在加载…") : QStringLiteral("加载更多成员"),
             .kind = VantrelButton::Kind::quiet,
             .icon = VantrelIcon::expandMore,
             .key = QStringLiteral("loadMoreMembers")},
            body);
        // Blocked during a refresh too, so that paging isn't started from here while the list is
        // being read again.
        button->setEnabled(!_controller->isLoadingMore() && !state.isRefreshing);
        // The callbacks may run after the panel has let go of the controller. Locking it inside
        // the task keeps it alive for the length of the load, while a controller already gone
        // makes the task end at once.
        const std::weak_ptr<IslandMembersController> weak = _controller;
        connect(button, &QAbstractButton::clicked, this, [this, weak] {
            const RefreshAction load = [weak]() -> QCoro::Task<void> {
                if (auto alive = weak.lock())
                    co_await alive->loadMore();
            };
            // loadMore() returns no result, so a failure is read from the state instead; without a
            // controller there is none to report.
            const RefreshFailureReader failure = [weak]() -> std::optional<ApiFailure> {
                auto alive = weak.lock();
                return alive ? alive->state().refreshFailure : std::nullopt;
            };
            (void)refreshWithFeedback(this, load, failure);
        });
        layout->addWidget(button, 0, Qt::AlignLeft);
    }
    return body;
}

// Looks the member up again by id, so the dialog starts from the values current at the click. Only
// listed rows are searched: the ninth member yields null although the state holds it.
IslandMemberEditDialog *IslandMembersPanel::openEditDialog(const QString &memberId)
{
    const IslandMembersState &state = _controller->state();
    const qsizetype shown = std::min<qsizetype>(state.members.size(), listedMembers);
    for (qsizetype i = 0; i < shown; ++i) {
        const IslandMember &member = state.members.at(i);
        if (member.id != memberId)
            continue;
        const std::weak_ptr<IslandMembersController> weak = _controller;
        auto *dialog = new IslandMemberEditDialog(
            member,
            [weak, id = member.id](std::optional<QString> nickname, QString role) -> QCoro::Task<bool> {
                auto alive = weak.lock();
                // With the controller gone nothing can be saved, and false keeps the dialog open
                // with its input.
                if (!alive)
                    co_return false;
                const bool ok = co_await alive->updateMember(id, nickname, role);
                co_return ok;
            },
            this);
        // The dialog deletes itself on closing, so the returned pointer must not be used after
        // that.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // open() returns at once, unlike exec(), which is why the caller can be given a dialog
        // still in use.
        dialog->open();
        return dialog;
    }
    return nullptr;
}
