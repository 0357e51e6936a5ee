/*
 * Picks one content key from the update controller, the auth flow and the session, in that order,
 * and puts the matching widget into a transition switcher. The changed signal of each controller
 * runs rebuild(), which asks keyNow() for the wanted key: an unchanged key only refreshes texts
 * and buttons in place, one wait after another may just rename the card, and otherwise new content
 * replaces the old. Until the first showEvent there is no switcher, so rebuild() returns early and
 * currentKey() answers from keyNow(). Panel buttons start a resolve or a logout and leave the
 * redraw to those signals.
 */
#include "features/default_island/presentation/startup_resolver_page.h"

#include "design/controls/vantrel_button.h"
#include "design/controls/vantrel_control_tokens.h"
#include "design/controls/vantrel_list_row.h"
#include "design/motion/vantrel_transition_switcher.h"
#include "design/shell/vant_panel.h"
#include "design/shell/vantrel_entry_backdrop.h"
#include "design/shell/vantrel_journey_loading.h"
#include "design/theme/vantrel_colors.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_text.h"
#include "features/client_update/domain/client_update_controller.h"
#include "features/client_update/presentation/client_update_gate_page.h"
#include "features/session/controllers/auth_flow_controller.h"
#include "features/session/controllers/session_controller.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

constexpr const char *waitKey = "startup-wait";
constexpr const char *gateKey = "startup-update-gate";
constexpr int contentMaxWidth = 520;

enum class PanelAction { resolve, signOut };

// One row per failed status. keyNow() finds a row by status and startupPanelFor() by key, and both
// stop at the first match, so neither value may repeat in the table.
struct StartupPanel {
    SessionStatus status;
    const char *key;
    const char *title;
    const char *fallbackMessage;
    PanelAction primary;
    const char *primaryLabel; // null: the sign-out label
    bool secondarySignOut;
    VantrelIcon icon;
};

// A status that is neither here nor in the switch of keyNow() ends as the plain wait. A new row is
// enough to give its status a panel.
constexpr StartupPanel startupPanels[] = {
    {SessionStatus::offline, "startup-resolver-offline", "暂时无法连接 Vantrel", "暂时无法连接，请检查网络后重试。",
     PanelAction::resolve, "重试", true, VantrelIcon::cloudOff},
    {SessionStatus::unauthenticated, "startup-resolver-unauthenticated", "登录状态已失效", "请重新登录后继续。",
     PanelAction::signOut, "回到登录", false, VantrelIcon::key},
    {SessionStatus::forbidden, "startup-resolver-forbidden", "当前账号不能进入默认岛",
     "当前账号暂时无法进入，请确认权限后重试。", PanelAction::resolve, "重试", true, VantrelIcon::lock},
    {SessionStatus::banned, "startup-resolver-banned", "账号已被限制", "该账号暂时不能进入 Vantrel。",
     PanelAction::signOut, nullptr, false, VantrelIcon::block},
    {SessionStatus::error, "startup-resolver-error", "默认岛状态还没有准备好", "暂时无法读取内容，请刷新后重试。",
     PanelAction::resolve, "重试", true, VantrelIcon::errorOutline},
};

// The contents that follow the session's status, one after another in one place: a change among
// them is animated. The wait of an update check, of a sign-in or of a signed-in user and the
// update gate stand apart, and come and go at once.
bool followsSessionStatus(const QString &key)
{
    // An empty key means no content yet, so the first content appears without a slide.
    return !key.isEmpty() && key != QLatin1String(waitKey) && key != QLatin1String(gateKey);
}

const StartupPanel *startupPanelFor(const QString &key)
{
    for (const StartupPanel &entry : startupPanels) {
        if (key == QLatin1String(entry.key)) {
            return &entry;
        }
    }
    // Null tells the callers that the key is a wait, the gate or empty.
    return nullptr;
}

