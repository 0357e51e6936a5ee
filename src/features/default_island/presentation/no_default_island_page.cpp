/*
 * Lays out the onboarding page and runs its writes and the sign-out as coroutines. A form reports
 * a submit, the page reads the typed fields and starts the controller's write, and the
 * controller's change signal leads to render(), which derives locks and the failure box from the
 * controller's state plus two flags of the page. When a write ends, enterAfter() decides whether
 * its island is still to be entered. Because the page can be destroyed during an await, each
 * coroutine checks a weak pointer to it before touching members again.
 */
#include "features/default_island/presentation/no_default_island_page.h"

#include "base/async/outcome.h"
#include "base/log/safe_debug_log.h"
#include "design/controls/vantrel_button.h"
#include "design/shell/vant_panel.h"
#include "design/shell/vantrel_shell.h"
#include "design/theme/vantrel_colors.h"
#include "design/theme/vantrel_theme.h"
#include "features/default_island/controllers/default_island_onboarding_controller.h"
#include "features/default_island/presentation/onboarding_forms.h"
#include "features/island_sharing/presentation/share_link_quick_open.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Widest the card grows, in device-independent pixels; on wider windows the rest becomes margin.
constexpr int bodyMaxWidth = 760;

QLabel *label(const QString &text, const VantrelTheme &theme, const VantrelTextStyle &style, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setWordWrap(true);
    l->setFont(theme.font(style));
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, argb(style.color));
    l->setPalette(palette);
    return l;
}

// A section that opens under its header: the header is a checkable button (closed at first)
// carrying the title and the subtitle; its content shows while it is checked.
QAbstractButton *addExpandableSection(QVBoxLayout *column, const char *key, const QString &title,
                                      const QString &subtitle, QWidget *content, QWidget *parent)
{
    const auto theme = VantrelTheme::of(parent);
    auto *header = new QPushButton(parent);
    header->setObjectName(QString::fromLatin1(key));
    header->setCheckable(true);
    header->setChecked(false);
    header->setFlat(true);
    header->setCursor(Qt::PointingHandCursor);
    header->setAccessibleName(title);
    header->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 8px; background: transparent; }"
                                         "QPushButton:hover { background: rgba(0, 0, 0, 12); }"));
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(8, 8, 8, 8);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *titleLabel = label(title, *theme, theme->textTheme.titleMedium, header);
    auto *subtitleLabel = label(subtitle, *theme, theme->textTheme.bodySmall, header);
    texts->addWidget(titleLabel);
    texts->addWidget(subtitleLabel);
    row->addLayout(texts, 1);
    auto *arrow = label(QStringLiteral("▸"), *theme, theme->textTheme.titleMedium, header);
    row->addWidget(arrow);
    // The labels lie on top of the button and cover most of it. Letting mouse events pass through
    // them makes the whole header react to hover and clicks as one control.
    for (QWidget *child : {static_cast<QWidget *>(titleLabel), static_cast<QWidget *>(subtitleLabel), static_cast<QWidget *>(arrow)}) {
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // A push button computes its size hint from its own text and icon, both empty here, and not
    // from a layout placed inside it. Without this minimum the header would be too low for its two
    // lines of text.
    header->setMinimumHeight(row->sizeHint().height());
    content->setParent(parent);
    content->setVisible(false);
    QObject::connect(header, &QPushButton::toggled, content, [arrow, content](bool open) {
        arrow->setText(open ? QStringLiteral("▾") : QStringLiteral("▸"));
        content->setVisible(open);
        if (open) {
            // Both forms name their first field as focus proxy, so the user can type as soon as
            // the section opens.
            content->setFocus();
        }
    });
    column->addWidget(header);
    column->addWidget(content);
    return header;
}

} // namespace

