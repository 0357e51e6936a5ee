/*
 * Builds a static notice as a column of heading, wrapped text and an optional button. The named
 * factories supply the wording and object names, and the constructor does the layout. Fonts come
 * later, when Qt polishes the widget, and a click only leaves as a signal, so the owner decides
 * where it leads.
 */
#include "features/session/presentation/pages/auth_message_section.h"

#include "design/theme/vantrel_theme.h"
#include "features/session/presentation/pages/auth_button.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace {

constexpr int kTextGap = 8;
constexpr int kButtonGap = 20;

} // namespace

AuthMessageSection::AuthMessageSection(const QString &key, const QString &heading, const QString &text,
                                       const QString &buttonLabel, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(key);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _heading = new QLabel(heading, this);
    column->addWidget(_heading);
    column->addSpacing(kTextGap);
    _text = new QLabel(text, this);
    _text->setWordWrap(true);
    column->addWidget(_text);
    // An empty label means no button and no gap for one; _button then stays null, which callers of
    // button() must expect.
    if (!buttonLabel.isEmpty()) {
        column->addSpacing(kButtonGap);
        _button = new AuthButton(AuthButtonKind::filled, buttonLabel, this);
        column->addWidget(_button);
        connect(_button, &QPushButton::clicked, this, &AuthMessageSection::buttonClicked);
    }
}

AuthMessageSection *AuthMessageSection::endpointConfigurationMissing(QWidget *parent)
{
    // The empty label leaves this notice without a button, so buttonClicked is not emitted by it.
    return new AuthMessageSection(
        QStringLiteral("endpoint-configuration-missing-section"), QStringLiteral("暂时无法连接服务"),
        QStringLiteral("当前客户端暂时无法连接服务，请使用登录页的帮助入口联系管理员。"), QString(), parent);
}

AuthMessageSection *AuthMessageSection::hostedAuthConfigurationMissing(QWidget *parent)
{
    return new AuthMessageSection(QStringLiteral("hosted-auth-configuration-missing-section"),
                                  QStringLiteral("暂时无法登录"),
                                  QStringLiteral("账号登录服务暂时不可用，请使用登录页的帮助入口联系管理员。"),
                                  QString(), parent);
}

AuthMessageSection *AuthMessageSection::devLoginDisabled(QWidget *parent)
{
    // The one factory that passes a label; AuthPage connects the resulting signal to the account
    // entry.
    return new AuthMessageSection(QStringLiteral("dev-login-disabled-section"), QStringLiteral("开发登录已禁用"),
                                  QStringLiteral("当前版本未开启开发登录，请使用下方账号入口。"),
                                  QStringLiteral("使用正式账号入口"), parent);
}

bool AuthMessageSection::event(QEvent *event)
{
    // Polish arrives before the first showing, when the section already sits in its parent, so the
    // theme is looked up from its final place rather than in the constructor.
    if (event->type() == QEvent::Polish) {
        const auto theme = VantrelTheme::of(this);
        _heading->setFont(theme->font(theme->textTheme.headlineSmall));
        _text->setFont(theme->font(theme->textTheme.bodyMedium));
    }
    return QWidget::event(event);
}
