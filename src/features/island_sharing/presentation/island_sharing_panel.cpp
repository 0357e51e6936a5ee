/*
 * Shows an island's visitor share link to those who may manage it, and below that a box for
 * opening a friend's link. When management is allowed and a controller is given, the constructor
 * lays out a section, a divider and the box; otherwise just the box. The section is drawn from the
 * controller's state alone: a button asks the controller for a change, its changed signal runs
 * rebuild(), and the whole section is made anew. Rotating and disabling first go through
 * askConfirmation(); the panel may be gone by the time the answer comes, so those coroutines check
 * a guard before going on.
 */
#include "features/island_sharing/presentation/island_sharing_panel.h"

#include "design/controls/vantrel_button.h"
#include "design/controls/vantrel_control_tokens.h"
#include "design/controls/vantrel_dialog.h"
#include "design/controls/vantrel_icon_button.h"
#include "design/controls/vantrel_list_row.h"
#include "design/controls/vantrel_section_heading.h"
#include "design/controls/vantrel_switch.h"
#include "design/hud/vantrel_hud_layout.h"
#include "design/shell/vantrel_message_bar.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/themed_text_line.h"
#include "design/widgets/vantrel_text.h"
#include "features/island_sharing/controllers/share_link_management_controller.h"
#include "features/island_sharing/domain/share_code.h"
#include "features/island_sharing/presentation/share_link_quick_open.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace {

namespace T = VantrelControlTokens;

// sectionGap lies above the divider rule and dividerGap below it, so at 24 and 16 the rule sits
// nearer the quick-open box. buttonGap separates the rotate and disable buttons.
constexpr int sectionGap = 24;
constexpr int dividerGap = 16;
constexpr int buttonGap = 8;

// The link or code as plain, selectable text in the panel's ink.
QLabel *selectable(const QString &text, const char *name, const VantrelTheme &theme, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    // Set before the text: a QLabel otherwise guesses the format, and text that looked like markup
    // would be rendered instead of shown character by character.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    VantrelTextStyle style = theme.textTheme.bodyMedium;
    style.weight = 500;
    label->setFont(theme.font(style));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgba(T::slate));
    label->setPalette(palette);
    return label;
}

VantrelText *caption(const QString &text, const VantrelTheme &theme, QWidget *parent)
{
    VantrelTextStyle style = VantrelText::tinted(theme.textTheme.labelMedium, T::mutedInk);
    return new VantrelText(text, style, parent);
}

} // namespace

IslandSharingPanel::IslandSharingPanel(Options options, std::shared_ptr<ShareLinkManagementController> management,
                                       AppConfig config, QWidget *parent)
    : QWidget(parent), _options(std::move(options)), _management(std::move(management)), _config(std::move(config))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Without management rights or a controller, _sectionLayout stays null and nothing is
    // connected to rebuild(). That is why rebuild() can use both pointers unchecked.
    if (_options.canManageShareLink && _management) {
        // Keeps the replaceable section in its place above the divider. It must exist before the
        // connection below, because a changed signal runs rebuild(), which adds to it.
        _sectionLayout = new QVBoxLayout();
        _sectionLayout->setContentsMargins(0, 0, 0, 0);
        layout->addLayout(_sectionLayout);
        layout->addSpacing(sectionGap);
        layout->addWidget(VantrelHudDivider::rule(this));
        layout->addSpacing(dividerGap);
        connect(_management.get(), &ShareLinkManagementController::changed, this, &IslandSharingPanel::rebuild);
        // Watching again after a while: read only when the last read is stale.
        (void)_management->refreshIfStale();
        // Draws the state as it stands now, so the section has content even if the call above
        // starts no read and no signal follows.
        rebuild();
    }
    // Added to the outer layout, not to _sectionLayout, so a rebuild after a controller change
    // leaves this box in place.
    layout->addWidget(new ShareLinkQuickOpen(_options.onOpenShareCode, true, true, this));
    layout->addStretch(1);
}

IslandSharingPanel::~IslandSharingPanel() = default;

