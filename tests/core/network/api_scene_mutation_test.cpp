/*
 * Drives a real client against a local HTTP service and checks writes to an island's scene,
 * one-shot media creation, and the token fallback of a supplier. The usual path is to script an
 * answer, run the call to its end, then read back what the service logged. Requests travel in real
 * time while deadlines run on a virtual scheduler, so a deadline passes only when a test advances
 * it. The capability fixture builds on the scene fixture just to start signed in.
 */
#include "api_test_support.h"

#include "core/network/api_bounded_create_delete_capability.h"
#include "core/network/require_stored_access_token.h"
#include "core/storage/auth_token_storage.h"
#include "support/fakes/memory_token_storage.h"

using namespace std::chrono_literals;
using apitest::json;
using apitest::kIdentity;

namespace {

const QString kMutationPath = QStringLiteral("/islands/isl_1/scene/mutations");

class SceneMutationTest : public apitest::ApiClientTest {
protected:
    void SetUp() override
    {
        // The base call creates the client and the reader that signIn() binds, so it has to come
        // first.
        ApiClientTest::SetUp();
        signIn();
    }

    // Queues one 200 answer for the given method. The method must match the call under test: an
    // answer scripted for PATCH does not serve a POST.
    void answerMutation(const json &body, const QString &method = QStringLiteral("POST"))
    {
        service().script(method, kMutationPath, 200, body);
    }

