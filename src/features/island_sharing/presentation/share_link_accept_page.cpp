/*
 * Shows what a friend's share link leads to and carries the user through it: enter as a visitor,
 * enter an island they already belong to, connect one of their own islands, or join as a member
 * when the code names no link. The accept, connection status and island list controllers hold the
 * data, and a change in one of them leads to rebuild(), which draws a new body from their current
 * state. The page itself keeps the selected source island, the progress and error of a member
 * join, and a flag that limits automatic entry to one start. Successful accepts and joins end in
 * complete(), which updates the island list before it navigates.
 */
#include "design/widgets/replace_later.h"
#include "features/island_sharing/presentation/share_link_accept_page.h"

#include "base/async/outcome.h"
#include "core/routing/app_routes.h"
#include "design/controls/vantrel_button.h"
#include "design/shell/vant_panel.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/themed_text_line.h"
#include "features/island_sharing/controllers/share_connection_status_controller.h"
#include "features/island_sharing/controllers/share_link_accept_controller.h"
#include "features/islands/controllers/my_islands_controller.h"
#include "features/islands/domain/island_role_permissions.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// A button of the page; "处理中" is the spinner of a busy one.
VantrelButton *pageButton(const QString &text, VantrelButton::Kind kind, const char *key, bool busy, QWidget *parent)
{
    auto *button = new VantrelButton({.text = text, .kind = kind, .key = QString::fromLatin1(key)}, parent);
    button->setBusy(busy);
    return button;
}

constexpr int panelMaximumWidth = 720;
constexpr int panelMinimumWidth = 480;

// An empty text leaves the bar alone, with no text line under it. rebuild() uses that form while
// the link itself is loading, and the form with text during automatic entry.
QWidget *loadingView(const QString &text, QWidget *parent)
{
    auto *view = new QWidget(parent);
    view->setObjectName(QStringLiteral("share-link-loading"));
    auto *layout = new QVBoxLayout(view);
    layout->addWidget(busyBar(view, 64), 0, Qt::AlignCenter);
    if (!text.isEmpty())
        layout->addWidget(namedTextLine(text, "share-link-loading-text", view), 0, Qt::AlignCenter);
    return view;
}

} // namespace

QString shareLinkFailureMessage(const std::optional<ApiFailure> &failure)
{
    // The service's code is checked before the failure kind, so an invalid link gets the "ask the
    // owner again" text whatever kind it arrives with. No failure at all counts as unknown and
    // ends in the default text.
    if (failure && failure->code() == u"ISLAND_SHARE_LINK_INVALID")
        return QStringLiteral("分享链接已失效，请向岛主重新获取。");
    switch (failure ? failure->kind() : ApiFailureKind::unknown) {
    case ApiFailureKind::offline: return QStringLiteral("网络连接不稳定，请检查后重试。");
    case ApiFailureKind::unauthenticated: return QStringLiteral("登录状态已失效，请重新登录。");
    case ApiFailureKind::forbidden: return QStringLiteral("当前账号暂时不能访问这个岛。");
    case ApiFailureKind::validation: return QStringLiteral("分享链接已失效，请向岛主重新获取。");
    default: return QStringLiteral("分享链接暂时不可用，请稍后重试。");
    }
}

std::optional<IslandMembershipSummary> activeMembershipForShareTarget(const MyIslandsState &myIslands,
                                                                     const QString &targetIslandId)
{
    // A list that is still loading or has failed gives the same empty result as "not a member". A
    // caller that must tell these apart has to look at the list's status first, as
    // scheduleAutoEntry() does.
    if (myIslands.status != MyIslandsStatus::ready)
        return std::nullopt;
    for (const IslandMembershipSummary &entry : myIslands.islands) {
        if (entry.island.id == targetIslandId && entry.membership.status == u"ACTIVE")
            return entry;
    }
    return std::nullopt;
}

