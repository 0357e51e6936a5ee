#pragma once

#include "app/frame/authoring_departure_workspace.h"

#include <QString>

#include <qcoro/qcorotask.h>

// The authoring workspace with the commands the application's authoring coordinator gives it on
// top of what the departure guard uses. The authoring feature implements it.
class AuthoringAppWorkspace : public AuthoringDepartureWorkspace {
    Q_OBJECT
public:
    using AuthoringDepartureWorkspace::AuthoringDepartureWorkspace;

    // No effect when both are unchanged or the workspace is disposed; otherwise closes it, clears
    // the input, raises the epoch and notifies.
    virtual void setIdentity(const std::optional<QString> &actorUserId, const std::optional<QString> &islandId) = 0;
    // Removes that actor's stored input draft.
    virtual void discardActorInputDraft(const QString &actorUserId) = 0;
    // Waits for pending draft writes and removals.
    [[nodiscard]] virtual QCoro::Task<void> flushInputDraft() = 0;
    // Marks the workspace disposed and clears its input.
    virtual void dispose() = 0;
};
