/*
 * Builds a ClientUpdateController over hand-driven fakes, so that a test decides when a fetch, a
 * preparation or a launch ends. Fetches queue up in the repository until they are answered or
 * failed, and a launch publishes its callbacks and token in fields and stays open until its
 * promise is settled. Harness wires these together with a virtual scheduler and a preferences
 * store, and counts preparations and change notifications. When it goes away, it first settles
 * whatever is still open.
 */
#pragma once

#include "base/async/shared_future.h"
#include "base/async/virtual_scheduler.h"
#include "core/config/app_config.h"
#include "features/client_update/data/preferences_client_update_snooze_store.h"
#include "features/client_update/domain/client_release_policy_repository.h"
#include "features/client_update/domain/client_update_action_launcher.h"
#include "features/client_update/domain/client_update_controller.h"
#include "support/abandon_held.h"
#include "support/fakes/fake_preferences_store.h"

#include <deque>
#include <memory>
#include <variant>

namespace updatetest {

// An environment other than "local", so check() really fetches. The build number is text here,
// whereas the identity made from this config holds it as a number.
inline AppConfig stagingConfig()
{
    AppConfig config;
    config.environment = QStringLiteral("staging");
    config.appVersion = QStringLiteral("1.5.0");
    config.buildNumber = QStringLiteral("120");
    config.platform = VantrelClientPlatform::windows;
    config.sceneContractVersion = 3;
    return config;
}

// The version is derived from the build, for example 151 gives 1.5.151. The decision is set freely
// and not worked out from the numbers.
inline ClientReleasePolicy policyOf(ClientReleaseDecision decision, int targetBuild = 150)
{
    return ClientReleasePolicy{
        .decision = decision,
        .platform = VantrelClientPlatform::windows,
        .minimum = {QStringLiteral("1.5.0"), 100, 3},
        .target = {QStringLiteral("1.5.") + QString::number(targetBuild), targetBuild, 3},
        .action = {ClientUpdateActionType::openDownloadPage, clientDownloadPageUrl()}};
}

// Each fetch waits until the test answers it.
class FakeRepository final : public ClientReleasePolicyRepository {
public:
    QCoro::Task<ClientReleasePolicy> fetch() override
    {
        ++fetches;
        pending.emplace_back();
        // The future is held in the coroutine itself, because take() removes the queue entry
        // before the waiter resumes.
        const auto future = pending.back().future();
        co_return co_await future;
    }
    void answer(const ClientReleasePolicy &policy)
    {
        auto promise = take();
        promise.resolve(policy);
    }
    // A template so that the exception keeps its concrete type; the controller treats a
    // FormatError differently from an ApiFailure.
    template <typename Error>
    void fail(Error error)
    {
        auto promise = take();
        promise.reject(std::make_exception_ptr(std::move(error)));
    }
    int fetches = 0;
    std::deque<async::SharedPromise<ClientReleasePolicy>> pending;

private:
    // Hands out the oldest open fetch, so answers go in call order. At least one fetch must be
    // pending. The entry leaves the queue before it is settled, so code resumed by the answer no
    // longer finds it there.
    async::SharedPromise<ClientReleasePolicy> take()
    {
        auto promise = pending.front();
        pending.pop_front();
        return promise;
    }
};

class FakeLauncher final : public ClientUpdateActionLauncher {
public:
    QCoro::Task<std::optional<ClientReleaseVersion>> newerVersion(const ClientReleasePolicy &) override
    {
        std::optional<ClientReleaseVersion> answer = newer;
        co_return answer;
    }
    QCoro::Task<void> launch(const ClientReleasePolicy &policy, PrepareInstallation prepare,
                             async::CancellationToken token, ProgressListener onProgress) override
    {
        ++launches;
        launchedPolicy = policy;
        cancelToken = token;
        // A test can use the callbacks and the token only after a launch; a further launch
        // replaces them.
        progress = std::move(onProgress);
        prepareInstallation = std::move(prepare);
        // A new promise for each launch, since one settled earlier would end this launch at once.
        finish = async::SharedPromise<void>();
        const auto done = finish.future();
        co_await done;
    }
    std::optional<ClientReleaseVersion> newer;
    int launches = 0;
    std::optional<ClientReleasePolicy> launchedPolicy;
    async::CancellationToken cancelToken;
    ProgressListener progress;
    PrepareInstallation prepareInstallation;
    async::SharedPromise<void> finish;
};

// The controller over fakes, with a prepare hook the test completes by hand.
struct Harness {
    // Pass a store to carry preferences over from an earlier harness; without one, each harness
    // starts with its own empty store.
    explicit Harness(AppConfig config = stagingConfig(), std::shared_ptr<FakePreferencesStore> sharedPrefs = {})
        : prefs(sharedPrefs ? std::move(sharedPrefs) : std::make_shared<FakePreferencesStore>())
    {
        build(std::move(config));
    }
    // The hook and the signal handler capture this, so a copy would leave them pointing at the
    // original.
    Harness(const Harness &) = delete;
    Harness &operator=(const Harness &) = delete;
    // Runs before any member is destroyed, so waiters resumed here still find the controller and
    // the fakes alive.
    ~Harness() { abandonPendingCalls(); }
    void build(AppConfig config)
    {
        repository = std::make_shared<FakeRepository>();
        launcher = std::make_shared<FakeLauncher>();
        auto store = std::make_shared<PreferencesClientUpdateSnoozeStore>([prefs = prefs] { return prefs; });
        controller = std::make_unique<ClientUpdateController>(
            repository, std::move(config), launcher,
            [this]() -> QCoro::Task<void> {
                // Counted before the outcome is chosen, so held and failed runs count as well.
                // Holding takes precedence over failing when both flags are set.
                ++preparations;
                if (!holdPreparation) {
                    if (failPreparation) {
                        throw StateErrorForTest();
                    }
                    co_return;
                }
                // Replaced on each held run, so a test must resolve it after the hook was called,
                // not before.
                preparation = async::SharedPromise<void>();
                const auto done = preparation.future();
                co_await done;
            },
            std::move(store), scheduler);
        QObject::connect(controller.get(), &ClientUpdateController::changed, controller.get(), [this] { ++notifications; });
    }
    struct StateErrorForTest : std::runtime_error {
        StateErrorForTest() : std::runtime_error("Required update preparation incomplete.") {}
    };

    [[nodiscard]] ClientUpdatePhase phase() const { return controller->state().phase; }

    // Leaves no call unanswered behind: their waiters fail and finish.
    void abandonPendingCalls()
    {
        if (repository)
            vantrel::test::abandonHeld(repository->pending);
        if (launcher)
            launcher->finish = {};
        preparation = {};
    }

    // Declared ahead of the controller that works with it, and therefore destroyed after it.
    async::VirtualScheduler scheduler;
    std::shared_ptr<FakePreferencesStore> prefs;
    std::shared_ptr<FakeRepository> repository;
    std::shared_ptr<FakeLauncher> launcher;
    std::unique_ptr<ClientUpdateController> controller;
    int preparations = 0;
    bool holdPreparation = false;
    bool failPreparation = false;
    async::SharedPromise<void> preparation;
    int notifications = 0;
};

// The code is what makes the controller demand an update. Status 426 is HTTP's "Upgrade Required".
inline ApiFailure upgradeRequired()
{
    return ApiFailure(ApiFailureKind::validation, QStringLiteral("CLIENT_UPGRADE_REQUIRED"),
                      QStringLiteral("需要更新"), {.status = 426});
}

} // namespace updatetest
