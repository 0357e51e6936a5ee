#pragma once

#include "base/async/shared_future.h"
#include "base/async/virtual_scheduler.h"
#include "core/config/app_config.h"
#include "core/config/app_config_settings.h"
#include "core/network/api_access_token_supplier.h"
#include "core/network/api_failure.h"
#include "core/network/session_credential_reader.h"
#include "core/network/vantrel_api_client.h"
#include "support/async_wait.h"
#include "support/local_service.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace apitest {

using nlohmann::json;

// Runs the event loop until `done` holds; fails the test after `timeoutMs` of real time.
inline bool pumpUntil(const std::function<bool()> &done, int timeoutMs = 5000)
{
    if (!vantrel::test::waitUntil(done, timeoutMs)) {
        ADD_FAILURE() << "timed out waiting";
        return false;
    }
    return true;
}

// Runs the event loop for `ms` of real time (lets answers already on their way arrive).
inline void pumpFor(int ms)
{
    vantrel::test::runEventLoopFor(ms);
}

// A task started now, whose outcome the test collects later.
template <typename T>
async::SharedFuture<T> start(QCoro::Task<T> task)
{
    return async::SharedFuture<T>::fromTask(std::move(task));
}

template <typename T>
T await(const async::SharedFuture<T> &future)
{
    pumpUntil([&] { return future.isReady(); }, 20000);
    return future.result();
}

template <typename T>
T await(QCoro::Task<T> task)
{
    return await(start(std::move(task)));
}

// The ApiFailure a task ends with; a test failure when it ends otherwise.
template <typename T>
std::optional<ApiFailure> failureOf(const async::SharedFuture<T> &future)
{
    pumpUntil([&] { return future.isReady(); }, 20000);
    if (!future.isReady()) {
        return std::nullopt;
    }
    try {
        future.result();
    } catch (const ApiFailure &failure) {
        return failure;
    } catch (const std::exception &error) {
        ADD_FAILURE() << "expected an ApiFailure, got " << error.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "expected an ApiFailure, the task succeeded";
    return std::nullopt;
}

template <typename T>
std::optional<ApiFailure> failureOf(QCoro::Task<T> task)
{
    return failureOf(start(std::move(task)));
}

inline QString codeOf(const std::optional<ApiFailure> &failure)
{
    return failure ? failure->code() : QStringLiteral("<none>");
}

// The session's token source, as the session runtime would be.
class FakeCredentialReader final : public SessionCredentialReader {
public:
    std::optional<QString> token;
    int reads = 0;

    QCoro::Task<std::optional<QString>> readAccessToken() override
    {
        ++reads;
        // QCoro moves from what co_return names, so hand out a copy of the member.
        std::optional<QString> current = token;
        co_return current;
    }
};

inline json toServiceJson(const Json &value)
{
    return json::parse(value.dump());
}

inline Json identity(const Json &value)
{
    return value;
}

inline const VantrelApiClient::Decode<Json> kIdentity = identity;

inline QString userPrincipal()
{
    return QStringLiteral("user:") + QString::fromLatin1(vantrel::test::LocalService::sampleUserId);
}

// A client against the local service in virtual time: nothing times out unless the test advances
// the scheduler, while the requests themselves travel over real HTTP.
class ApiClientTest : public vantrel::test::LocalServiceTest {
protected:
    void SetUp() override
    {
        LocalServiceTest::SetUp();
        scheduler = std::make_shared<async::VirtualScheduler>();
        reader = std::make_shared<FakeCredentialReader>();
        reader->token = QString::fromLatin1(vantrel::test::LocalService::sampleToken);
        client = makeClient(localConfig());
    }

    [[nodiscard]] AppConfig localConfig() const
    {
        return AppConfig::fromSettings(AppConfigSettings::localService(static_cast<quint16>(service().port())));
    }

    [[nodiscard]] std::shared_ptr<VantrelApiClient> makeClient(const AppConfig &config,
                                                               VantrelApiClient::Options options = {}) const
    {
        return std::make_shared<VantrelApiClient>(config, scheduler, nullptr, std::move(options));
    }

    // The sample user signed in, its token read through the session credential reader.
    void signIn(VantrelApiClient &target)
    {
        target.configureSessionCredentialReader(reader);
        target.updateAuthContext(userPrincipal());
    }
    void signIn() { signIn(*client); }

    [[nodiscard]] static std::shared_ptr<ApiAccessTokenSupplier> supplier()
    {
        return ApiAccessTokenSupplier::create();
    }

    [[nodiscard]] json requestsTo(const QString &method, const QString &path)
    {
        return service().requests(method, path);
    }

    std::shared_ptr<async::VirtualScheduler> scheduler;
    std::shared_ptr<FakeCredentialReader> reader;
    std::shared_ptr<VantrelApiClient> client;
};

} // namespace apitest
