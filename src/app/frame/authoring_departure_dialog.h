#pragma once

#include "app/frame/authoring_departure_guard.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

// Shows the modal departure dialog ("authoring-departure-dialog") over the window of `context`.
// It answers stay when closed without an answer, when the guard no longer has a request in flight
// or when the workspace identity or epoch changes while it is up.
[[nodiscard]] QCoro::Task<AuthoringDepartureChoice> showAuthoringDepartureDecision(QPointer<QWidget> context,
                                                                                    QPointer<AuthoringDepartureGuard> guard,
                                                                                    AuthoringDepartureReason reason);

// The guard's decide function over the dialog of `context`.
[[nodiscard]] AuthoringDepartureGuard::Decide authoringDepartureDialogDecision(QPointer<QWidget> context,
                                                                              QPointer<AuthoringDepartureGuard> guard);
