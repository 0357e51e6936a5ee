/*
 * Checks the developer status feature from JSON decoding up to the banner text. The first tests
 * feed JSON literals to the DTO and the remote data source, then a scripted repository drives the
 * controller through its states, and the banner is given hand-built states. The last two tests
 * build the controller through the provider container, once against a closed port and once against
 * the local test service. These two must poll until the state leaves loading before they check the
 * outcome.
 */
#include "base/async/virtual_scheduler.h"
#include "core/config/app_config.h"
#include "core/config/app_config_settings.h"
#include "core/network/vantrel_api_client.h"
#include "features/developer_status/presentation/developer_status_banner.h"
#include "features/developer_status/controllers/developer_status_controller.h"
#include "features/developer_status/developer_status_providers.h"
#include "features/developer_status/data/api_developer_status_repository.h"
#include "features/developer_status/data/http_developer_status_remote_data_source.h"
#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "support/async_wait.h"

#include <gtest/gtest.h>

#include <QLabel>

#include <qcoro/qcorosignal.h>
#include "support/json_text.h"
#include "support/local_service.h"

namespace {

using vantrel::test::parseJsonText;

TEST(DeveloperStatusDto, DecodesAndMaps)
{
    const auto plain = DeveloperStatusDto::fromJson(parseJsonText(R"({"service":"api","status":"ok"})")).toDomain();
    EXPECT_EQ(plain, (DeveloperStatus{"api", "ok", std::nullopt, std::nullopt}));

    // The release environment is decoded into the DTO, but the expected domain value is built from
    // the commit alone. A null build time is accepted.
    const auto full = DeveloperStatusDto::fromJson(parseJsonText(R"({"service":"api","status":"ok","debugLabel":"dev-7",
        "serverTimeIso":"2026-01-01T00:00:00Z","release":{"apiCommit":"abc123","apiBuildTimeIso":null,"environment":"dev"}})"));
    EXPECT_EQ(full.release->environment, "dev");
    EXPECT_EQ(full.toDomain(), (DeveloperStatus{"api", "ok", "dev-7", DeveloperReleaseStatus{"abc123"}}));

    // A release that is a string or null counts as no release. An object is held to stricter
    // rules: {} fails in the next test because apiCommit is missing. The third input has no
    // release key and covers a null debugLabel.
    for (const char *ignored : {R"({"service":"api","status":"ok","release":"v1"})",
                                R"({"service":"api","status":"ok","release":null})",
                                R"({"service":"api","status":"ok","debugLabel":null})"}) {
        SCOPED_TRACE(ignored);
        EXPECT_EQ(HttpDeveloperStatusRemoteDataSource::decode(parseJsonText(ignored)).toDomain().release, std::nullopt);
    }
}

// Each input goes through two layers. The DTO throws FormatError naming the offending key; the
// data source reports the same input as an ApiFailure with a fixed kind, code and message, so the
// key is absent from what a user would read.
TEST(DeveloperStatusDto, BrokenDataFailsTheWholeRead)
{
    struct Case {
        const char *json;
        const char *message;
    };
    // A missing key, an empty string and a wrong type share one message. Nested keys are reported
    // by their own name: an empty release object yields "apiCommit", without a "release" prefix.
    const Case cases[] = {
        {R"([1])", "Expected JSON object."},
        {R"({"status":"ok"})", R"(Expected non-empty string at "service".)"},
        {R"({"service":"","status":"ok"})", R"(Expected non-empty string at "service".)"},
        {R"({"service":"api","status":3})", R"(Expected non-empty string at "status".)"},
        {R"({"service":"api","status":"ok","debugLabel":""})", R"(Expected non-empty string at "debugLabel".)"},
        {R"({"service":"api","status":"ok","release":{}})", R"(Expected non-empty string at "apiCommit".)"},
        {R"({"service":"api","status":"ok","release":{"apiCommit":"a","environment":""}})",
         R"(Expected non-empty string at "environment".)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        try {
            (void)DeveloperStatusDto::fromJson(parseJsonText(c.json));
            // ADD_FAILURE records the miss without leaving the loop, so the remaining cases still
            // run. An exception of another type is not caught here and fails the whole test.
            ADD_FAILURE() << "decoded";
        } catch (const FormatError &error) {
            EXPECT_STREQ(error.what(), c.message);
        }
        try {
            (void)HttpDeveloperStatusRemoteDataSource::decode(parseJsonText(c.json));
            ADD_FAILURE() << "decoded";
        } catch (const ApiFailure &failure) {
            EXPECT_EQ(failure.kind(), ApiFailureKind::invalidResponse);
            EXPECT_EQ(failure.code(), "INVALID_DEVELOPER_STATUS_DATA");
            EXPECT_EQ(failure.message(), "暂时无法读取服务返回的内容，请稍后重试。");
        }
    }
}

// Repository whose reply is set per read through a callable, which must be assigned before a
// refresh. It runs inside the coroutine, so whatever it throws is stored in the returned task and
// surfaces where that task is awaited.
class FakeRepository final : public DeveloperStatusRepository {
public:
    std::function<DeveloperStatus()> answer;
    int reads = 0;
    QCoro::Task<DeveloperStatus> fetchStatus() override
    {
        ++reads;
        auto result = answer();
        co_return result;
    }
};

TEST(DeveloperStatusController, StatesOfOneRead)
{
    auto repository = std::make_shared<FakeRepository>();
    DeveloperStatusController controller(repository);
    EXPECT_EQ(controller.state().status, DeveloperStatusLoadStatus::loading);
    QList<DeveloperStatusLoadStatus> seen;
    // Records the status at each changed signal. The first refresh announces loading even though
    // the controller already starts in that status, and then the outcome.
    QObject::connect(&controller, &DeveloperStatusController::changed, &controller,
                     [&] { seen.append(controller.state().status); });

    repository->answer = [] { return DeveloperStatus{"api", "ok", std::nullopt, std::nullopt}; };
    vantrel::test::awaitResult(controller.refresh());
    EXPECT_EQ(seen, (QList{DeveloperStatusLoadStatus::loading, DeveloperStatusLoadStatus::ready}));
    EXPECT_EQ(controller.state().developerStatus->service, "api");
    EXPECT_FALSE(controller.state().failure.has_value());

    // An offline failure has a status of its own, while the server failure further down maps to
    // the general error. The data from the previous successful read is cleared, so a failed
    // refresh leaves no old status behind.
    repository->answer = []() -> DeveloperStatus { throw ApiFailure(ApiFailureKind::offline, "NETWORK_OFFLINE", "离线"); };
    vantrel::test::awaitResult(controller.refresh());
    EXPECT_EQ(controller.state().status, DeveloperStatusLoadStatus::offline);
    EXPECT_FALSE(controller.state().developerStatus.has_value());

    repository->answer = []() -> DeveloperStatus { throw ApiFailure(ApiFailureKind::server, "SERVER_ERROR", "服务"); };
    vantrel::test::awaitResult(controller.refresh());
    EXPECT_EQ(controller.state().status, DeveloperStatusLoadStatus::error);
    EXPECT_EQ(controller.state().failure->code(), "SERVER_ERROR");

    // An exception that is not an ApiFailure is not turned into a state. It passes through
    // refresh() and awaitResult() to the caller, so a programming error stays visible.
    repository->answer = []() -> DeveloperStatus { throw std::logic_error("bug"); };
    EXPECT_THROW(vantrel::test::awaitResult(controller.refresh()), std::logic_error);
}

// The content joins its parts with " · " and leaves out absent ones: ok, api, dev-7 and abc123
// give "API ok · api · dev-7 · abc123", and without label and release "API ok · api" remains.
// Loading shares the ready tone, and both failures show their own message after a fixed prefix.
TEST(DeveloperStatusBanner, ContentByState)
{
    using S = DeveloperStatusLoadStatus;
    const ApiFailure offline(ApiFailureKind::offline, "NETWORK_OFFLINE", "网络不可用");
    const ApiFailure server(ApiFailureKind::server, "SERVER_ERROR", "服务暂时不可用");
    struct Case {
        DeveloperStatusControllerState state;
        QString text;
        VantrelIcon icon;
        DeveloperStatusTone tone;
    };
    const Case cases[] = {
        {{S::loading}, "正在连接开发 API", VantrelIcon::cloudSync, DeveloperStatusTone::ready},
        {{S::ready, DeveloperStatus{"api", "ok", std::nullopt, std::nullopt}}, "API ok · api", VantrelIcon::cloudDone,
         DeveloperStatusTone::ready},
        {{S::ready, DeveloperStatus{"api", "ok", "dev-7", DeveloperReleaseStatus{"abc123"}}},
         "API ok · api · dev-7 · abc123", VantrelIcon::cloudDone, DeveloperStatusTone::ready},
        {{S::offline, std::nullopt, offline}, "API 离线 · 网络不可用", VantrelIcon::cloudOff, DeveloperStatusTone::error},
        {{S::error, std::nullopt, server}, "API 状态异常 · 服务暂时不可用", VantrelIcon::errorOutline,
         DeveloperStatusTone::error},
    };
    DeveloperStatusBanner banner;
    banner.resize(900, 60);
    banner.show();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const auto content = DeveloperStatusBanner::contentForState(c.state);
        EXPECT_EQ(content.text, c.text);
        EXPECT_EQ(content.icon, c.icon);
        EXPECT_EQ(content.tone, c.tone);
        // One banner takes the states in turn, so each apply must replace what the previous state
        // left.
        banner.apply(c.state);
        EXPECT_EQ(banner.textLabel()->text(), c.text);
    }
    banner.resize(160, 60);
    // Eighty letters without a break do not fit a banner 160 pixels wide, so the label is cut and
    // ends in an ellipsis. The tooltip must still hold the full text.
    const DeveloperStatusControllerState longLabel{
        S::ready, DeveloperStatus{"api", "ok", QString(80, QChar('x')), DeveloperReleaseStatus{"abc123"}}};
    banner.apply(longLabel);
    EXPECT_TRUE(banner.textLabel()->text().endsWith(QChar(0x2026))); // two lines at most
    EXPECT_EQ(banner.textLabel()->toolTip(), DeveloperStatusBanner::contentForState(longLabel).text);
}