QList<IslandMembershipSummary> shareConnectSourceIslands(const MyIslandsState &myIslands, const QString &targetIslandId)
{
    QList<IslandMembershipSummary> sources;
    if (myIslands.status != MyIslandsStatus::ready)
        return sources;
    for (const IslandMembershipSummary &entry : myIslands.islands) {
        // The target is left out because an island cannot be the source of a connection to itself.
        // For example, with target D and a list of A (owner, ACTIVE), B (neither owner nor admin,
        // ACTIVE), C (admin, not ACTIVE) and D (owner, ACTIVE), the result is A alone.
        if (entry.membership.status == u"ACTIVE" && entry.island.id != targetIslandId
            && IslandRolePermissions::isOwnerOrAdmin(entry.membership.role))
            sources.append(entry);
    }
    return sources;
}

ShareLinkAcceptPage::ShareLinkAcceptPage(QString shareCode, ShareLinkEntryMode mode, Dependencies dependencies,
                                         QWidget *parent)
    : QWidget(parent), _shareCode(std::move(shareCode)), _mode(mode), _deps(std::move(dependencies))
{
    setObjectName(QStringLiteral("share-link-accept-page"));
    // The page itself can hold the keyboard focus, so keyPressEvent() gets Escape even when no
    // button or field in it has the focus.
    setFocusPolicy(Qt::StrongFocus);
    const auto theme = VantrelTheme::of(this);
    auto *outer = new QVBoxLayout(this);
    auto *header = new QHBoxLayout();
    auto *titles = new QVBoxLayout();
    auto *title = namedTextLine(QStringLiteral("汀澜屿 Vantrel"), "share-link-title", this);
    title->setFont(theme->font(theme->textTheme.titleLarge));
    titles->addWidget(title);
    titles->addWidget(namedTextLine(QStringLiteral("加入分享岛"), "share-link-subtitle", this));
    header->addLayout(titles, 1);
    if (_deps.signOut) {
        auto *signOut = new VantrelButton({.text = QStringLiteral("退出登录"),
                                           .kind = VantrelButton::Kind::secondary,
                                           .icon = VantrelIcon::logout,
                                           .key = QStringLiteral("share-link-sign-out")},
                                          this);
        // The handler keeps its own copy of the action. The button turns busy before the action
        // runs, so the handler does not touch the button again once signing out has begun.
        const auto action = _deps.signOut;
        connect(signOut, &QAbstractButton::clicked, this, [action, signOut] {
            signOut->setBusy(true);
            action();
        });
        header->addWidget(signOut, 0, Qt::AlignTop);
    }
    outer->addLayout(header);
    auto *content = new QWidget();
    // This layout holds just the body that rebuild() swaps. The header and its sign-out button lie
    // outside it and stay the same widgets through each state change.
    _bodyLayout = new QVBoxLayout(content);
    _bodyLayout->setContentsMargins(0, 0, 0, 0);
    auto *panel = new VantPanel(content, QMargins(24, 24, 24, 24), this);
    panel->setMaximumWidth(panelMaximumWidth);
    panel->setMinimumWidth(panelMinimumWidth);
    // Centred by stretches, not by an alignment: an aligned item gets its size hint's height,
    // not the height its wrapped lines need at the width it is given, and they would be clipped.
    auto *centred = new QHBoxLayout();
    centred->addStretch(1);
    // The panel's stretch of 100 against 1 on each side gives it nearly all the width until it
    // reaches its maximum. In a row with 1000 px to share out it stops at 720, and the remaining
    // 280 or so is split between the two sides.
    centred->addWidget(panel, 100);
    centred->addStretch(1);
    outer->addLayout(centred);
    outer->addStretch(1);

    // The accept controller must not be null: it is used here and in rebuild() without a check.
    // The other two controllers are optional, and the page leaves out what depends on them.
    connect(_deps.accept.get(), &ShareLinkAcceptController::changed, this, &ShareLinkAcceptPage::rebuild);
    if (_deps.connectionStatus)
        connect(_deps.connectionStatus.get(), &ShareConnectionStatusController::changed, this, &ShareLinkAcceptPage::rebuild);
    if (_deps.myIslands)
        connect(_deps.myIslands.get(), &MyIslandsController::changed, this, &ShareLinkAcceptPage::rebuild);
    // Draws the first body from the state the controllers already have, since a change that
    // happened before the connections above sends no signal here. It has to come after _bodyLayout
    // is created.
    rebuild();
}

ShareLinkAcceptPage::~ShareLinkAcceptPage() = default;

