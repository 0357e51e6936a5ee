#include "features/client_update/presentation/client_update_gate_page.h"

#include "features/client_update/domain/client_update_controller.h"
#include "features/client_update/presentation/update_required_page.h"

#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// One centred column at most 440 wide: icon, title, body and, when given, the button.
QWidget *gateMessage(const QString &key, QStyle::StandardPixmap icon, const QString &title, const QString &body,
                     const QString &buttonLabel, std::function<void()> action, QWidget *parent)
{
    auto *page = new QWidget(parent);
    page->setObjectName(key);
    auto *outer = new QVBoxLayout(page);
    auto *column = new QWidget(page);
    column->setMaximumWidth(440);
    auto *layout = new QVBoxLayout(column);
    auto *iconLabel = new QLabel(column);
    iconLabel->setPixmap(page->style()->standardIcon(icon).pixmap(42, 42));
    iconLabel->setAlignment(Qt::AlignCenter);
    auto *titleLabel = new QLabel(title, column);
    titleLabel->setObjectName(QStringLiteral("title"));
    titleLabel->setAlignment(Qt::AlignCenter);
    QFont headline = titleLabel->font();
    headline.setPointSizeF(headline.pointSizeF() * 1.6);
    titleLabel->setFont(headline);
    auto *bodyLabel = new QLabel(body, column);
    bodyLabel->setObjectName(QStringLiteral("body"));
    bodyLabel->setAlignment(Qt::AlignCenter);
    bodyLabel->setWordWrap(true);
    layout->addWidget(iconLabel);
    layout->addWidget(titleLabel);
    layout->addWidget(bodyLabel);
    if (!buttonLabel.isEmpty() && action) {
        auto *button = new QPushButton(page->style()->standardIcon(QStyle::SP_BrowserReload), buttonLabel, column);
        QObject::connect(button, &QPushButton::clicked, page, std::move(action));
        layout->addWidget(button, 0, Qt::AlignCenter);
    }
    outer->addStretch();
    outer->addWidget(column, 0, Qt::AlignHCenter);
    outer->addStretch();
    return page;
}

} // namespace

ClientUpdateGatePage::ClientUpdateGatePage(ClientUpdateController *controller, QWidget *parent)
    : QWidget(parent), _controller(controller), _stack(new QStackedWidget(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_stack);
    _checking = gateMessage(QStringLiteral("client-update-checking"), QStyle::SP_BrowserReload,
                            QStringLiteral("正在检查 Vantrel"), QStringLiteral("很快就好。"), {}, {}, _stack);
    QPointer<ClientUpdateController> guard = controller;
    _error = gateMessage(QStringLiteral("client-update-error"), QStyle::SP_MessageBoxWarning,
                         QStringLiteral("暂时无法检查版本"),
                         QStringLiteral("请确认网络连接后重试。版本状态确认前不会进入账号和岛屿。"),
                         QStringLiteral("重新检查"),
                         [guard] {
                             if (guard) {
                                 guard->check();
                             }
                         },
                         _stack);
    _required = new UpdateRequiredPage(controller, _stack);
    _required->setObjectName(QStringLiteral("client-update-required"));
    _stack->addWidget(_checking);
    _stack->addWidget(_error);
    _stack->addWidget(_required);
    if (controller) {
        connect(controller, &ClientUpdateController::changed, this, &ClientUpdateGatePage::rebuild);
    }
    rebuild();
}

QString ClientUpdateGatePage::currentKey() const
{
    return _stack->currentWidget()->objectName();
}

void ClientUpdateGatePage::rebuild()
{
    const ClientUpdatePhase phase = _controller ? _controller->state().phase : ClientUpdatePhase::checking;
    switch (phase) {
    case ClientUpdatePhase::required:
        _stack->setCurrentWidget(_required);
        break;
    case ClientUpdatePhase::error:
        _stack->setCurrentWidget(_error);
        break;
    default:
        _stack->setCurrentWidget(_checking);
        break;
    }
}
