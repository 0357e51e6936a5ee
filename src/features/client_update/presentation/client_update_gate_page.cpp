/*
 * Shows one of three full-page messages according to the controller's phase and swaps them with an
 * animated transition. The constructor builds the switcher, subscribes to the controller's change
 * signal and calls rebuild once; after that, every signal leads back to rebuild. There the phase
 * becomes a string key, and new content is made only when that key differs from the one the
 * switcher already shows. The key is therefore both the identity of the content and the test for
 * whether to act.
 */
#include "features/client_update/presentation/client_update_gate_page.h"

#include "features/client_update/domain/client_update_controller.h"
#include "features/client_update/presentation/update_required_page.h"
#include "design/motion/vantrel_transition_switcher.h"
#include "design/widgets/vantrel_icons.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// One centred column at most 440 wide: icon, title, body and, when given, the button.
QWidget *gateMessage(const QString &key, VantrelIcon icon, const QString &title, const QString &body,
                     const QString &buttonLabel, std::function<void()> action, QWidget *parent)
{
    // Without a parent the page belongs to nobody until the caller hands it on, as rebuild does
    // with the switcher. The column, labels and button are its descendants and go with it.
    auto *page = new QWidget(parent);
    page->setObjectName(key);
    auto *outer = new QVBoxLayout(page);
    auto *column = new QWidget(page);
    column->setMaximumWidth(440);
    auto *layout = new QVBoxLayout(column);
    auto *iconLabel = new QLabel(column);
    iconLabel->setPixmap(VantrelIcons::icon(icon, page->palette().color(QPalette::WindowText), 42).pixmap(42, 42));
    iconLabel->setAlignment(Qt::AlignCenter);
    auto *titleLabel = new QLabel(title, column);
    titleLabel->setObjectName(QStringLiteral("title"));
    titleLabel->setAlignment(Qt::AlignCenter);
    QFont headline = titleLabel->font();
    // Scales the inherited size instead of fixing one: a 10 pt label font gives a 16 pt headline.
    headline.setPointSizeF(headline.pointSizeF() * 1.6);
    titleLabel->setFont(headline);
    auto *bodyLabel = new QLabel(body, column);
    bodyLabel->setObjectName(QStringLiteral("body"));
    bodyLabel->setAlignment(Qt::AlignCenter);
    bodyLabel->setWordWrap(true);
    layout->addWidget(iconLabel);
    layout->addWidget(titleLabel);
    layout->addWidget(bodyLabel);
    // Both the label and the action are needed. The checking message passes neither, so it has no
    // button.
    if (!buttonLabel.isEmpty() && action) {
        auto *button = new QPushButton(
            VantrelIcons::icon(VantrelIcon::refresh, page->palette().color(QPalette::ButtonText), 18), buttonLabel, column);
        button->setObjectName(QStringLiteral("gate-action"));
        button->setDefault(true);
        // The page is the context object, so the connection and the stored action end with the
        // page.
        QObject::connect(button, &QPushButton::clicked, page, std::move(action));
        layout->addWidget(button, 0, Qt::AlignCenter);
    }
    // The equal stretches above and below keep the column vertically centred at any height.
    outer->addStretch();
    outer->addWidget(column, 0, Qt::AlignHCenter);
    outer->addStretch();
    return page;
}

} // namespace

ClientUpdateGatePage::ClientUpdateGatePage(ClientUpdateController *controller, QWidget *parent)
    : QWidget(parent),
      _controller(controller),
      _switcher(new VantrelTransitionSwitcher(
          VantrelTransitionSwitcher::Options{.axis = VantrelMotionAxis::vertical, .forwardMs = 260, .reverseMs = 160},
          this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_switcher);
    if (controller) {
        connect(controller, &ClientUpdateController::changed, this, &ClientUpdateGatePage::rebuild);
    }
    // Called directly so that the page has content before the first signal. It must follow the
    // creation of the switcher, whose current key it reads.
    rebuild();
}

QString ClientUpdateGatePage::currentKey() const
{
    return _switcher->currentKey();
}

QWidget *ClientUpdateGatePage::currentContent() const
{
    return _switcher->currentChild();
}

QString ClientUpdateGatePage::keyOf(ClientUpdatePhase phase)
{
    // Allowed and recommended share the checking key. Moving from checking to allowed therefore
    // yields the same key, and the checking message stays in place without a transition.
    switch (phase) {
    case ClientUpdatePhase::required:
        return QStringLiteral("client-update-required");
    case ClientUpdatePhase::error:
        return QStringLiteral("client-update-error");
    default:
        return QStringLiteral("client-update-checking");
    }
}

void ClientUpdateGatePage::rebuild()
{
    // A null or destroyed controller counts as checking.
    const ClientUpdatePhase phase = _controller ? _controller->state().phase : ClientUpdatePhase::checking;
    const QString key = keyOf(phase);
    // While an update runs, the signal can arrive many times in the same phase. Returning here
    // keeps the existing UpdateRequiredPage and its widgets instead of starting a transition to a
    // fresh copy each time.
    if (key == _switcher->currentKey()) {
        return; // each content follows the controller itself
    }
    QWidget *content = nullptr;
    if (phase == ClientUpdatePhase::required) {
        content = new UpdateRequiredPage(_controller.data());
        // The page sets no object name on itself, unlike gateMessage, which applies the key it is
        // given.
        content->setObjectName(key);
    } else if (phase == ClientUpdatePhase::error) {
        // The lambda holds a weak pointer by value, so a click after the controller is destroyed
        // does nothing.
        QPointer<ClientUpdateController> guard = _controller;
        content = gateMessage(key, VantrelIcon::cloudOff, QStringLiteral("暂时无法检查版本"),
                              QStringLiteral("请确认网络连接后重试。版本状态确认前不会进入账号和岛屿。"),
                              QStringLiteral("重新检查"),
                              [guard] {
                                  if (guard) {
                                      guard->check();
                                  }
                              },
                              nullptr);
    } else {
        content = gateMessage(key, VantrelIcon::soundWave, QStringLiteral("正在检查 Vantrel"),
                              QStringLiteral("很快就好。"), {}, {}, nullptr);
    }
    _switcher->setChild(content, key);
}