    // Posts with the key idem-7 and a decoder that changes nothing, so a test varies only the
    // expected version and the options. With nullopt no expectedSceneVersion is sent.
    QCoro::Task<Json> post(std::optional<std::int64_t> expected, ApiSceneMutationOptions options)
    {
        return client->postSceneMutationData<Json>(kMutationPath, supplier(), kIdentity, expected,
                                                   QStringLiteral("idem-7"), std::move(options));
    }
};

TEST_F(SceneMutationTest, SendsTheExpectedVersionAndKeyAndHandsOverTheMetaBeforeDecoding)
{
    // Version 0 is valid and must reach onMeta as 0, not be taken for a missing version.
    answerMutation({{"data", {{"id", "obj_1"}}}, {"meta", {{"sceneVersion", 0}, {"idempotentReplay", false}}}});
    std::vector<std::string> order;
    std::optional<SceneMutationResponseMeta> seen;
    // Both callbacks append to the same list, which is how the order of meta and decoding becomes
    // visible. The body already holds expectedSceneVersion as null between two other members, to
    // show where the 12 ends up.
    const Json result = apitest::await(client->postSceneMutationData<Json>(
        kMutationPath, supplier(),
        [&](const Json &data) {
            order.push_back("decode");
            return data;
        },
        12, QStringLiteral("idem-7"),
        {.body = Json{{"kind", "place"}, {"expectedSceneVersion", nullptr}, {"x", 3}},
         .onMeta = [&](const SceneMutationResponseMeta &meta) {
             order.push_back("meta");
             seen = meta;
         }}));
    EXPECT_EQ(result, (Json{{"id", "obj_1"}}));
    EXPECT_EQ(order, (std::vector<std::string>{"meta", "decode"}));
    EXPECT_EQ(seen, (SceneMutationResponseMeta{0, false}));

    // The body is compared as raw text further down because a parsed json object sorts its members
    // and would hide their order.
    const json sent = requestsTo(QStringLiteral("POST"), kMutationPath)[0];
    EXPECT_EQ(sent["headers"]["idempotency-key"], "idem-7");
    EXPECT_EQ(sent["headers"]["authorization"], "Bearer vantrel-demo-token");
    // The caller's member keeps its place and takes the expected version.
    EXPECT_EQ(sent["bodyText"], R"({"kind":"place","expectedSceneVersion":12,"x":3})");

    // A null data member is a valid answer; only a missing one is refused, as the bad-meta test
    // shows. The PATCH has no body of its own, so the expected version becomes its single member.
    answerMutation({{"data", nullptr}, {"meta", {{"sceneVersion", 13}, {"idempotentReplay", true}}}}, QStringLiteral("PATCH"));
    apitest::await(client->patchSceneMutationData<Json>(kMutationPath, supplier(), kIdentity, 13, QStringLiteral("idem-8"),
                                                        {.onMeta = [&](const SceneMutationResponseMeta &meta) { seen = meta; }}));
    EXPECT_EQ(seen, (SceneMutationResponseMeta{13, true}));
    EXPECT_EQ(requestsTo(QStringLiteral("PATCH"), kMutationPath)[0]["bodyText"], R"({"expectedSceneVersion":13})");

    answerMutation({{"data", 1}, {"meta", {{"sceneVersion", 1}, {"idempotentReplay", false}}}});
    apitest::await(post(std::nullopt, {}));
    // Index 1 is the second POST of this test; the PATCH in between is looked up under its own
    // method. Without a body and an expected version an empty object is still sent.
    EXPECT_EQ(requestsTo(QStringLiteral("POST"), kMutationPath)[1]["bodyText"], "{}");
}

// The failure code and kind are the same for each case, and the message alone tells the causes
// apart. Meta that is absent or no object counts as missing, a root that is no object or lacks
// data as malformed, and a wrong field inside meta as invalid.
TEST_F(SceneMutationTest, ABadMetaIsRefusedWithoutCallingOnMeta)
{
    // Raw texts: the service would write 3.0 back as 3.
    const QString missing = QStringLiteral("场景操作响应缺少版本信息。");
    const QString malformed = QStringLiteral("场景操作响应格式无效。");
    const QString invalid = QStringLiteral("场景操作版本信息无效。");
    // The invalid rows have usable data, so their meta fields alone cause the refusal. 3.0 is
    // refused although it equals a whole number, because the version must be written as an
    // integer.
    const QList<std::tuple<const char *, std::string, QString>> cases{
        {"no meta", R"({"data":1})", missing},
        {"meta not an object", R"({"data":1,"meta":"v2"})", missing},
        {"no data", R"({"meta":{"sceneVersion":1,"idempotentReplay":false}})", malformed},
        {"array", "[]", malformed},
        {"negative version", R"({"data":1,"meta":{"sceneVersion":-1,"idempotentReplay":false}})", invalid},
        {"real version", R"({"data":1,"meta":{"sceneVersion":3.0,"idempotentReplay":false}})", invalid},
        {"huge version", R"({"data":1,"meta":{"sceneVersion":1e300,"idempotentReplay":false}})", invalid},
        {"replay as text", R"({"data":1,"meta":{"sceneVersion":1,"idempotentReplay":"true"}})", invalid},
    };
    for (const auto &[name, text, message] : cases) {
        SCOPED_TRACE(name);
        service().script({.method = QStringLiteral("POST"), .path = kMutationPath, .text = text});
        bool metaCalled = false;
        const auto failure = apitest::failureOf(post(1, {.onMeta = [&](const SceneMutationResponseMeta &) { metaCalled = true; }}));
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->code(), "INVALID_SCENE_MUTATION_RESPONSE");
        EXPECT_EQ(failure->kind(), ApiFailureKind::invalidResponse);
        EXPECT_EQ(failure->message(), message);
        // A caller may store the version it is given, so a refused answer must not reach the
        // callback first.
        EXPECT_FALSE(metaCalled);
    }
}

