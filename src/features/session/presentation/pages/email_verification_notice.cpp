/*
 * Builds a fixed column of icon, texts, two notices and two buttons, then changes it through apply
 * alone. The countdown is not run here: the owner passes the remaining seconds with each view, and
 * the label and enabled state of the resend button follow from them. Clicks leave as signals, and
 * nothing on the widget changes until the next apply. Fonts and the icon come from the theme and
 * are renewed on polish and on a change of parent.
 */
#include "features/session/presentation/pages/email_verification_notice.h"

#include "design/theme/vantrel_theme.h"
#include "features/session/presentation/pages/auth_button.h"
#include "features/session/presentation/pages/auth_icons.h"
#include "features/session/presentation/pages/auth_notice.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace {

constexpr int kIconSize = 40;
constexpr int kGap = 12;
constexpr int kButtonGap = 8;

} // namespace

EmailVerificationNotice::EmailVerificationNotice(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("hosted-auth-email-verification"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kGap);

    _icon = new QLabel(this);
    _icon->setFixedSize(kIconSize, kIconSize);
    column->addWidget(_icon);
    _heading = new QLabel(QStringLiteral("检查你的邮箱"), this);
    column->addWidget(_heading);
    _line = new QLabel(QStringLiteral("请验证邮箱后登录"), this);
    column->addWidget(_line);
    _text = new QLabel(
        QStringLiteral("请在邮件中完成验证。重新发送只会寄出一封新邮件；若已在其他标签完成验证，返回后会继续进入 Vantrel。"),
        this);
    _text->setWordWrap(true);
    column->addWidget(_text);

    // Both notices stay in the column for good and are shown or hidden by apply; hidden ones take
    // up no room.
    _failure = new AuthNotice(AuthNoticeStyle::error, QString(), false, this);
    _failure->hide();
    column->addWidget(_failure);
    _info = new AuthNotice(AuthNoticeStyle::info, QString(), false, this);
    _info->hide();
    column->addWidget(_info);

    _resend = new AuthButton(AuthButtonKind::outlined, QStringLiteral("重新发送验证邮件"), this);
    _resend->setObjectName(QStringLiteral("hosted-auth-resend-button"));
    column->addWidget(_resend);
    // The column already puts 12 px between widgets, so 8 - 12 = -4 brings the two buttons to 8 px
    // apart.
    column->addSpacing(kButtonGap - kGap);
    _back = new AuthButton(AuthButtonKind::filled, QStringLiteral("返回登录"), this);
    _back->setObjectName(QStringLiteral("hosted-auth-verification-back-button"));
    column->addWidget(_back);

    connect(_resend, &QPushButton::clicked, this, &EmailVerificationNotice::resendRequested);
    connect(_back, &QPushButton::clicked, this, &EmailVerificationNotice::backRequested);
}

// The two notices are set independently and would both show if both texts were given; the account
// section drops the info text when there is a failure.
void EmailVerificationNotice::apply(const EmailVerificationView &view)
{
    _failure->setText(view.failureText.value_or(QString()));
    _failure->setVisible(view.failureText.has_value());
    _info->setText(view.infoText.value_or(QString()));
    _info->setVisible(view.infoText.has_value());

    // Sending comes first, so its label hides a countdown that is still running. With 42 seconds
    // left and nothing being sent, the label is "42s 后可重发".
    if (view.busy) {
        _resend->setText(QStringLiteral("正在发送…"));
    } else if (view.resendSecondsRemaining <= 0) {
        _resend->setText(QStringLiteral("重新发送验证邮件"));
    } else {
        _resend->setText(QString::number(view.resendSecondsRemaining) + QStringLiteral("s 后可重发"));
    }
    // Without an email the button keeps its normal label but stays disabled, since the label does
    // not depend on hasEmail.
    _resend->setEnabled(view.hasEmail && view.resendSecondsRemaining <= 0 && !view.busy);
    _back->setEnabled(!view.busy);
    _resend->updateGeometry();
}

bool EmailVerificationNotice::event(QEvent *event)
{
    if (event->type() == QEvent::Polish || event->type() == QEvent::ParentChange) {
        refreshStyle();
    }
    return QWidget::event(event);
}

void EmailVerificationNotice::refreshStyle()
{
    const auto theme = VantrelTheme::of(this);
    const VantrelColorScheme &scheme = theme->colorScheme;
    // The pixmap is drawn in two theme colours, so it has to be made again whenever the theme may
    // be another one.
    _icon->setPixmap(AuthIcons::unreadMail(QColor::fromRgba(scheme.primary), QColor::fromRgba(scheme.secondary),
                                           kIconSize)
                         .pixmap(kIconSize, kIconSize));
    _heading->setFont(theme->font(theme->textTheme.headlineSmall));
    _line->setFont(theme->font(theme->textTheme.titleMedium));
    _text->setFont(theme->font(theme->textTheme.bodyMedium));
}
