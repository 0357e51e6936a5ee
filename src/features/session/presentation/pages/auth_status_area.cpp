/*
 * Picks one of two optional texts and hands it to a transition switcher as a new notice, under a
 * key made from its style and text. With neither text, a plain widget under the empty key takes
 * its place. The switcher's minimum height is worked out again after each apply and each resize,
 * because a wrapped notice needs more room at a smaller width.
 */
#include "features/session/presentation/pages/auth_status_area.h"

#include "design/motion/vantrel_transition_switcher.h"
#include "features/session/presentation/pages/auth_notice.h"

#include <QVBoxLayout>

namespace {

constexpr int kMinimumHeight = 48;
constexpr int kVerticalGap = 8;
constexpr int kInMs = 260;
constexpr int kOutMs = 160;

} // namespace

AuthStatusArea::AuthStatusArea(QWidget *parent) : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, kVerticalGap, 0, kVerticalGap);
    _switcher = new VantrelTransitionSwitcher(
        {.axis = VantrelMotionAxis::none, .forwardMs = kInMs, .reverseMs = kOutMs}, this);
    _switcher->setObjectName(QStringLiteral("hosted-auth-status"));
    _switcher->setMinimumHeight(kMinimumHeight);
    column->addWidget(_switcher);
    _switcher->setChild(new QWidget, QStringLiteral("hosted-auth-status-empty"));
}

void AuthStatusArea::apply(const std::optional<QString> &failureText, const std::optional<QString> &infoText)
{
    const std::optional<QString> &message = failureText ? failureText : infoText;
    if (!message) {
        _switcher->setChild(new QWidget, QStringLiteral("hosted-auth-status-empty"));
    } else {
        const bool failure = failureText.has_value();
        // Both values go into one arg call, so a %1 inside the message stays as text and is not
        // replaced.
        const QString key = QStringLiteral("hosted-auth-status-%1-%2")
                                .arg(failure ? QStringLiteral("true") : QStringLiteral("false"), *message);
        _switcher->setChild(new AuthNotice(failure ? AuthNoticeStyle::error : AuthNoticeStyle::info, *message), key);
    }
    fitHeight();
}

QString AuthStatusArea::currentKey() const
{
    return _switcher->currentKey();
}

AuthNotice *AuthStatusArea::notice() const
{
    // The empty placeholder is a plain QWidget, so the cast gives null for it.
    return qobject_cast<AuthNotice *>(_switcher->currentChild());
}

void AuthStatusArea::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitHeight();
}

// 48 px is the floor: a notice that needs 70 px at the current width raises the minimum to 70, and
// an empty slot returns to 48.
void AuthStatusArea::fitHeight()
{
    int height = kMinimumHeight;
    if (AuthNotice *shown = notice(); shown != nullptr && width() > 0) {
        height = std::max(height, shown->heightForWidth(width()));
    }
    _switcher->setMinimumHeight(height);
}