// Every content but the update gate and the panels is the journey wait.
bool showsTheWait(const QString &key)
{
    // The empty key is refused because rebuild() renames the current child when this holds, and
    // without content there is no child.
    return !key.isEmpty() && key != QLatin1String(gateKey) && startupPanelFor(key) == nullptr;
}

bool updateGateHolds(const ClientUpdateController *update)
{
    // Without an update controller nothing is held back, which matches keyNow() taking the phase
    // as allowed.
    if (!update) {
        return false;
    }
    const ClientUpdatePhase phase = update->state().phase;
    return phase == ClientUpdatePhase::error || phase == ClientUpdatePhase::required;
}

bool signingOut(const AuthFlowController *flow)
{
    // Both tests are needed: a submitting flow may also be initializing or handling the hosted
    // callback, and that must not lock the sign-out buttons.
    return flow && flow->state().phase == AuthFlowPhase::submitting && flow->state().operation == AuthOperation::logout;
}

VantrelText *panelText(const QString &text, VantrelTextStyle style, QRgb colour, int weight, const char *name,
                       QWidget *parent)
{
    // The style came by value, so these overrides leave the theme's own text style as it was.
    style.color = colour;
    style.weight = weight;
    style.letterSpacing = 0;
    auto *label = new VantrelText(text, style, parent);
    // The refresh methods find the label again by this name.
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

// What a panel says of the session's failure: its own message (else the panel's), its request id.
QString panelMessage(const StartupPanel &entry, const std::optional<ApiFailure> &failure)
{
    // A failure with an empty message counts like no failure, so the label is not left blank.
    return failure && !failure->message().isEmpty() ? failure->message() : QString::fromUtf8(entry.fallbackMessage);
}

QString requestIdLine(const std::optional<ApiFailure> &failure)
{
    // The empty result is also the sign to hide the label.
    return failure && failure->requestId() ? QStringLiteral("requestId: ") + *failure->requestId() : QString();
}

// The pointer is taken by value so that the coroutine's frame keeps the session alive until
// resolve() ends, even if the page is destroyed meanwhile.
QCoro::Task<void> resolveAgain(std::shared_ptr<SessionController> session)
{
    (void)co_await session->resolve();
}

// Owns the flow for the length of the logout, for the same reason as resolveAgain().
QCoro::Task<void> signOutWith(std::shared_ptr<AuthFlowController> flow)
{
    (void)co_await flow->logout();
}

} // namespace

StartupResolverPage::StartupResolverPage(ClientUpdateController *update, QWidget *parent)
    : StartupResolverPage(Dependencies{.update = update, .session = {}, .authFlow = {}}, parent)
{
}

StartupResolverPage::StartupResolverPage(Dependencies dependencies, QWidget *parent)
    : QWidget(parent),
      _update(dependencies.update),
      _session(std::move(dependencies.session)),
      _authFlow(std::move(dependencies.authFlow))
{
    // The connections below use the page as receiver, so Qt drops them when it is destroyed. The
    // update controller is held by QPointer and reads as null once it is gone, while the session
    // and the flow are shared.
    setObjectName(QStringLiteral("startup-resolver-page"));
    if (_update) {
        connect(_update, &ClientUpdateController::changed, this, &StartupResolverPage::rebuild);
    }
    if (_session) {
        connect(_session.get(), &SessionController::changed, this, &StartupResolverPage::rebuild);
    }
    if (_authFlow) {
        connect(_authFlow.get(), &AuthFlowController::changed, this, &StartupResolverPage::rebuild);
    }
}

void StartupResolverPage::showEvent(QShowEvent *event)
{
    // Built before the base class handles the event, so the content exists by the time the page is
    // shown.
    ensureBuilt();
    QWidget::showEvent(event);
}

