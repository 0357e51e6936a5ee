#include "features/default_island/presentation/no_default_island_page.h"

#include "base/async/outcome.h"
#include "base/log/safe_debug_log.h"
#include "design/shell/vant_panel.h"
#include "design/theme/vantrel_colors.h"
#include "design/theme/vantrel_theme.h"
#include "features/default_island/controllers/default_island_onboarding_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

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

} // namespace

NoDefaultIslandPage::NoDefaultIslandPage(Dependencies dependencies, QWidget *parent)
    : QWidget(parent), _dependencies(std::move(dependencies))
{
    setObjectName(QStringLiteral("no-default-island-page"));
    const auto theme = VantrelTheme::of(parent);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(label(QStringLiteral("从哪里开始？"), *theme, theme->textTheme.headlineSmall, content));
    column->addWidget(label(QStringLiteral("先去朋友的岛看看，也可以创建自己的岛"), *theme,
                            theme->textTheme.bodyMedium, content));
    column->addSpacing(6);
    column->addWidget(label(QStringLiteral("创建自己的岛"), *theme, theme->textTheme.titleMedium, content));
    column->addWidget(label(QStringLiteral("成为岛主，邀请朋友共同建设"), *theme, theme->textTheme.bodySmall, content));
    _name = new QLineEdit(content);
    _name->setObjectName(QStringLiteral("create-island-name"));
    _name->setPlaceholderText(QStringLiteral("岛屿名称"));
    _name->setMaxLength(DefaultIslandOnboardingController::maxNameLength + 20);
    column->addWidget(_name);
    _description = new QLineEdit(content);
    _description->setObjectName(QStringLiteral("create-island-description"));
    _description->setPlaceholderText(QStringLiteral("一句话介绍（可不填）"));
    column->addWidget(_description);
    _message = label(QString(), *theme, theme->textTheme.bodySmall, content);
    _message->setObjectName(QStringLiteral("onboarding-message"));
    _message->hide();
    column->addWidget(_message);
    auto *row = new QHBoxLayout;
    _create = new QPushButton(QStringLiteral("创建并进入"), content);
    _create->setObjectName(QStringLiteral("create-own-island-option"));
    _create->setDefault(true);
    _create->setAutoDefault(true);
    _signOut = new QPushButton(QStringLiteral("退出"), content);
    _signOut->setObjectName(QStringLiteral("onboarding-sign-out"));
    _signOut->setAutoDefault(true);
    row->addWidget(_create);
    row->addStretch(1);
    row->addWidget(_signOut);
    column->addLayout(row);
    connect(_create, &QPushButton::clicked, this, [this] { createIsland(); });
    connect(_name, &QLineEdit::returnPressed, this, [this] { createIsland(); });
    connect(_signOut, &QPushButton::clicked, this, [this] { signOut(); });
    if (_dependencies.onboarding) {
        connect(_dependencies.onboarding.get(), &DefaultIslandOnboardingController::changed, this, [this] { render(); });
    }

    auto *card = new VantPanel(content, QMargins(24, 24, 24, 24));
    card->setMaximumWidth(760);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->addStretch(1);
    auto *centred = new QHBoxLayout;
    centred->addStretch(1);
    centred->addWidget(card, 1000);
    centred->addStretch(1);
    outer->addLayout(centred);
    outer->addStretch(1);
    render();
}

void NoDefaultIslandPage::render()
{
    const DefaultIslandOnboardingState state =
        _dependencies.onboarding ? _dependencies.onboarding->state() : DefaultIslandOnboardingState{};
    const bool submitting = state.status == DefaultIslandOnboardingStatus::submitting;
    _create->setEnabled(_dependencies.onboarding && !submitting && !_signingOut);
    _create->setText(submitting ? QStringLiteral("正在创建…") : QStringLiteral("创建并进入"));
    _name->setEnabled(!submitting);
    _description->setEnabled(!submitting);
    _message->setText(state.failure ? state.failure->message() : QString());
    _message->setVisible(state.failure.has_value());
    _signOut->setEnabled(static_cast<bool>(_dependencies.signOut) && !_signingOut);
    _signOut->setText(_signingOut ? QStringLiteral("正在退出…") : QStringLiteral("退出"));
}

QCoro::Task<void> NoDefaultIslandPage::createIsland()
{
    if (!_dependencies.onboarding || !_create->isEnabled()) {
        co_return;
    }
    QPointer<NoDefaultIslandPage> self(this);
    const QString userBefore = _dependencies.currentUserId ? _dependencies.currentUserId() : QString();
    const auto onboarding = _dependencies.onboarding;
    const bool created = co_await onboarding->createIsland(_description->text(), _name->text());
    if (!self || !created || !onboarding->state().result) {
        co_return;
    }
    if (_dependencies.currentUserId && _dependencies.currentUserId() != userBefore) {
        co_return; // the account changed meanwhile
    }
    if (_dependencies.enterIsland) {
        _dependencies.enterIsland(*onboarding->state().result);
    }
}

QCoro::Task<void> NoDefaultIslandPage::signOut()
{
    if (!_dependencies.signOut || _signingOut) {
        co_return;
    }
    QPointer<NoDefaultIslandPage> self(this);
    _signingOut = true;
    render();
    const auto action = _dependencies.signOut;
    const auto outcome = co_await async::attempt(async::invokeTask(action));
    if (!self) {
        co_return;
    }
    if (outcome.failedOtherwise()) {
        safeDebugLog("onboarding:sign-out", outcome.error());
    }
    _signingOut = false;
    render();
}