MyIslandsState ShareLinkAcceptPage::myIslandsState() const
{
    if (_deps.myIslands)
        return _deps.myIslands->state();
    MyIslandsState unavailable; // no list: entered as a visitor
    // The status is error and not loading for a reason: scheduleAutoEntry() waits while the list
    // is loading, and without a controller no signal would ever end that wait.
    unavailable.status = MyIslandsStatus::error;
    return unavailable;
}

// Builds the whole body anew from the controllers' state, so a widget in the body must not hold
// anything that has to last. What must outlive a rebuild, such as _selectedSource and
// _memberJoinFailure, is a field of the page.
void ShareLinkAcceptPage::rebuild()
{
    const ShareLinkAcceptState &state = _deps.accept->state();
    QWidget *body = nullptr;
    switch (state.status) {
    case ShareLinkAcceptStatus::loading: body = loadingView({}, this); break;
    case ShareLinkAcceptStatus::ready:
    case ShareLinkAcceptStatus::accepting:
        // Both statuses share one view here, so the text stays the same when the accept begins.
        // scheduleAutoEntry() can be called on each rebuild, because it does nothing once started
        // or when the status is accepting.
        if (_mode == ShareLinkEntryMode::autoEnter) {
            body = loadingView(QStringLiteral("正在进入朋友的岛…"), this);
            scheduleAutoEntry();
        } else {
            body = buildReady();
        }
        break;
    case ShareLinkAcceptStatus::success: {
        body = new QWidget(this);
        auto *layout = new QVBoxLayout(body);
        // The success status must come with a result, which is read here without a check. A
        // connection is optional and adds the second line when there is one.
        layout->addWidget(namedTextLine(QStringLiteral("已加入 ") + state.result->island.name, "share-link-joined", body));
        if (state.result->connection)
            layout->addWidget(namedTextLine(QStringLiteral("群岛连接已建立。"), "share-link-connected", body));
        break;
    }
    default:
        body = buildFailure();
        break;
    }
    // A rebuild can run inside the click handler of a button in the old body, for example when the
    // join button calls joinAsMember(). The old body is therefore handed to replaceLater() and not
    // deleted on the spot.
    replaceLater(_bodyLayout, _body, body);
    layout()->activate(); // wrapped lines take their height before the next paint
}

bool ShareLinkAcceptPage::busy() const
{
    // Loading the link does not count as busy, so the user can still leave during it. A running
    // accept or member join does count and makes goBack() do nothing.
    const ShareLinkAcceptStatus status = _deps.accept->state().status;
    return _joiningAsMember || status == ShareLinkAcceptStatus::accepting;
}

QWidget *ShareLinkAcceptPage::buildFailure()
{
    const ShareLinkAcceptState &state = _deps.accept->state();
    auto *body = new QWidget(this);
    body->setObjectName(QStringLiteral("share-link-failure-view"));
    auto *layout = new QVBoxLayout(body);
    layout->addWidget(namedTextLine(shareLinkFailureMessage(state.failure), "share-link-failure", body));
    // A code that names no share link may be a member invite code: they look alike.
    const bool noSuchLink = state.failure && (state.failure->code() == u"ISLAND_SHARE_LINK_INVALID"
                                              || state.failure->kind() == ApiFailureKind::notFound
                                              || state.failure->kind() == ApiFailureKind::validation);
    const bool offerMember = noSuchLink && _deps.joinAsMember;
    if (offerMember) {
        layout->addWidget(namedTextLine(QStringLiteral("如果这是成员邀请码，可以直接作为成员加入这座岛。"),
                                        "share-link-member-hint", body));
    }
    // The text is kept in the page, so it is shown again by later rebuilds until a retry or a new
    // join attempt clears it.
    if (_memberJoinFailure) {
        layout->addWidget(namedTextLine(*_memberJoinFailure, "share-link-member-failure", body));
    }
    auto *actions = new QHBoxLayout();
    auto *retry = pageButton(QStringLiteral("重试"), VantrelButton::Kind::primary, "share-link-retry", false, body);
    retry->setEnabled(!_joiningAsMember);
    connect(retry, &QAbstractButton::clicked, this, [this] {
        // Without this reset, automatic entry would stay blocked after a failed first try: the
        // link would load again, but scheduleAutoEntry() would return at its flag.
        _autoEntryStarted = false;
        _memberJoinFailure.reset();
        (void)_deps.accept->load();
    });
    actions->addWidget(retry);
    if (offerMember) {
        auto *join = pageButton(QStringLiteral("作为成员加入"), VantrelButton::Kind::secondary, "share-link-join-as-member",
                                _joiningAsMember, body);
        connect(join, &QAbstractButton::clicked, this, [this] { (void)joinAsMember(); });
        actions->addWidget(join);
    }
    actions->addStretch(1);
    layout->addLayout(actions);
    auto *cancel = pageButton(QStringLiteral("取消并返回"), VantrelButton::Kind::quiet, "share-link-cancel", false, body);
    cancel->setEnabled(!_joiningAsMember);
    connect(cancel, &QAbstractButton::clicked, this, &ShareLinkAcceptPage::goBack);
    layout->addWidget(cancel, 0, Qt::AlignLeft);
    return body;
}

