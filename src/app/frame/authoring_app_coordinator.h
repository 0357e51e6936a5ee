#pragma once

#include "app/frame/authoring_app_workspace.h"
#include "app/frame/authoring_continuity_watch.h"
#include "app/frame/authoring_departure_guard.h"
#include "core/lifecycle/app_lifecycle.h"
#include "core/lifecycle/client_runtime_shutdown_coordinator.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

// Authoring connectivity listening; on this platform it does nothing and answers a stop function
// that does nothing.
[[nodiscard]] std::function<void()> listenAuthoringConnectivity();

// The application's side of assisted authoring: the workspace of the island being visited, its
// departure guard, and the fences that drop authoring state when the signed-in principal changes
// or the service forbids authoring. UI thread only.
class AuthoringAppCoordinator final : public QObject {
    Q_OBJECT
public:
    using ActorSource = std::function<std::optional<QString>()>;

    // Creates the guard, observes the application state and starts connectivity listening. The
    // signed-in user at construction is the first last user.
    AuthoringAppCoordinator(std::shared_ptr<AuthoringAppWorkspace> workspace,
                            std::shared_ptr<AuthoringContinuityWatch> continuity, ActorSource actor,
                            QObject *parent = nullptr);
    ~AuthoringAppCoordinator() override;

    [[nodiscard]] AuthoringDepartureGuard &guard() const { return *_guard; }
    [[nodiscard]] AuthoringAppWorkspace &workspace() const { return *_workspace; }
    [[nodiscard]] const std::optional<QString> &lastUser() const { return _lastUser; }

    // The workspace identity becomes (signed-in user, island).
    void enterIsland(const QString &islandId);
    // The guard's request with the departure dialog of `context` as the decision.
    [[nodiscard]] async::SharedFuture<AuthoringPermitAnswer> request(QPointer<QWidget> context, const QString &from,
                                                                    const QString &to);
    // Runs `action` only with a permit that could be consumed while `context` is still mounted;
    // answers whether it ran.
    [[nodiscard]] QCoro::Task<bool> localAction(QPointer<QWidget> context, std::function<QCoro::Task<void>()> action,
                                                QString from, QString to);
    void didChangeAppLifecycleState(AppLifecycleState state);

    // On every session change. `settled`: a user is signed in, or none is and the session is
    // noSession, unauthenticated, forbidden or banned.
    void identityChanged(bool settled);
    // On every failure change of the continuity controller.
    void failureChanged();

    // Registers the shutdown checkpoint of the input draft: it fails with
    // StateError("Authoring input checkpoint not confirmed.") unless the checkpoint confirms and
    // the workspace identity and epoch are unchanged; once confirmed, the guard is invalidated
    // with the workspace cleared and the pending authoring prompt is dropped.
    [[nodiscard]] async::Subscription registerShutdownCheckpoint(
        ClientRuntimeShutdownCoordinator &shutdown);

    // Drops the held pending authoring prompt; run on a principal change and after a confirmed
    // shutdown checkpoint.
    void setDropPendingPrompt(std::function<void()> drop) { _dropPendingPrompt = std::move(drop); }

    // The registered checkpoint itself.
    [[nodiscard]] QCoro::Task<void> checkpointForShutdown();

    void dispose();

private:
    void flushInputDraft();

    std::shared_ptr<AuthoringAppWorkspace> _workspace;
    std::shared_ptr<AuthoringContinuityWatch> _continuity;
    ActorSource _actor;
    AuthoringDepartureGuard *_guard;
    std::function<void()> _stopConnectivity;
    std::function<void()> _dropPendingPrompt;
    std::optional<QString> _lastUser;
    QMetaObject::Connection _lifecycleConnection;
    QMetaObject::Connection _failureConnection;
    bool _disposed = false;
};
