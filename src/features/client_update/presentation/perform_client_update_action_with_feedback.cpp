/*
 * Runs the controller's update action and turns a failure into at most one short message. The
 * exception is captured as a value, sorted by type in two helpers, and passed to a replaceable
 * snack bar function. The default function draws a temporary label over the window.
 */
#include "features/client_update/presentation/perform_client_update_action_with_feedback.h"

#include "base/async/outcome.h"
#include "core/network/http_transport_error.h"
#include "features/client_update/domain/client_update_action_launcher.h"
#include "features/client_update/domain/client_update_controller.h"

#include <QLabel>
#include <QTimer>

ClientUpdateSnackBar defaultClientUpdateSnackBar()
{
    return [](QWidget *context, const QString &message) {
        // Attached to the top-level window, so the message outlives the page that asked for it.
        QWidget *window = context->window();
        auto *bar = new QLabel(message, window);
        bar->setObjectName(QStringLiteral("client-update-snack-bar"));
        bar->setMargin(12);
        bar->setAutoFillBackground(true);
        // The size must be settled before the position is computed from it. In an 800 by 600
        // window, a 200 by 40 label lands at x 300, y 536, which leaves 24 below it.
        bar->adjustSize();
        bar->move((window->width() - bar->width()) / 2, window->height() - bar->height() - 24);
        bar->show();
        bar->raise();
        // With the label as context, the timer is dropped if the window destroys the label first.
        QTimer::singleShot(4000, bar, &QObject::deleteLater);
    };
}

namespace {

bool isUserCancellation(const std::exception_ptr &error)
{
    try {
        // Rethrowing is how the type behind an exception_ptr is found. The pointer must not be
        // null.
        std::rethrow_exception(error);
    } catch (const HttpTransportError &failure) {
        return failure.category() == HttpFailureCategory::cancelled;
    } catch (...) {
        return false;
    }
}

QString messageOf(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ClientUpdateActionException &failure) {
        return failure.message();
    } catch (...) {
        return QStringLiteral("更新未完成，请稍后重试。");
    }
}

} // namespace

QCoro::Task<void> performClientUpdateActionWithFeedback(QPointer<QWidget> context, QPointer<ClientUpdateController> controller,
                                                       ClientUpdateSnackBar snackBar)
{
    if (!controller) {
        co_return;
    }
    const auto performed = co_await async::attempt(controller->performUpdateAction());
    const std::exception_ptr &error = performed.error();
    // The null test comes first because isUserCancellation may not receive a null pointer. The
    // context is tested only now, since the widget can be destroyed during the await.
    if (!error || isUserCancellation(error) || !context || !snackBar) {
        co_return;
    }
    snackBar(context, messageOf(error));
}