// Tries the page's code as a member invite code. The flag is set before the first suspension, so a
// second click while the join runs returns at once, and the rebuild after it shows the spinner and
// disables the other two buttons.
QCoro::Task<void> ShareLinkAcceptPage::joinAsMember()
{
    if (!_deps.joinAsMember || _joiningAsMember) {
        co_return;
    }
    _joiningAsMember = true;
    _memberJoinFailure.reset();
    rebuild();
    // The page can be destroyed while the join is running. The guard is checked before a member is
    // touched again, and the function and the code are copied into the coroutine so that they do
    // not depend on the page.
    QPointer<ShareLinkAcceptPage> guard(this);
    const auto join = _deps.joinAsMember;
    const QString code = _shareCode;
    const auto joined = co_await async::attempt<ApiFailure>(async::invokeTask(join, code));
    if (!guard) {
        co_return;
    }
    _joiningAsMember = false;
    if (joined.succeeded()) {
        const IslandWriteResult &result = joined.value();
        // A member join makes no archipelago connection, so that part of the result stays empty.
        // From here on it takes the same path as an accepted share link.
        complete(IslandShareAcceptResult{result.island, result.membership, std::nullopt});
        co_return;
    }
    const ApiFailure *failure = joined.failure();
    // The failure pointer may be null, in which case the general "try again later" text is used.
    // An INVITE_INVALID code or a notFound kind gives the invalid-code text, and the offline kind
    // gives the network text.
    const bool invalid = failure && (failure->code() == u"INVITE_INVALID" || failure->code() == u"INVITE_CODE_NOT_FOUND"
                                     || failure->kind() == ApiFailureKind::notFound
                                     || failure->kind() == ApiFailureKind::validation);
    _memberJoinFailure = invalid ? QStringLiteral("成员邀请码无效，请向岛主重新获取。")
                         : failure && failure->kind() == ApiFailureKind::offline
                             ? QStringLiteral("网络连接不稳定，请检查后重试。")
                             : QStringLiteral("操作未完成，请稍后重试。");
    rebuild();
}

void ShareLinkAcceptPage::goBack()
{
    if (busy() || !_deps.navigate) {
        return;
    }
    _deps.navigate(QString::fromLatin1(AppRoutes::startup));
}

void ShareLinkAcceptPage::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        goBack();
        // The event is accepted even when goBack() refuses because the page is busy, so Escape
        // does not travel on to a parent widget and cause something else there.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ShareLinkAcceptPage::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::BackButton) {
        goBack();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void ShareLinkAcceptPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Escape reaches the page even before anything on it was clicked.
    if (!focusWidget()) {
        // When a child of the page already has the focus within it, that choice is kept, so
        // showing the page again does not pull the user out of a control.
        setFocus(Qt::OtherFocusReason);
    }
}

void ShareLinkAcceptPage::navigateToIsland(const QString &islandId)
{
    if (!_deps.navigate) {
        return;
    }
    _deps.navigate(AppRoutes::isSafeId(islandId) ? AppRoutes::island(islandId) : QString::fromLatin1(AppRoutes::startup));
}