// Reading the provider is enough to start a status read: the test does not call refresh(), yet the
// state leaves loading.
TEST(DeveloperStatusProviders, ControllerReadsOnceThroughTheApiClientWithoutToken)
{
    // Nothing listens on port 1 of the loopback: the read ends as the client's offline failure.
    auto scheduler = std::make_shared<async::VirtualScheduler>();
    providers::ProviderContainer container(*scheduler, {
        async::overrideScheduler(*scheduler),
        apiClientProvider.overrideWith([scheduler](providers::Ref &) {
            return std::make_shared<VantrelApiClient>(AppConfig::fromSettings(AppConfigSettings::localService(1)),
                                                      scheduler);
        }),
    });
    auto controller = container.read<std::shared_ptr<DeveloperStatusController>>(developerStatusControllerProvider);
    ASSERT_TRUE(vantrel::test::waitUntil(
        [&] { return controller->state().status != DeveloperStatusLoadStatus::loading; }, 10000));
    EXPECT_EQ(controller->state().status, DeveloperStatusLoadStatus::offline);
    DeveloperStatusBanner banner;
    banner.apply(controller->state());
    EXPECT_TRUE(banner.content().text.startsWith("API 离线 · "));
    EXPECT_EQ(banner.content().text, "API 离线 · " + controller->state().failure->message());
}

