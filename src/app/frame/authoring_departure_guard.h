#pragma once

#include "app/frame/authoring_departure_workspace.h"
#include "base/async/shared_future.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

enum class AuthoringDepartureReason { unsavedInput, generating, storedResult, unknownApply };

// A one-shot yes to leave, bound to the route it leads from and to, the workspace identity and
// epoch, and the guard's generation. Route texts are full locations, "application-close" and
// "application-exit", or "action:" and an action name.
struct AuthoringDeparturePermit {
    QString from;
    QString to;
    std::optional<QString> actorUserId;
    std::optional<QString> islandId;
    quint64 workspaceEpoch = 0;
    quint64 guardGeneration = 0;
    quint64 serial = 0; // tells permits apart

    friend bool operator==(const AuthoringDeparturePermit &, const AuthoringDeparturePermit &) = default;
};

using AuthoringPermitAnswer = std::optional<AuthoringDeparturePermit>;

// Asks before the user leaves unfinished authoring work, one request at a time, and hands out at
// most one permit. Every invalidation (a principal change, a forced fence) raises the generation,
// drops the permit and answers a pending decision with stay. UI thread only.
class AuthoringDepartureGuard final : public QObject {
    Q_OBJECT
public:
    using Decide = std::function<QCoro::Task<AuthoringDepartureChoice>(AuthoringDepartureReason)>;

    explicit AuthoringDepartureGuard(std::shared_ptr<AuthoringDepartureWorkspace> workspace, QObject *parent = nullptr);
    ~AuthoringDepartureGuard() override;

    [[nodiscard]] AuthoringDepartureWorkspace &workspace() const { return *_workspace; }
    [[nodiscard]] std::optional<AuthoringDepartureReason> reason() const;
    [[nodiscard]] quint64 generation() const { return _generation; }
    [[nodiscard]] bool hasRequestInFlight() const { return _inFlight.has_value(); }
    [[nodiscard]] bool isDisposed() const { return _disposed; }
    // The user chose to discard the input on leaving, and nothing was typed since: what is left of
    // it on the device (a draft whose removal failed) no longer holds the way out.
    [[nodiscard]] bool inputDiscarded() const;

    [[nodiscard]] async::SharedFuture<AuthoringPermitAnswer> request(Decide decide, const QString &from,
                                                                    const QString &to);
    [[nodiscard]] bool isCurrent(const AuthoringDeparturePermit &permit) const;
    bool consume(const AuthoringDeparturePermit &permit, const QString &from, const QString &to);
    void abandon(const AuthoringDeparturePermit &permit);
    // The active permit leads from `route` to "/island-map" and is current.
    [[nodiscard]] bool hasPermit(const QString &route) const;
    void invalidate(bool clearWorkspace = false);
    void dispose();

signals:
    void changed();

private:
    struct InFlight {
        QString from;
        QString to;
        async::SharedFuture<AuthoringPermitAnswer> future;
    };
    QCoro::Task<void> run(Decide decide, QString from, QString to, AuthoringWorkspaceIdentity identity,
                          quint64 epoch, quint64 generation, async::SharedPromise<AuthoringDepartureChoice> decision,
                          async::SharedPromise<AuthoringPermitAnswer> answer);

    std::shared_ptr<AuthoringDepartureWorkspace> _workspace;
    std::optional<AuthoringDeparturePermit> _active;
    std::optional<InFlight> _inFlight;
    std::optional<async::SharedPromise<AuthoringDepartureChoice>> _decision;
    quint64 _generation = 0;
    quint64 _serial = 0;
    std::optional<quint64> _discardedEpoch; // the workspace epoch right after a discarding leave
    bool _disposed = false;
};