void StartupResolverPage::ensureBuilt()
{
    // The switcher marks the page as built; later shows keep the present content.
    if (_switcher) {
        return;
    }
    _switcher = new VantrelTransitionSwitcher(
        VantrelTransitionSwitcher::Options{.axis = VantrelMotionAxis::vertical, .forwardMs = 260, .reverseMs = 160},
        this);
    // The sea backdrop with the content centred, at most 520 wide.
    auto *column = new QWidget;
    auto *row = new QHBoxLayout(column);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    _switcher->setParent(column);
    _switcher->setMaximumWidth(contentMaxWidth);
    // With 1000 against 1 on each side the switcher takes nearly all the width until its maximum
    // stops it. On a page 1000 wide it gets 520 and each side 240; at 400 it gets about 399.
    row->addWidget(_switcher, 1000);
    row->addStretch(1);
    _backdrop = new VantrelEntryBackdrop(column, this);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_backdrop);
    // Made while being shown: shown and laid out at once rather than on a later turn.
    _backdrop->show();
    layout->activate();
    // Comes last because rebuild() uses both the switcher and the backdrop.
    rebuild();
}

QString StartupResolverPage::currentKey() const
{
    // Before the first show this is the key that would be shown now; afterwards it is the key of
    // the content in place.
    return _switcher ? _switcher->currentKey() : keyNow();
}

QWidget *StartupResolverPage::currentContent() const
{
    return _switcher ? _switcher->currentChild() : nullptr;
}

QString StartupResolverPage::keyNow() const
{
    const ClientUpdatePhase phase = _update ? _update->state().phase : ClientUpdatePhase::allowed;
    // The order of the tests is the priority: a running check hides everything else, then the
    // gate, then a sign-in, and only then does the session count.
    if (phase == ClientUpdatePhase::checking) {
        return QString::fromLatin1(waitKey);
    }
    if (updateGateHolds(_update.data())) {
        return QString::fromLatin1(gateKey);
    }
    // While one of these two runs, a panel from the session's earlier status is covered by the
    // wait. Logout is not listed, so the panel stays visible with its busy buttons during a
    // sign-out.
    if (_authFlow && _authFlow->state().phase == AuthFlowPhase::submitting &&
        (_authFlow->state().operation == AuthOperation::initialize ||
         _authFlow->state().operation == AuthOperation::hostedCallback)) {
        return QString::fromLatin1(waitKey);
    }
    if (!_session) {
        return QString::fromLatin1(waitKey);
    }
    const SessionState &session = _session->state();
    // A known user outranks the status, so a failure status beside a user shows no panel.
    if (session.currentUser) {
        return QString::fromLatin1(waitKey); // the router moves on
    }
    // These statuses look like the plain wait but have keys of their own, so moving between them
    // and a panel counts as a change of status and is animated.
    switch (session.status) {
    case SessionStatus::noSession:
        return QStringLiteral("startup-resolver-no-session");
    case SessionStatus::noDefaultIsland:
        return QStringLiteral("startup-resolver-no-default-island");
    case SessionStatus::resolving:
    case SessionStatus::authenticated:
        return QStringLiteral("initial-island-journey");
    default:
        break;
    }
    for (const StartupPanel &entry : startupPanels) {
        if (entry.status == session.status) {
            return QString::fromLatin1(entry.key);
        }
    }
    return QString::fromLatin1(waitKey);
}

bool StartupResolverPage::showsProgress() const
{
    const ClientUpdatePhase phase = _update ? _update->state().phase : ClientUpdatePhase::allowed;
    if (phase == ClientUpdatePhase::checking) {
        return true;
    }
    // Only an allowed or recommended update lets the session decide; in the gate's phases the
    // backdrop shows no progress.
    if (phase != ClientUpdatePhase::allowed && phase != ClientUpdatePhase::recommended) {
        return false;
    }
    if (!_session) {
        return true;
    }
    // Only the status is read here, not the user or the auth flow. The statuses that have a panel
    // fall to the default and show no progress.
    switch (_session->state().status) {
    case SessionStatus::resolving:
    case SessionStatus::authenticated:
    case SessionStatus::noSession:
    case SessionStatus::noDefaultIsland:
        return true;
    default:
        return false;
    }
}