class DeveloperStatusServiceTest : public vantrel::test::LocalServiceTest {};

TEST_F(DeveloperStatusServiceTest, TheLocalServiceServesTheStatusTheBannerShowsReady)
{
    auto scheduler = std::make_shared<async::VirtualScheduler>();
    const quint16 port = static_cast<quint16>(service().port());
    providers::ProviderContainer container(*scheduler, {
        async::overrideScheduler(*scheduler),
        apiClientProvider.overrideWith([scheduler, port](providers::Ref &) {
            return std::make_shared<VantrelApiClient>(AppConfig::fromSettings(AppConfigSettings::localService(port)),
                                                      scheduler);
        }),
    });
    auto controller = container.read<std::shared_ptr<DeveloperStatusController>>(developerStatusControllerProvider);
    ASSERT_TRUE(vantrel::test::waitUntil(
        [&] { return controller->state().status != DeveloperStatusLoadStatus::loading; }, 10000));
    ASSERT_EQ(controller->state().status, DeveloperStatusLoadStatus::ready);
    DeveloperStatusBanner banner;
    banner.apply(controller->state());
    // The fixed start covers the status, the service name and the debug label "local". The
    // trailing separator means that another part follows, which in the banner's format is the
    // release commit.
    EXPECT_TRUE(banner.content().text.startsWith("API ok · vantrel-local-service · local · "))
        << banner.content().text.toStdString();
    const auto requests = service().requests(QStringLiteral("GET"), QStringLiteral("/health/developer-status"));
    // One recorded request after the state has settled confirms that building the controller
    // triggers a single read. The check is fatal because the next line indexes the first request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0]["headers"].contains("authorization")) << "read without a bearer token";
}

} // namespace
