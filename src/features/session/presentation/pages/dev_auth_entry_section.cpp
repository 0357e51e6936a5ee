/*
 * Lays out a heading, a hint, one text field and one button, and reports a wish to sign in through
 * a single signal. It carries no sign-in logic: the owner listens to submitRequested, reads the
 * key from the field and passes progress back through apply. The seeded key is just the field's
 * starting text, so what is submitted may differ from the hint.
 */
#include "features/session/presentation/pages/dev_auth_entry_section.h"

#include "design/theme/vantrel_theme.h"
#include "features/session/presentation/pages/auth_button.h"
#include "features/session/presentation/pages/auth_text_field.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace {

constexpr int kHintGap = 8;
constexpr int kFieldGap = 20;
constexpr int kButtonGap = 16;

} // namespace

DevAuthEntrySection::DevAuthEntrySection(const QString &seededUserKey, const QString &seededIslandName,
                                         QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("dev-auth-entry-section"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    _heading = new QLabel(QStringLiteral("回到常驻岛"), this);
    column->addWidget(_heading);
    column->addSpacing(kHintGap);
    _hint = new QLabel(QStringLiteral("后端 seed: ") + seededUserKey + QStringLiteral(" / ") + seededIslandName, this);
    _hint->setObjectName(QStringLiteral("dev-auth-seed-hint"));
    _hint->setWordWrap(true);
    column->addWidget(_hint);
    column->addSpacing(kFieldGap);

    _key = new AuthTextField({.label = QStringLiteral("devUserKey"), .key = QStringLiteral("dev-auth-user-key-field")},
                             this);
    _key->setText(seededUserKey);
    column->addWidget(_key);
    column->addSpacing(kButtonGap);

    _enter = new AuthButton(AuthButtonKind::filled, QStringLiteral("进入"), this);
    _enter->setObjectName(QStringLiteral("dev-auth-enter-button"));
    column->addWidget(_enter);

    // Return in the field and a click on the button end in the same signal, so the owner needs one
    // handler.
    connect(_key, &AuthTextField::submitted, this, &DevAuthEntrySection::submitRequested);
    connect(_enter, &QPushButton::clicked, this, &DevAuthEntrySection::submitRequested);
}

// Sets everything from the view on each call; a view without a failure text also clears the error
// left by an earlier attempt.
void DevAuthEntrySection::apply(const DevAuthEntryView &view)
{
    _key->setFieldEnabled(!view.busy);
    _key->setErrorText(view.failureText);
    _enter->setEnabled(!view.busy);
    _enter->setBusy(view.busy);
    _enter->setText(view.busy ? QStringLiteral("确认中") : QStringLiteral("进入"));
    // The busy label has another length than the normal one, so the layout is told to ask for the
    // size again.
    _enter->updateGeometry();
}

bool DevAuthEntrySection::event(QEvent *event)
{
    // Fonts are left to polish, which comes before the first showing, rather than taken in the
    // constructor, where the section may not yet sit under its themed parent.
    if (event->type() == QEvent::Polish) {
        const auto theme = VantrelTheme::of(this);
        _heading->setFont(theme->font(theme->textTheme.headlineSmall));
        _hint->setFont(theme->font(theme->textTheme.bodySmall));
    }
    return QWidget::event(event);
}