// Replaces the whole section; there is no partial update. It picks one of three bodies: a busy bar
// while loading without a link, the enable button when there is no link, or the link's controls. A
// failure adds a line beneath whichever body was chosen, so a link already read stays visible next
// to the error.
void IslandSharingPanel::rebuild()
{
    // Not deleted at once: a button of the old content may be the sender of this change.
    if (_section) {
        _section->hide();
        // Taking the parent away also takes the old widget out of the layout, so it holds no space
        // beside its successor. No parent is left to free it, so deleteLater() has to.
        _section->setParent(nullptr);
        _section->deleteLater();
    }
    const ShareLinkManagementState &state = _management->state();
    const auto theme = VantrelTheme::of(this);
    auto *section = new QWidget(this);
    auto *layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(new VantrelSectionHeading(
        {.title = QStringLiteral("邀请朋友访问这座岛"), .caption = QStringLiteral("访客先预览，再确认进入。")}, section));
    // Handlers that call the controller directly hold it weakly, so a connection does not extend
    // its life; a click after it has gone does nothing.
    const std::weak_ptr<ShareLinkManagementController> weak = _management;

    // Loading with a link already in hand goes to the last branch, so a repeated read does not
    // swap the controls for a busy bar.
    if (state.status == ShareLinkManagementStatus::loading && !state.link) {
        auto *busy = busyBar(section, 48);
        busy->setObjectName(QStringLiteral("share-link-loading"));
        layout->addWidget(busy, 0, Qt::AlignCenter);
    } else if (!state.link) {
        auto *enable = new VantrelButton({.text = state.isMutating ? QStringLiteral("正在开启") : QStringLiteral("开启访客分享"),
                                          .kind = VantrelButton::Kind::primary,
                                          .icon = VantrelIcon::link,
                                          .key = QStringLiteral("share-link-enable-button")},
                                         section);
        // While isMutating is set the button stays in place, disabled and with its in-progress
        // text, so a second click cannot send another ensure().
        enable->setEnabled(!state.isMutating);
        // The connection switch passes its checked value in this same argument, so false asks for
        // a link that does not allow island connections; they can be turned on afterwards.
        connect(enable, &QAbstractButton::clicked, this, [weak] {
            if (auto alive = weak.lock())
                (void)alive->ensure(false);
        });
        layout->addWidget(enable, 0, Qt::AlignLeft);
    } else {
        const IslandShareLink &link = *state.link;
        // Copying is locked along with changing: during a rotation, the link and code on screen
        // are the ones about to be replaced.
        const bool enabled = !state.isMutating;
        // The configuration may yield no address. Then the link and its copy button are left out,
        // and the short code below is still shown.
        if (const auto url = canonicalShareLinkUrlForConfig(link.code, _config)) {
            layout->addWidget(caption(QStringLiteral("访客分享链接"), *theme, section));
            layout->addWidget(selectable(*url, "canonical-share-link", *theme, section));
            auto *copyLink = new VantrelButton({.text = QStringLiteral("复制邀请链接"),
                                                .kind = VantrelButton::Kind::secondary,
                                                .icon = VantrelIcon::contentCopy,
                                                .key = QStringLiteral("copy-share-link")},
                                               section);
            copyLink->setEnabled(enabled);
            // The handler needs its own copy of the text, as url ends with this block and the
            // click comes later.
            const QString text = *url;
            connect(copyLink, &QAbstractButton::clicked, this, [this, text] { copy(text, QStringLiteral("链接已复制")); });
            layout->addWidget(copyLink, 0, Qt::AlignLeft);
        }
        auto *codeRow = new QHBoxLayout();
        codeRow->setSpacing(4);
        codeRow->addWidget(selectable(QStringLiteral("访客分享短码：") + link.code, "public-share-code", *theme, section), 1);
        auto *copyCode = new VantrelIconButton({.icon = VantrelIcon::contentCopy,
                                                .label = QStringLiteral("复制短码"),
                                                .key = QStringLiteral("copy-share-code"),
                                                .size = QSize(40, 40),
                                                .iconSize = 20,
                                                .tone = VantrelIconButton::Tone::quiet},
                                               section);
        copyCode->setEnabled(enabled);
        // Copied too, because link refers into the controller's state, which may have changed by
        // the time of the click.
        const QString code = link.code;
        connect(copyCode, &QAbstractButton::clicked, this, [this, code] { copy(code, QStringLiteral("短码已复制")); });
        codeRow->addWidget(copyCode);
        layout->addLayout(codeRow);

        auto *connectionRow = new VantrelListRow({.title = QStringLiteral("允许连成群岛"),
                                                  .subtitles = {QStringLiteral("开启后，其他岛的岛主或管理员可以发起岛屿连接。")},
                                                  .key = QStringLiteral("share-link-allow-connection-row"),
                                                  .clickable = true,
                                                  .prominent = true},
                                                 section);
        auto *connection = new VantrelSwitch(QStringLiteral("share-link-allow-connection"));
        // Must come before toggled is connected. That signal also fires for changes made in code,
        // so in the reverse order each rebuild of a link that allows connections would send
        // ensure(true).
        connection->setChecked(link.allowsConnection());
        connection->setAccessibleName(QStringLiteral("允许连成群岛"));
        connectionRow->setTrailing(connection);
        connectionRow->setEnabled(enabled);
        // Unlike rotating and disabling, this goes out without a confirmation. The panel keeps no
        // copy of the value; the next rebuild reads it from the controller's link again.
        connect(connection, &QAbstractButton::toggled, this, [weak](bool value) {
            if (auto alive = weak.lock())
                (void)alive->ensure(value);
        });
        layout->addWidget(connectionRow);

        auto *buttons = new QHBoxLayout();
        buttons->setSpacing(buttonGap);
        auto *rotate = new VantrelButton({.text = QStringLiteral("重置链接"),
                                          .kind = VantrelButton::Kind::secondary,
                                          .icon = VantrelIcon::refresh,
                                          .key = QStringLiteral("share-link-rotate")},
                                         section);
        rotate->setEnabled(enabled);
        auto *disable = new VantrelButton({.text = QStringLiteral("关闭分享"),
                                           .kind = VantrelButton::Kind::quiet,
                                           .icon = VantrelIcon::linkOff,
                                           .key = QStringLiteral("share-link-disable")},
                                          section);
        disable->setEnabled(enabled);
        // The returned task can be dropped, because a QCoro task starts at once and runs on after
        // its handle is gone.
        connect(rotate, &QAbstractButton::clicked, this, [this] { (void)confirmRotate(); });
        connect(disable, &QAbstractButton::clicked, this, [this] { (void)confirmDisable(); });
        buttons->addWidget(rotate);
        buttons->addWidget(disable);
        buttons->addStretch(1);
        layout->addLayout(buttons);
    }
    if (state.failure) {
        VantrelTextStyle errorStyle = VantrelText::tinted(theme->textTheme.bodySmall, theme->colorScheme.error);
        auto *error = new VantrelText(QStringLiteral("分享设置暂时无法更新，请稍后重试。"), errorStyle, section);
        error->setObjectName(QStringLiteral("share-link-management-error"));
        layout->addWidget(error);
    }
    // Remembered so that the next rebuild can remove it; the QPointer turns null by itself if the
    // widget is destroyed some other way.
    _section = section;
    _sectionLayout->addWidget(section);
    // Makes the new child visible right away when the panel is already on screen; otherwise it
    // appears together with the panel.
    section->show();
}