// A 401 triggers recovery in both halves. The POST forbids a replay and ends with an error that
// leaves the retry to the caller, while the PATCH keeps the default options and is sent again.
TEST_F(SceneMutationTest, ReplayAfterATokenRefreshFollowsTheWriteKind)
{
    const auto recovery = client->configureScopedAuthRecovery([](ApiAuthRecoveryContext) -> QCoro::Task<ApiAuthRecoveryResult> {
        co_return ApiAuthRecoveryResult{true, QStringLiteral("fresh-token")};
    });
    const json ok{{"data", 1}, {"meta", {{"sceneVersion", 2}, {"idempotentReplay", true}}}};

    service().script(QStringLiteral("POST"), kMutationPath, 401, {{"code", "UNAUTHENTICATED"}});
    EXPECT_EQ(apitest::codeOf(apitest::failureOf(post(1, {.replayAfterAuthRecovery = false}))), "AUTH_REQUEST_RETRY_REQUIRED");
    // One logged request proves that the refreshed token was not used to send the write again.
    EXPECT_EQ(requestsTo(QStringLiteral("POST"), kMutationPath).size(), 1u);

    // The two PATCH answers are consumed in order: the first request gets the 401 and the replay
    // gets the 200.
    service().script(QStringLiteral("PATCH"), kMutationPath, 401, {{"code", "UNAUTHENTICATED"}});
    answerMutation(ok, QStringLiteral("PATCH"));
    EXPECT_EQ(apitest::await(client->patchSceneMutationData<Json>(kMutationPath, supplier(), kIdentity, 1,
                                                                  QStringLiteral("idem-9"))),
              Json(1));
    const json patches = requestsTo(QStringLiteral("PATCH"), kMutationPath);
    ASSERT_EQ(patches.size(), 2u);
    EXPECT_EQ(patches[1]["headers"]["authorization"], "Bearer fresh-token");
    EXPECT_EQ(patches[1]["headers"]["idempotency-key"], "idem-9"); // the same key on the replay
}

// --- The bounded create capability.

class BoundedCapabilityTest : public SceneMutationTest {
protected:
    using Capability = std::shared_ptr<ApiBoundedCreateDeleteCapability>;

    // The capability takes an absolute deadline on the virtual clock, so the lifetime is added to
    // the current virtual time.
    Capability make(async::Millis lifetime = ApiBoundedCreateDeleteCapability::lifetime)
    {
        return apitest::await(client->createBoundedCreateDeleteCapability(supplier(), scheduler->monotonicNow() + lifetime));
    }

    // The second argument reads the new id from the answer. It returns an empty string when data
    // is no object or has no id, and create() treats an empty id as a failure.
    static QCoro::Task<Json> create(const Capability &capability)
    {
        return capability->create<Json>(
            Json{{"kind", "avatar"}}, [](const Json &data) { return data.is_object() && data.contains("id") ? QString::fromStdString(data["id"].get<std::string>()) : QString(); },
            kIdentity);
    }

    // Counts the creates that reached the service, which separates a local refusal from a failed
    // request.
    [[nodiscard]] size_t creates() { return requestsTo(QStringLiteral("POST"), QStringLiteral("/media/assets")).size(); }
};

TEST_F(BoundedCapabilityTest, CreatesOnceWithTheTokenTakenAtTheStart)
{
    const Capability capability = make();
    client->updateAuthContext(QStringLiteral("user:someone-else")); // no auth context is involved afterwards
    service().script(QStringLiteral("POST"), QStringLiteral("/media/assets"), 200, {{"data", {{"id", "med_1"}}}});
    EXPECT_EQ(apitest::await(create(capability)), (Json{{"id", "med_1"}}));
    EXPECT_TRUE(capability->isUsed());
    const json sent = requestsTo(QStringLiteral("POST"), QStringLiteral("/media/assets"))[0];
    EXPECT_EQ(sent["headers"]["authorization"], "Bearer vantrel-demo-token");
    EXPECT_EQ(sent["body"], json({{"kind", "avatar"}}));

    // The second create is refused before anything is sent, so the count stays at 1.
    EXPECT_EQ(apitest::codeOf(apitest::failureOf(create(capability))), "BOUNDED_API_CAPABILITY_EXPIRED");
    EXPECT_EQ(creates(), 1u);
}

// Only a create that yields an id uses the capability up. The 503 and the answer with an empty id
// both reach the service, while the try after dispose() does not, which gives 2 requests for 3
// calls.
TEST_F(BoundedCapabilityTest, AFailedOrIdlessCreateMayBeTriedAgainUntilDisposed)
{
    const Capability capability = make();
    service().script(QStringLiteral("POST"), QStringLiteral("/media/assets"), 503, {{"code", "MEDIA_STORAGE_UNAVAILABLE"}});
    EXPECT_EQ(apitest::codeOf(apitest::failureOf(create(capability))), "MEDIA_STORAGE_UNAVAILABLE");
    service().script(QStringLiteral("POST"), QStringLiteral("/media/assets"), 200, {{"data", {{"id", ""}}}});
    const auto idless = apitest::failureOf(create(capability));
    ASSERT_TRUE(idless);
    EXPECT_EQ(idless->code(), "BOUNDED_API_CAPABILITY_EXPIRED");
    EXPECT_EQ(idless->kind(), ApiFailureKind::offline);
    EXPECT_EQ(idless->message(), "这次受限清理操作已过期。");
    EXPECT_FALSE(capability->isUsed());

    capability->dispose();
    EXPECT_EQ(apitest::codeOf(apitest::failureOf(create(capability))), "BOUNDED_API_CAPABILITY_EXPIRED");
    EXPECT_EQ(creates(), 2u);
}

