#pragma once

#include "base/async/shared_future.h"
#include "features/island_scene_model/domain/scene_bundle.h"
#include "features/island_scene_model/domain/scene_mutation/scene_mutation_context.h"

#include <QDateTime>
#include <QString>

#include <qcoro/qcorotask.h>

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

struct SceneMutationExecuteOptions {
    // Runs after the coordinator's own reconcile on a version conflict; yes = refreshed.
    std::function<QCoro::Task<bool>()> reconcile;
    // Replays the retained context of the action; without one the action fails as expired.
    bool retry = false;
};

// The one write pipeline of an island's scene. It runs one action at a time (a second caller of
// the same action joins it, another action fails with SCENE_MUTATION_IN_PROGRESS), picks the
// legacy or the versioned write from the scene bundle's pipeline version, and gives every
// versioned action a context (idempotency key, expected scene version and plan revision) that is
// kept for an exact replay after a failure that may not have reached the service. A version
// conflict drops the context, re-synchronises the scene and replaces the failure's message.
//
//   co_await coordinator->execute<IslandBuilding>(actionKey, legacyWrite, versionedWrite);
//
// Must be held by a shared_ptr. Everything runs on the UI thread.
class SceneMutationCoordinator final : public std::enable_shared_from_this<SceneMutationCoordinator> {
public:
    using BundleReader = std::function<SceneBundlePtr()>;
    using Reconcile = std::function<QCoro::Task<bool>()>;
    using KeySource = std::function<QString()>;
    using Clock = std::function<QDateTime()>;
    template <typename T>
    using LegacyOperation = std::function<QCoro::Task<T>()>;
    template <typename T>
    using VersionedOperation = std::function<QCoro::Task<T>(SceneMutationContextPtr)>;

    static constexpr std::size_t maxRetainedContexts = 32;
    static constexpr std::chrono::seconds contextLifetime{600};

    // `keySource` defaults to generateSceneMutationIdempotencyKey, `clock` to the wall clock.
    SceneMutationCoordinator(BundleReader bundleReader, Reconcile reconcile, QString sessionKey,
                             KeySource keySource = {}, Clock clock = {});

    // Raises StateError at the call once disposed; every other failure arrives through the task.
    template <typename T>
    [[nodiscard]] QCoro::Task<T> execute(QString actionKey, LegacyOperation<T> legacy, VersionedOperation<T> write,
                                         SceneMutationExecuteOptions options = {})
    {
        ensureActive();
        AnyLegacy erasedLegacy = [legacy]() { return eraseResult<T>(legacy()); };
        AnyWrite erasedWrite = [write](SceneMutationContextPtr context) { return eraseResult<T>(write(std::move(context))); };
        return unwrapResult<T>(executeErased(std::move(actionKey), std::type_index(typeid(T)), std::move(erasedLegacy),
                                             std::move(erasedWrite), std::move(options)));
    }

    [[nodiscard]] bool hasRetainedContext(const QString &actionKey);
    void cancelAction(const QString &actionKey);
    void cancelWhere(const std::function<bool(const QString &actionKey)> &predicate);

    // A new signed-in session: the floor, the running action's claim and every context go.
    void rotateSession(QString sessionKey);
    // Idempotent; later execute and rotateSession calls raise StateError.
    void dispose();
    [[nodiscard]] bool isDisposed() const { return _disposed; }

    // Caller state to drop after a conflict or a session change. Returns the id to remove it by.
    quint64 addTransientStateClearer(std::function<void()> clearer);
    void removeTransientStateClearer(quint64 id);

    [[nodiscard]] int conflictGeneration() const { return _conflictGeneration; }
    // The highest scene version the service acknowledged to this session; none before the first.
    [[nodiscard]] std::optional<std::int64_t> acknowledgedSceneVersion() const { return _acknowledgedSceneVersion; }
    [[nodiscard]] const QString &sessionKey() const { return _sessionKey; }

private:
    using AnyLegacy = std::function<QCoro::Task<std::any>()>;
    using AnyWrite = std::function<QCoro::Task<std::any>(SceneMutationContextPtr)>;

    template <typename T>
    static QCoro::Task<std::any> eraseResult(QCoro::Task<T> task)
    {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            co_return std::any{};
        } else {
            T value = co_await std::move(task);
            co_return std::any(std::move(value));
        }
    }

    template <typename T>
    static QCoro::Task<T> unwrapResult(async::SharedFuture<std::any> future)
    {
        std::any value = co_await future;
        if constexpr (!std::is_void_v<T>) {
            co_return std::any_cast<T>(std::move(value));
        }
    }

    void ensureActive() const;
    async::SharedFuture<std::any> executeErased(QString actionKey, std::type_index resultType, AnyLegacy legacy,
                                                AnyWrite write, SceneMutationExecuteOptions options);
    QCoro::Task<std::any> run(QString actionKey, AnyLegacy legacy, AnyWrite write, SceneMutationExecuteOptions options);
    // run, then the in-flight pair of `sequence` is cleared before the result is delivered.
    QCoro::Task<std::any> runReleasing(quint64 sequence, QString actionKey, AnyLegacy legacy, AnyWrite write,
                                       SceneMutationExecuteOptions options);
    QCoro::Task<std::any> runVersioned(QString actionKey, SceneMutationContextPtr context, AnyWrite write,
                                       SceneMutationExecuteOptions options);
    QCoro::Task<SceneBundlePtr> readBundle();
    static QCoro::Task<bool> reconcileSafely(Reconcile reconcile);

    // Raises SCENE_MUTATION_CANCELLED when the coordinator was disposed or its session rotated
    // since `session` was taken: nothing is sent for an account that is gone.
    void ensureSameSession(quint64 session) const;
    SceneMutationContextPtr retained(const QString &actionKey) const;
    SceneMutationContextPtr begin(const QString &actionKey, const SceneBundle &bundle);
    void drop(const QString &actionKey, const SceneMutationContextPtr &context);
    void prune();
    void cancelAll();
    void clearTransientState();

    struct InFlight {
        QString actionKey;
        std::type_index resultType;
        async::SharedFuture<std::any> future;
        quint64 sequence = 0;
    };

    BundleReader _bundleReader;
    Reconcile _reconcile;
    QString _sessionKey;
    KeySource _keySource;
    Clock _clock;
    std::vector<std::pair<QString, SceneMutationContextPtr>> _retained; // insertion order
    std::vector<std::pair<quint64, std::function<void()>>> _clearers;
    quint64 _nextClearer = 0;
    int _conflictGeneration = 0;
    std::optional<std::int64_t> _acknowledgedSceneVersion;
    bool _disposed = false;
    std::optional<InFlight> _inFlight;
    quint64 _flightSequence = 0;
    quint64 _sessionGeneration = 0; // + 1 on every rotation and on disposal
};
