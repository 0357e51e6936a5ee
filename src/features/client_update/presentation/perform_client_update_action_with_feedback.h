#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

class ClientUpdateController;

// Shows a short, non-persistent message near the bottom of the window of the given widget.
using ClientUpdateSnackBar = std::function<void(QWidget *context, const QString &message)>;
[[nodiscard]] ClientUpdateSnackBar defaultClientUpdateSnackBar();

// The one way the update pages start an update. A cancellation by the user is silent; when the
// page is gone nothing is shown; otherwise the action's own message, or "更新未完成，请稍后重试。".
QCoro::Task<void> performClientUpdateActionWithFeedback(QPointer<QWidget> context, QPointer<ClientUpdateController> controller,
                                                       ClientUpdateSnackBar snackBar = defaultClientUpdateSnackBar());