// Starts the automatic entry once both the link and the island list have settled. If the link is
// ready while the list is still loading, this call returns, and the list's changed signal leads
// back here through rebuild(). A list that failed does not block entry: no membership is found and
// the user enters as a visitor.
void ShareLinkAcceptPage::scheduleAutoEntry()
{
    const ShareLinkAcceptStatus status = _deps.accept->state().status;
    const MyIslandsState islands = myIslandsState();
    if (status != ShareLinkAcceptStatus::ready || islands.status == MyIslandsStatus::loading || _autoEntryStarted)
        return;
    // Set before the timer is started, so rebuilds that happen before or during the accept cannot
    // start a second one.
    _autoEntryStarted = true;
    const auto membership = activeMembershipForShareTarget(islands, _deps.accept->state().preview->target.id);
    // After the current frame, and only while the page is still shown.
    QPointer<ShareLinkAcceptPage> guard(this);
    QTimer::singleShot(0, this, [guard, membership] {
        if (!guard)
            return;
        // An existing member goes straight to the island, with no accept sent for a membership
        // they already have.
        if (membership)
            guard->enterExisting(membership->island.id);
        else
            (void)guard->acceptVisitor();
    });
}

// Builds the preview view, and also brings the source selection and its connection status up to
// date by starting timers. It may be called only when the accept state holds a preview, which is
// read without a check.
QWidget *ShareLinkAcceptPage::buildReady()
{
    const ShareLinkAcceptState &state = _deps.accept->state();
    const IslandShareLinkPreview &preview = *state.preview;
    const IslandShareTarget &target = preview.target;
    const MyIslandsState islands = myIslandsState();
    const QList<IslandMembershipSummary> sources = shareConnectSourceIslands(islands, target.id);
    const auto membership = activeMembershipForShareTarget(islands, target.id);
    const bool busy = state.status == ShareLinkAcceptStatus::accepting || state.status == ShareLinkAcceptStatus::loading;

    // Keep the selection among the source islands, and its connection status current.
    const bool selectionValid = _selectedSource && std::any_of(sources.cbegin(), sources.cend(), [&](const auto &s) {
                                    return s.island.id == *_selectedSource;
                                });
    if (!selectionValid) {
        const std::optional<QString> wanted = sources.isEmpty() ? std::nullopt : std::optional(sources.first().island.id);
        // Compares before scheduling, or an account with no source islands would rebuild forever:
        // with nothing selected and nothing wanted, no timer is started. If C is selected but the
        // list holds A and B, A is wanted and the next pass finds it valid.
        if (wanted != _selectedSource) {
            QPointer<ShareLinkAcceptPage> guard(this);
            // Deferred because selectSourceIsland() calls rebuild(), which would enter this method
            // again while it is still building the view.
            QTimer::singleShot(0, this, [guard, wanted] {
                if (guard)
                    guard->selectSourceIsland(wanted.value_or(QString()));
            });
        }
    }
    std::optional<ShareConnectionStatusState> connection;
    if (_deps.connectionStatus) {
        connection = _deps.connectionStatus->state();
        // Loads only when the status belongs to another source or is idle. A status that is
        // loading or ready for the selected source starts nothing, so the rebuild caused by the
        // controller's own changed signal does not load again and again.
        if (_selectedSource && (connection->sourceIslandId != _selectedSource || connection->status == ShareConnectionStatus::idle)) {
            QPointer<ShareLinkAcceptPage> guard(this);
            const QString id = *_selectedSource;
            QTimer::singleShot(0, this, [guard, id] {
                if (guard && guard->_deps.connectionStatus)
                    (void)guard->_deps.connectionStatus->load(id);
            });
        }
    }
    // The status may still describe the source chosen before. Without this check, a connection of
    // island A could be shown as one of island B just after B was selected.
    const bool matches = _selectedSource && connection && connection->sourceIslandId == _selectedSource;
    const bool statusReady = matches && connection->status == ShareConnectionStatus::ready;
    const bool hasConnection = statusReady && connection->connected == true;
    // Connecting waits for a definite answer. With a link that allows it and source A selected,
    // the button stays disabled while A's status is loading, becomes enabled when the status is
    // ready with no connection, and gives way to a text when there is one.
    const bool canConnect = preview.allowsConnection() && !sources.isEmpty() && _selectedSource && statusReady && !hasConnection;

    const auto theme = VantrelTheme::of(this);
    auto *view = new QWidget(this);
    view->setObjectName(QStringLiteral("share-link-ready"));
    auto *layout = new QVBoxLayout(view);
    auto *name = namedTextLine(target.name, "share-link-island-name", view);
    name->setFont(theme->font(theme->textTheme.headlineSmall));
    layout->addWidget(name);
    if (target.description)
        layout->addWidget(namedTextLine(*target.description, "share-link-island-description", view));
    // Each arg() fills the lowest marker left. With 3 active of 12 members, 40 buildings, 85
    // decorations and no voice room, the line reads "3/12 在线 · 40 建筑 · 85 装饰 · 安静".
    layout->addWidget(namedTextLine(QStringLiteral("%1/%2 在线 · %3 建筑 · %4 装饰 · %5")
                               .arg(target.activeMemberCount)
                               .arg(target.memberCount)
                               .arg(target.buildingCount)
                               .arg(target.decorationCount)
                               .arg(target.hasActiveVoiceRoom ? QStringLiteral("语音中") : QStringLiteral("安静")),
                           "share-link-metrics", view));
    layout->addWidget(namedTextLine(QStringLiteral("确认后你会以访客身份访问这座岛，不会替换现有默认岛。若你还没有默认岛，这座岛会成为你的默认岛。"),
                           "share-link-note", view));
    if (preview.allowsConnection())
        layout->addWidget(namedTextLine(QStringLiteral("“连成群岛”会同时为你建立访客访问权限。"), "share-link-connect-note", view));
    if (membership)
        layout->addWidget(namedTextLine(QStringLiteral("你已经在「") + membership->island.name + QStringLiteral("」中，无需重复加入。"),
                               "share-link-member-notice", view));
    if (preview.allowsConnection()) {
        layout->addWidget(new QLabel(QStringLiteral("连接来源岛"), view));
        auto *choice = new QComboBox(view);
        choice->setObjectName(QStringLiteral("share-link-source"));
        for (const IslandMembershipSummary &source : sources)
            choice->addItem(source.island.name, source.island.id);
        // findData() looks the island up by the id stored with each item and gives -1 when it is
        // absent, which leaves the box with no choice shown.
        choice->setCurrentIndex(_selectedSource ? choice->findData(*_selectedSource) : -1);
        choice->setEnabled(!busy);
        // The activated signal comes from the user's choice and not from setCurrentIndex(), so
        // filling the box during a rebuild does not select an island and set off another rebuild.
        connect(choice, &QComboBox::activated, this, [this, choice](int index) {
            selectSourceIsland(choice->itemData(index).toString());
        });
        layout->addWidget(choice);
        if (sources.isEmpty())
            layout->addWidget(namedTextLine(QStringLiteral("当前账号没有可管理的来源岛。"), "share-link-no-source", view));
        if (matches && connection->status == ShareConnectionStatus::loading)
            layout->addWidget(namedTextLine(QStringLiteral("正在确认群岛连接状态…"), "share-link-connection-loading", view));
        if (matches && connection->failure) {
            layout->addWidget(namedTextLine(QStringLiteral("暂时无法确认连接状态：") + connection->failure->message(),
                                   "share-link-connection-failure", view));
            auto *retry = pageButton(QStringLiteral("重试"), VantrelButton::Kind::secondary, "share-link-connection-retry",
                                     false, view);
            // The id is copied, so the retry asks about the source whose failure is shown,
            // whatever _selectedSource holds by then.
            const QString id = *_selectedSource;
            connect(retry, &QAbstractButton::clicked, this, [this, id] { (void)_deps.connectionStatus->load(id, true); });
            layout->addWidget(retry, 0, Qt::AlignLeft);
        }
    }
    auto *actions = new QHBoxLayout();
    // Membership wins over the visitor offer. A user who is not a member, on a link that does not
    // allow visitors, gets neither button.
    if (!membership && preview.allowsVisitor()) {
        auto *visit = pageButton(QStringLiteral("作为访客访问"), VantrelButton::Kind::primary, "share-link-accept-visitor", busy,
                                 view);
        connect(visit, &QAbstractButton::clicked, this, [this] { (void)acceptVisitor(); });
        actions->addWidget(visit);
    } else if (membership) {
        auto *enter = pageButton(QStringLiteral("进入该岛"), VantrelButton::Kind::primary, "share-link-enter-existing", false,
                                 view);
        enter->setEnabled(!busy);
        const QString id = membership->island.id;
        connect(enter, &QAbstractButton::clicked, this, [this, id] { enterExisting(id); });
        actions->addWidget(enter);
    }
    if (preview.allowsConnection()) {
        if (hasConnection) {
            actions->addWidget(namedTextLine(QStringLiteral("已连成群岛"), "share-link-already-connected", view));
        } else {
            auto *connectButton =
                pageButton(QStringLiteral("连成群岛"), VantrelButton::Kind::secondary, "share-link-connect", busy, view);
            // The spinner follows busy alone, while being enabled also needs canConnect, so a
            // source that is still being checked shows a disabled button without a spinner.
            connectButton->setEnabled(!busy && canConnect);
            connect(connectButton, &QAbstractButton::clicked, this, [this] { (void)connectSelected(); });
            actions->addWidget(connectButton);
        }
    }
    actions->addStretch(1);
    layout->addLayout(actions);
    auto *cancel = pageButton(QStringLiteral("取消并返回"), VantrelButton::Kind::quiet, "share-link-cancel", false, view);
    cancel->setEnabled(!busy);
    connect(cancel, &QAbstractButton::clicked, this, &ShareLinkAcceptPage::goBack);
    layout->addWidget(cancel, 0, Qt::AlignLeft);
    return view;
}