// The widgets nest as content, card, centred column, scroll area and shell. Those created without
// a parent get one when they are placed into their container, which then owns them. The members
// that render() uses must all be set before the first call to it at the end.
NoDefaultIslandPage::NoDefaultIslandPage(Dependencies dependencies, QWidget *parent)
    : QWidget(parent), _dependencies(std::move(dependencies))
{
    setObjectName(QStringLiteral("no-default-island-page"));
    const auto theme = VantrelTheme::of(parent);
    auto *shell = new VantrelShell(
        {.title = QStringLiteral("汀澜屿 Vantrel"), .subtitle = QStringLiteral("先去朋友的岛看看，也可以创建自己的岛")}, this);
    auto *profile = new VantrelButton({.text = QStringLiteral("个人资料"),
                                       .kind = VantrelButton::Kind::quiet,
                                       .icon = VantrelIcon::accountCircle,
                                       .key = QStringLiteral("onboarding-profile")},
                                      shell);
    connect(profile, &QAbstractButton::clicked, this, [this] {
        if (_dependencies.openProfile) {
            _dependencies.openProfile();
        }
    });
    shell->addHeaderAction(profile);
    _signOut = new VantrelButton({.text = QStringLiteral("退出登录"),
                                  .kind = VantrelButton::Kind::secondary,
                                  .icon = VantrelIcon::logout,
                                  .key = QStringLiteral("onboarding-sign-out")},
                                 shell);
    connect(_signOut, &QAbstractButton::clicked, this, [this] { signOut(); });
    shell->addHeaderAction(_signOut);

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(label(QStringLiteral("从哪里开始？"), *theme, theme->textTheme.headlineSmall, content));
    column->addWidget(label(QStringLiteral("有朋友发来的链接或短码，可以直接去看看；自己的岛随时再创建。"), *theme,
                            theme->textTheme.bodyMedium, content));
    _quickOpen = new ShareLinkQuickOpen(
        [this](const QString &code) {
            if (_dependencies.openShareCode) {
                _dependencies.openShareCode(code);
            }
        },
        true, true, content);
    column->addWidget(_quickOpen);
    _message = new OnboardingMessage(content);
    _message->hide();
    column->addWidget(_message);
    // The form passes no values with its submit; createIsland() reads the fields at that moment.
    _createForm = new CreateIslandForm([this] { createIsland(); }, content);
    _createSection = addExpandableSection(column, "create-own-island-option", QStringLiteral("创建自己的岛"),
                                          QStringLiteral("成为岛主，邀请朋友共同建设"), _createForm, content);
    _joinForm = new JoinIslandForm([this] { joinIsland(); }, content);
    _joinSection = addExpandableSection(column, "member-invite-option", QStringLiteral("有成员邀请码？"),
                                        QStringLiteral("加入后成为该岛的正式成员"), _joinForm, content);

    auto *card = new VantPanel(content, QMargins(24, 24, 24, 24));
    card->setMaximumWidth(bodyMaxWidth);
    auto *centred = new QWidget;
    auto *centredColumn = new QVBoxLayout(centred);
    centredColumn->setContentsMargins(24, 16, 24, 24);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    // The stretch of 1000 against 1 and 1 gives the card nearly the whole row until it reaches its
    // maximum width; what is left is then shared by the two sides. In a row of 1160 pixels the
    // card takes 760 and about 200 remain on each side.
    row->addWidget(card, 1000);
    row->addStretch(1);
    centredColumn->addLayout(row);
    centredColumn->addStretch(1);
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("no-default-island-scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(centred);
    shell->setBody(scroll);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(shell);

    // A failure shown above the forms goes once the user corrects a field; the next attempt
    // shows its own outcome again.
    const auto acknowledge = [this] {
        _failureAcknowledged = true;
        _message->hide();
    };
    connect(_createForm->nameField(), &QLineEdit::textEdited, this, acknowledge);
    connect(_joinForm->codeField(), &QLineEdit::textEdited, this, acknowledge);
    // QPlainTextEdit has no counterpart to textEdited, and textChanged also fires when code sets
    // the text. The focus test keeps changes made while the user is elsewhere from hiding the
    // failure.
    connect(_createForm->descriptionField(), &QPlainTextEdit::textChanged, this, [this, acknowledge] {
        if (_createForm->descriptionField()->hasFocus()) {
            acknowledge();
        }
    });
    // The controller outlives the page, so the page is given as the context object: Qt drops the
    // connection when the page is destroyed, and the lambda cannot run on a dead page.
    if (_dependencies.onboarding) {
        connect(_dependencies.onboarding.get(), &DefaultIslandOnboardingController::changed, this, [this] { render(); });
    }
    render();
}

// Safe to repeat at any time, since it sets every control from the current state and flags instead
// of toggling. Without a controller a default state is used and both forms stay locked, while the
// share code entry remains usable.
void NoDefaultIslandPage::render()
{
    // A failure left from an earlier visit shows again: the controller outlives the page.
    const DefaultIslandOnboardingState state =
        _dependencies.onboarding ? _dependencies.onboarding->state() : DefaultIslandOnboardingState{};
    const bool submitting = state.status == DefaultIslandOnboardingStatus::submitting;
    const bool usable = _dependencies.onboarding != nullptr;
    _createForm->setSubmitting(submitting || !usable);
    _joinForm->setSubmitting(submitting || !usable);
    _quickOpen->setEnabled(!submitting);
    // A new attempt withdraws the acknowledgement. For example, a first failure shows the box, an
    // edit hides it, the next submit clears the flag here, and a second failure shows the box
    // again even if it is the same one.
    if (submitting) {
        _failureAcknowledged = false;
    }
    // The texts change only when there is a failure to describe; visibility is decided separately
    // below, so an acknowledged failure may be applied and still stay hidden.
    if (state.failure) {
        _message->apply(state);
    }
    _message->setVisible(state.failure.has_value() && !_failureAcknowledged);
    _signOut->setEnabled(static_cast<bool>(_dependencies.signOut));
    _signOut->setBusy(_signingOut);
}

void NoDefaultIslandPage::createIsland()
{
    // The controller takes the description before the name. Both are strings, so swapping them
    // would still compile.
    if (_dependencies.onboarding) {
        enterAfter(_dependencies.onboarding->createIsland(_createForm->description(), _createForm->name()));
    }
}

void NoDefaultIslandPage::joinIsland()
{
    if (_dependencies.onboarding) {
        enterAfter(_dependencies.onboarding->joinIsland(_joinForm->inviteCode()));
    }
}

// Enters the island of a write that succeeded while this page is still shown and the same user
// is signed in; a write that finished for an account that left enters nothing.
QCoro::Task<void> NoDefaultIslandPage::enterAfter(QCoro::Task<bool> write)
{
    QPointer<NoDefaultIslandPage> self(this);
    const QString userBefore = _dependencies.currentUserId ? _dependencies.currentUserId() : QString();
    // A copy in the coroutine frame keeps the controller alive across the await, even if the page
    // and its dependencies are destroyed meanwhile.
    const auto onboarding = _dependencies.onboarding;
    const bool succeeded = co_await std::move(write);
    // The weak pointer is tested first, since no member may be read once the page is gone. The
    // last test guarantees that there is a result to dereference below.
    if (!self || !succeeded || !onboarding->state().result) {
        co_return;
    }
    // If the user was "u1" at the start and has signed out since, the id is now empty and differs,
    // so the island is not entered. Without a currentUserId callback this check is skipped.
    if (_dependencies.currentUserId && _dependencies.currentUserId() != userBefore) {
        co_return;
    }
    if (_dependencies.enterIsland) {
        _dependencies.enterIsland(*onboarding->state().result);
    }
}

QCoro::Task<void> NoDefaultIslandPage::signOut()
{
    // The flag turns a second click into a no-op while a sign-out is still running.
    if (!_dependencies.signOut || _signingOut) {
        co_return;
    }
    QPointer<NoDefaultIslandPage> self(this);
    _signingOut = true;
    render();
    // The action is copied into the coroutine frame because a successful sign-out may destroy the
    // page and its dependencies while the action is still suspended.
    const auto action = _dependencies.signOut;
    const auto outcome = co_await async::attempt(async::invokeTask(action));
    if (!self) {
        co_return;
    }
    // A failure is only logged. The flag is then reset, so the button is released and the user can
    // try again.
    if (outcome.failedOtherwise()) {
        safeDebugLog("onboarding:sign-out", outcome.error());
    }
    _signingOut = false;
    render();
}