void IslandSharingPanel::copy(const QString &text, const QString &message)
{
    // The clipboard is written in either case; only the message depends on the panel being
    // visible.
    QGuiApplication::clipboard()->setText(text);
    if (isVisible())
        VantrelMessageBar::show(this, message);
}

// Asks the function given to setConfirm(), or the modal dialog if there is none, and passes the
// answer on. The strings are taken by value, so they live in the coroutine frame while the
// question is open.
QCoro::Task<bool> IslandSharingPanel::askConfirmation(QString title, QString message, QString confirmLabel)
{
    if (_confirm) {
        // The local copy keeps the callable alive during the wait, even if setConfirm() replaces
        // the member or the panel is destroyed. Nothing after the wait touches a member.
        const Confirm confirm = _confirm;
        const bool answer = co_await confirm(title, message, confirmLabel);
        co_return answer;
    }
    const VantrelConfirmOptions options{.title = title, .message = message, .confirmLabel = confirmLabel,
                                        .key = QStringLiteral("share-link-confirmation")};
    const bool answer = co_await vantrelConfirm(this, options);
    co_return answer;
}

// Ends without calling the controller if the question is declined or the panel has gone.
QCoro::Task<void> IslandSharingPanel::confirmRotate()
{
    // The panel may be destroyed while the question is open. This pointer lives in the coroutine
    // frame and turns null then, so it must be checked before _management is read.
    QPointer<IslandSharingPanel> guard(this);
    const bool confirmed = co_await askConfirmation(QStringLiteral("重置分享链接？"),
                                                    QStringLiteral("重置后，之前发出的链接和短码会立即失效。"),
                                                    QStringLiteral("确认重置"));
    if (!guard || !confirmed)
        co_return;
    // Keeps the controller alive until rotate() is done, even if the panel goes meanwhile; no
    // member is used from here on.
    const auto management = _management;
    co_await management->rotate();
}

// Same order as confirmRotate(): question, guard, then the call through a copied pointer that
// outlasts the panel.
QCoro::Task<void> IslandSharingPanel::confirmDisable()
{
    QPointer<IslandSharingPanel> guard(this);
    const bool confirmed = co_await askConfirmation(QStringLiteral("关闭分享？"),
                                                    QStringLiteral("关闭后，当前链接和短码将无法继续访问这座岛。"),
                                                    QStringLiteral("确认关闭"));
    if (!guard || !confirmed)
        co_return;
    const auto management = _management;
    co_await management->disable();
}