void ShareLinkAcceptPage::selectSourceIsland(const QString &islandId)
{
    // An empty id means no selection and is stored as none, so the checks on _selectedSource
    // elsewhere never meet an empty id.
    _selectedSource = islandId.isEmpty() ? std::nullopt : std::optional<QString>(islandId);
    if (_selectedSource && _deps.connectionStatus)
        (void)_deps.connectionStatus->load(*_selectedSource);
    rebuild();
}

QCoro::Task<void> ShareLinkAcceptPage::acceptVisitor()
{
    QPointer<ShareLinkAcceptPage> guard(this);
    // The coroutine holds its own reference to the controller, which therefore lives until the
    // accept ends even if the page is destroyed meanwhile. With no result nothing is done here;
    // the controller's state decides what the page shows.
    const auto accept = _deps.accept;
    const auto result = co_await accept->acceptVisitor();
    if (guard && result)
        complete(*result);
}

QCoro::Task<void> ShareLinkAcceptPage::connectSelected()
{
    if (!_selectedSource)
        co_return;
    QPointer<ShareLinkAcceptPage> guard(this);
    // Copied before the suspension, because the user's selection may change while the request runs
    // and the connection must be recorded for the island that was sent.
    const QString source = *_selectedSource;
    const auto accept = _deps.accept;
    const auto status = _deps.connectionStatus;
    const auto result = co_await accept->connect(source);
    if (!result)
        co_return;
    // Recorded before the guard is checked: the connection exists whether or not the page still
    // does, and the status controller is held by this coroutine's own reference.
    if (result->connection && status)
        status->markConnected(source);
    if (guard)
        complete(*result);
}

void ShareLinkAcceptPage::enterExisting(const QString &islandId)
{
    // The prompt is offered before navigating, as in complete(), with the island list as it
    // stands, because entering an existing island changes no membership.
    if (_deps.offerOwnIslandPrompt)
        _deps.offerOwnIslandPrompt(myIslandsState(), islandId);
    navigateToIsland(islandId);
}

// Shared end of the visitor, connect and member paths. The order matters: the new membership is
// applied first, so that the state passed to the own-island prompt is read after that change, and
// the navigation follows the callbacks that prepare for it.
void ShareLinkAcceptPage::complete(const IslandShareAcceptResult &result)
{
    if (_deps.myIslands)
        _deps.myIslands->applyMembership(result.island, result.membership);
    if (_deps.entered)
        _deps.entered(result);
    if (_deps.offerOwnIslandPrompt)
        _deps.offerOwnIslandPrompt(myIslandsState(), result.island.id);
    navigateToIsland(result.island.id);
    if (_deps.myIslands)
        (void)_deps.myIslands->refresh();
}