TEST_F(BoundedCapabilityTest, ExpiresAtItsDeadline)
{
    // A deadline equal to the current time has already passed, so creation itself fails.
    EXPECT_EQ(apitest::codeOf(apitest::failureOf(
                  client->createBoundedCreateDeleteCapability(supplier(), scheduler->monotonicNow()))),
              "BOUNDED_API_CAPABILITY_EXPIRED");

    const Capability idle = make();
    // Advancing by exactly the lifetime is enough: the deadline belongs to the expired side, and
    // reaching it disposes the capability.
    scheduler->advance(ApiBoundedCreateDeleteCapability::lifetime);
    EXPECT_EQ(apitest::codeOf(apitest::failureOf(create(idle))), "BOUNDED_API_CAPABILITY_EXPIRED");
    EXPECT_TRUE(idle->isDisposed());
    EXPECT_EQ(creates(), 0u);

    // A request that outlives the deadline fails with the same code; its late answer is dropped.
    const Capability slow = make(1000ms);
    service().script(QStringLiteral("POST"), QStringLiteral("/media/assets"), 200, {{"data", {{"id", "med_2"}}}},
                     json::object(), 400);
    const auto running = apitest::start(create(slow));
    // The request must have arrived before the clock moves, otherwise the deadline would be tested
    // on a create that was never sent.
    apitest::pumpUntil([&] { return creates() == 1u; });
    scheduler->advance(1000ms);
    EXPECT_EQ(apitest::codeOf(apitest::failureOf(running)), "BOUNDED_API_CAPABILITY_EXPIRED");
    // The answer is held back for 400 ms of real time, so 600 ms lets it arrive before isUsed() is
    // checked.
    apitest::pumpFor(600);
    EXPECT_FALSE(slow->isUsed());
}

TEST_F(BoundedCapabilityTest, NeedsAToken)
{
    // An empty token counts as no session, although the optional holds a value.
    reader->token = QString();
    EXPECT_EQ(apitest::codeOf(apitest::failureOf(client->createBoundedCreateDeleteCapability(
                  supplier(), scheduler->monotonicNow() + ApiBoundedCreateDeleteCapability::lifetime))),
              "NO_STORED_SESSION");
}

// With no reader bound to the client, the token comes from the function given to the supplier,
// here a read of the storage.
TEST_F(SceneMutationTest, RequireStoredAccessTokenIsTheFallbackOfASupplier)
{
    auto storage = std::make_shared<MemoryTokenStorage>();
    auto other = makeClient(localConfig()); // no session credential reader bound
    other->updateAuthContext(apitest::userPrincipal());
    auto fromStorage = [storage] { return ApiAccessTokenSupplier::create([storage] { return requireStoredAccessToken(storage); }); };

    // Nothing stored and an empty stored string have to end in the same failure.
    for (const std::optional<QString> &stored : {std::optional<QString>(), std::optional<QString>(QString())}) {
        storage->token = stored;
        EXPECT_EQ(apitest::codeOf(apitest::failureOf(other->getJson(QStringLiteral("/echo/s"), fromStorage()))),
                  "NO_STORED_SESSION");
    }
    storage->token = QStringLiteral("stored-token");
    EXPECT_EQ(apitest::await(other->getJson(QStringLiteral("/echo/s"), fromStorage()))["authorization"],
              "Bearer stored-token");
    // The one logged GET is the successful one, so neither failing call was sent without a token.
    EXPECT_TRUE(requestsTo(QStringLiteral("GET"), QStringLiteral("/echo/s")).size() == 1u);
}

} // namespace
