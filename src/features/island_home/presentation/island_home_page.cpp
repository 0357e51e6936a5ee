#include "features/island_home/presentation/island_home_page.h"

#include "base/async/outcome.h"
#include "base/log/safe_debug_log.h"
#include "design/shell/vant_panel.h"
#include "design/theme/vantrel_colors.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int kCardMaxWidth = 480;
constexpr int kCardPadding = 24;
constexpr int kIconSize = 40;

const QString kTitle = QStringLiteral("暂时无法显示这座岛");
const QString kMessage = QStringLiteral("这个版本的客户端还不能显示岛上场景。你可以退出登录换个账号，"
                                        "查看帮助，或打开诊断信息发给管理员。");
const QString kHelp = QStringLiteral("岛屿场景会在之后的版本中开放。若需要协助，请在诊断页复制诊断信息，"
                                     "连同问题描述一起发给管理员。");
const QString kSigningOut = QStringLiteral("正在退出登录…");
const QString kSignOutFailed = QStringLiteral("退出登录没有完成，请稍后重试。");

QLabel *textLabel(const QString &text, const VantrelTheme &theme, const VantrelTextStyle &style, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setFont(theme.font(style));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, argb(style.color));
    label->setPalette(palette);
    return label;
}

} // namespace

IslandHomePage::IslandHomePage(QString islandId, std::optional<IslandArrivalIntent> arrivalIntent,
                               std::function<void()> onFirstFrame, std::function<void()> onUnavailable,
                               IslandHomeActions actions, QWidget *parent)
    : QWidget(parent),
      _islandId(std::move(islandId)),
      _arrivalIntent(std::move(arrivalIntent)),
      _onFirstFrame(std::move(onFirstFrame)),
      _onUnavailable(std::move(onUnavailable)),
      _actions(std::move(actions))
{
    setObjectName(QStringLiteral("island-home-page"));
    const auto theme = VantrelTheme::of(parent);
    const VantrelColorScheme &scheme = theme->colorScheme;

    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("island-home-unavailable"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto *icon = new QLabel(content);
    icon->setPixmap(VantrelIcons::icon(VantrelIcon::park, argb(scheme.primary), kIconSize).pixmap(kIconSize, kIconSize));
    column->addWidget(icon, 0, Qt::AlignLeft);
    auto *title = textLabel(kTitle, *theme, theme->textTheme.headlineSmall, content);
    title->setObjectName(QStringLiteral("title"));
    column->addWidget(title);
    column->addWidget(textLabel(kMessage, *theme, theme->textTheme.bodyMedium, content));

    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    _signOut = new QPushButton(QStringLiteral("退出登录"), content);
    _signOut->setDefault(true);
    _help = new QPushButton(VantrelIcons::icon(VantrelIcon::help, argb(scheme.onSurface), 18), QStringLiteral("帮助"),
                            content);
    _diagnostics = new QPushButton(QStringLiteral("诊断信息"), content);
    for (QPushButton *button : {_signOut, _help, _diagnostics}) {
        button->setAutoDefault(true); // Enter on a focused button presses it
        row->addWidget(button);
    }
    row->addStretch(1);
    column->addSpacing(8);
    column->addLayout(row);
    _status = textLabel(QString(), *theme, theme->textTheme.bodySmall, content);
    _status->setObjectName(QStringLiteral("status"));
    _status->hide();
    column->addWidget(_status);
    _helpText = textLabel(kHelp, *theme, theme->textTheme.bodySmall, content);
    _helpText->setObjectName(QStringLiteral("help"));
    _helpText->hide();
    column->addWidget(_helpText);

    _signOut->setEnabled(static_cast<bool>(_actions.signOut));
    _diagnostics->setEnabled(static_cast<bool>(_actions.openDiagnostics));
    connect(_signOut, &QPushButton::clicked, this, [this] { signOut(); });
    connect(_help, &QPushButton::clicked, this, [this] { _helpText->setVisible(!_helpText->isVisible()); });
    connect(_diagnostics, &QPushButton::clicked, this, [this] {
        if (_actions.openDiagnostics) {
            _actions.openDiagnostics();
        }
    });

    auto *card = new VantPanel(content, QMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding));
    card->setMaximumWidth(kCardMaxWidth);
    card->setAccessibleName(kTitle + QStringLiteral("。") + kMessage);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->addStretch(1);
    auto *centred = new QHBoxLayout;
    centred->addStretch(1);
    centred->addWidget(card, 1000);
    centred->addStretch(1);
    outer->addLayout(centred);
    outer->addStretch(1);
}

QCoro::Task<void> IslandHomePage::signOut()
{
    if (!_actions.signOut || !_signOut->isEnabled()) {
        co_return;
    }
    QPointer<IslandHomePage> self(this);
    _signOut->setEnabled(false);
    _status->setText(kSigningOut);
    _status->show();
    const auto action = _actions.signOut;
    const auto outcome = co_await async::attempt(async::invokeTask(action));
    if (!self) {
        co_return; // signed out: the router has left the island
    }
    if (outcome.failedOtherwise()) {
        safeDebugLog("island-home:sign-out", outcome.error());
    }
    const bool signedOut = outcome.succeeded() && outcome.value();
    _signOut->setEnabled(true);
    _status->setText(signedOut ? QString() : kSignOutFailed);
    _status->setVisible(!signedOut);
}

void IslandHomePage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (_reported) {
        return;
    }
    _reported = true;
    // There is no scene to wait for: once the page is on screen it says so, and the startup cover
    // gives way to it. (A page under an opaque cover gets no paint events, so its showing is the
    // signal.)
    QTimer::singleShot(0, this, [this] {
        if (_onUnavailable) {
            _onUnavailable();
        }
    });
}