void StartupResolverPage::rebuild()
{
    if (!_switcher) {
        return; // made from the state of the moment when first shown
    }
    // Set before the key is compared, because progress can change under one key: a finished check
    // with a failed status and a known user keeps "startup-wait" but ends the progress.
    _backdrop->setShowProgress(showsProgress());
    const QString key = keyNow();
    // The widget is kept when the key is the same, so a second failed retry changes the words on
    // the panel without building or sliding it again.
    if (key == _switcher->currentKey()) {
        refreshPanelTexts();
        refreshPanelActions();
        return;
    }
    const QString current = _switcher->currentKey();
    // Both ends must follow the status: offline to "initial-island-journey" slides, while offline
    // to the update gate switches at once.
    const bool animated = followsSessionStatus(current) && followsSessionStatus(key);
    // "startup-wait" to "initial-island-journey" lands here, since the first does not follow the
    // status. "initial-island-journey" to "startup-resolver-no-session" is animated and so gets a
    // new card below.
    if (!animated && showsTheWait(key) && showsTheWait(current)) {
        // One wait for another, not a change of status: the same card, under the new key.
        _switcher->rekey(key);
        _switcher->currentChild()->setObjectName(key);
        return;
    }
    QWidget *content = nullptr;
    if (key == QLatin1String(gateKey)) {
        // The gate key comes only from updateGateHolds(), which is false for a null controller, so
        // the pointer is set here.
        content = new ClientUpdateGatePage(_update.data());
    } else if (startupPanelFor(key)) {
        content = buildPanel(key);
    } else {
        content = new QWidget();
        fillWithJourneyLoading(content, {QStringLiteral("正在连接汀澜屿"), QStringLiteral("正在确认版本和登录状态。"),
                                         VantrelIcon::cloudSync});
    }
    content->setObjectName(key);
    _switcher->setChild(content, key, animated);
    // Needs the new content in the switcher, since it looks the buttons up there. It gives a panel
    // made during a sign-out, or without an auth flow, the right button states from the start.
    refreshPanelActions();
}

QWidget *StartupResolverPage::buildPanel(const QString &key) const
{
    namespace T = VantrelControlTokens;
    // The key must be in the table and the session must be set, as neither is checked here.
    // keyNow() ensures both: it returns a panel's key only after its test for a null session.
    const StartupPanel &entry = *startupPanelFor(key);
    const auto theme = VantrelTheme::of(this);
    const std::optional<ApiFailure> &failure = _session->state().failure;

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(new VantrelIconTile(entry.icon, 44, content));
    column->addSpacing(4);
    column->addWidget(panelText(QString::fromUtf8(entry.title), theme->textTheme.headlineSmall, T::slate, 600,
                                "startup-panel-title", content));
    column->addWidget(panelText(panelMessage(entry, failure), theme->textTheme.bodyMedium, T::ink, 400,
                                "startup-panel-message", content));
    // Always there, empty without a request id: a later failure of the same kind fills or empties it.
    auto *requestId = panelText(requestIdLine(failure), theme->textTheme.bodySmall, T::mutedInk, 400,
                                "startup-panel-request-id", content);
    requestId->setVisible(!requestId->text().isEmpty());
    column->addWidget(requestId);
    column->addSpacing(8);
    // The click handlers hold weak pointers so that a panel does not keep the controllers alive; a
    // click after one is gone does nothing.
    const std::weak_ptr<SessionController> session = _session;
    const std::weak_ptr<AuthFlowController> flow = _authFlow;
    const auto run = [session, flow](PanelAction action) {
        if (action == PanelAction::resolve) {
            if (const auto held = session.lock()) {
                resolveAgain(held);
            }
        } else if (const auto held = flow.lock()) {
            signOutWith(held);
        }
    };
    // Of the present rows only the banned one has no label of its own and gets this one.
    const QString primaryLabel = entry.primaryLabel ? QString::fromUtf8(entry.primaryLabel) : QStringLiteral("退出登录");
    auto *primary = new VantrelButton({.text = primaryLabel,
                                       .kind = VantrelButton::Kind::primary,
                                       .icon = entry.primary == PanelAction::resolve ? std::optional(VantrelIcon::refresh)
                                                                                     : std::optional(VantrelIcon::logout),
                                       .key = QStringLiteral("startup-panel-primary"),
                                       .large = true,
                                       .stretch = true},
                                      content);
    // These two properties let refreshPanelActions() tell what the button does and restore its
    // words after the busy text, without going back to the table.
    primary->setProperty("signsOut", entry.primary == PanelAction::signOut);
    primary->setProperty("label", primaryLabel);
    // With the content as context object the connection ends together with the panel.
    connect(primary, &QAbstractButton::clicked, content, [run, action = entry.primary] { run(action); });
    column->addWidget(primary);
    if (entry.secondarySignOut) {
        auto *secondary = new VantrelButton({.text = QStringLiteral("退出登录"),
                                             .kind = VantrelButton::Kind::secondary,
                                             .key = QStringLiteral("startup-panel-secondary"),
                                             .large = true,
                                             .stretch = true},
                                            content);
        connect(secondary, &QAbstractButton::clicked, content, [run] { run(PanelAction::signOut); });
        column->addWidget(secondary);
    }
    auto *panel = new VantPanel(content, QMargins(24, 24, 24, 24));
    auto *page = new QWidget;
    auto *outer = new QVBoxLayout(page);
    // Equal stretches above and below centre the panel vertically.
    outer->addStretch(1);
    outer->addWidget(panel);
    outer->addStretch(1);
    // The outer page is returned, so rebuild() names that one; findChild() searches all levels and
    // still reaches the labels and buttons inside.
    return page;
}

