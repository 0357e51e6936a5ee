/*
 * Lays out two obscurable fields, a failure label that starts hidden and a button in one column,
 * and decides nothing by itself. apply() copies a view into the widgets. Submitting the first
 * field moves focus to the second; submitting the second or clicking the button emits
 * submitRequested without looking at the texts. Fonts and the error colour follow later, in
 * event().
 */
#include "features/session/presentation/pages/recovery_password_form.h"

#include "design/theme/vantrel_theme.h"
#include "features/session/presentation/pages/auth_button.h"
#include "features/session/presentation/pages/auth_text_field.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {

constexpr int kHeadingGap = 20;
constexpr int kFieldGap = 16;
constexpr int kFailureGap = 12;
constexpr int kButtonGap = 20;

} // namespace

RecoveryPasswordForm::RecoveryPasswordForm(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("recovery-password-form"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    _heading = new QLabel(QStringLiteral("设置新密码"), this);
    column->addWidget(_heading);
    column->addSpacing(kHeadingGap);
    _password = new AuthTextField({.label = QStringLiteral("新密码"),
                                   .key = QStringLiteral("recovery-password-field"),
                                   .obscurable = true,
                                   .showTooltip = QStringLiteral("显示密码"),
                                   .hideTooltip = QStringLiteral("隐藏密码")},
                                  this);
    column->addWidget(_password);
    column->addSpacing(kFieldGap);
    _confirm = new AuthTextField({.label = QStringLiteral("确认新密码"),
                                  .key = QStringLiteral("recovery-confirm-password-field"),
                                  .obscurable = true,
                                  .showTooltip = QStringLiteral("显示确认密码"),
                                  .hideTooltip = QStringLiteral("隐藏确认密码")},
                                 this);
    column->addWidget(_confirm);

    _failure = new QLabel(this);
    _failure->setObjectName(QStringLiteral("recovery-failure-text"));
    _failure->setWordWrap(true);
    // The gap above the text is a margin of the label, not a spacing item of the column, so it
    // vanishes while the label is hidden. Without a failure the second field and the button are 20
    // apart; with one, 12 lie above the text and 20 below it.
    _failure->setContentsMargins(0, kFailureGap, 0, 0);
    _failure->hide();
    column->addWidget(_failure);
    column->addSpacing(kButtonGap);

    _submit = new AuthButton(AuthButtonKind::filled, QStringLiteral("更新密码"), this);
    _submit->setObjectName(QStringLiteral("recovery-submit-button"));
    column->addWidget(_submit);

    connect(_password, &AuthTextField::submitted, this, [this] { _confirm->edit()->setFocus(); });
    connect(_confirm, &AuthTextField::submitted, this, &RecoveryPasswordForm::submitRequested);
    connect(_submit, &QPushButton::clicked, this, &RecoveryPasswordForm::submitRequested);
}

void RecoveryPasswordForm::apply(const RecoveryPasswordFormView &view)
{
    _password->setFieldEnabled(!view.busy);
    _confirm->setFieldEnabled(!view.busy);
    // A view without a failure also clears the old text. Visibility depends on has_value(), so a
    // failure holding an empty string still shows the label and its gap.
    _failure->setText(view.failureText.value_or(QString()));
    _failure->setAccessibleName(_failure->text());
    _failure->setVisible(view.failureText.has_value());
    _submit->setText(view.busy ? QStringLiteral("更新中") : QStringLiteral("更新密码"));
    _submit->setEnabled(!view.busy);
    // The two captions differ in length, so the layout is told that the button's size hint may
    // have changed.
    _submit->updateGeometry();
}

bool RecoveryPasswordForm::event(QEvent *event)
{
    // Qt sends Polish before the widget is first shown, after the constructor has made the labels
    // used here.
    if (event->type() == QEvent::Polish) {
        const auto theme = VantrelTheme::of(this);
        _heading->setFont(theme->font(theme->textTheme.titleLarge));
        _failure->setFont(theme->font(theme->textTheme.bodyMedium));
        // Changing a copy of the label's own palette keeps its other colour roles as they are.
        QPalette palette = _failure->palette();
        palette.setColor(QPalette::WindowText, QColor::fromRgba(theme->colorScheme.error));
        _failure->setPalette(palette);
    }
    return QWidget::event(event);
}