// A later failure of the same status (another retry) shows its own message and request id.
void StartupResolverPage::refreshPanelTexts()
{
    QWidget *content = currentContent();
    const StartupPanel *entry = _switcher ? startupPanelFor(_switcher->currentKey()) : nullptr;
    if (!content || !entry || !_session) {
        return;
    }
    // If the failure has been cleared, the message falls back to the panel's own text and the
    // request id is hidden.
    const std::optional<ApiFailure> &failure = _session->state().failure;
    if (auto *message = content->findChild<VantrelText *>(QStringLiteral("startup-panel-message"))) {
        message->setText(panelMessage(*entry, failure));
    }
    if (auto *requestId = content->findChild<VantrelText *>(QStringLiteral("startup-panel-request-id"))) {
        requestId->setText(requestIdLine(failure));
        requestId->setVisible(!requestId->text().isEmpty());
    }
}

// While a sign-out runs, the secondary sign-out is hidden and a primary sign-out reads
// "正在退出…", disabled.
void StartupResolverPage::refreshPanelActions()
{
    QWidget *content = currentContent();
    if (!content || !startupPanelFor(_switcher->currentKey())) {
        return;
    }
    const bool busy = signingOut(_authFlow.get());
    if (auto *primary = content->findChild<VantrelButton *>(QStringLiteral("startup-panel-primary"))) {
        const bool signsOut = primary->property("signsOut").toBool();
        // A retry button stays enabled even while a sign-out runs. A sign-out button is disabled
        // during the sign-out, and also when there is no flow to carry it out.
        primary->setEnabled(!(signsOut && (busy || !_authFlow)));
        // A label starting with "回到" keeps its words while busy: on the unauthenticated panel
        // "回到登录" is only disabled, whereas on the banned panel "退出登录" turns into "正在退出…".
        primary->setText(signsOut && busy && !primary->property("label").toString().startsWith(QStringLiteral("回到"))
                             ? QStringLiteral("正在退出…")
                             : primary->property("label").toString());
    }
    if (auto *secondary = content->findChild<VantrelButton *>(QStringLiteral("startup-panel-secondary"))) {
        // Without an auth flow the button could do nothing, so it is hidden then as well.
        secondary->setVisible(!busy && _authFlow);
    }
}
