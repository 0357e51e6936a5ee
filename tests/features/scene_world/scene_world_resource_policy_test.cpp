// What the page's origin answers: 200 with the security headers for the served paths, 403 with an
// empty body for everything else, models read once and kept within their budget.

#include "features/island_scene/scene_world/policy/scene_world_origin.h"
#include "features/island_scene/scene_world/policy/scene_world_resource_policy.h"
#include "shared/errors/format_error.h"
#include "support/async_wait.h"

#include <QHash>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

const QString kRoot = QString::fromLatin1(kSceneWorldOriginRoot);
const QString kModel = QStringLiteral("/assets/assets/scene_world_v2/generated/glb/house.v2.glb");

// The origin has no trailing slash, so `path` must start with one. The two are joined as they are,
// without encoding or tidying, which lets the refusal rows send climbs and doubled slashes through
// unchanged.
QString at(const QString &path)
{
    return QString::fromLatin1(kSceneWorldOrigin) + path;
}

// The four entries count towards the inventory limit: AnInventoryOutOfBoundsIsRefused adds 124
// models to them to reach 128 exactly, so an entry more or less here shifts that boundary. The "/"
// entry is also what makes the root navigable.
QHash<QString, QByteArray> pageResources()
{
    return {
        {QStringLiteral("/"), "<!doctype html>"},
        {QStringLiteral("/scene-host.js"), "host();"},
        {QStringLiteral("/renderer.js"), "renderer();"},
        {QStringLiteral("/catalog.json"), "{\"assets\":[]}"},
    };
}

// A loader that counts its calls and gives `bytes` (or fails when told to).
struct CountingLoader {
    // Shared, not held by value: the policy is given a loader with its own copies, and through
    // these pointers its calls reach the counter the test reads, and a later change of `fail`
    // reaches the loader.
    std::shared_ptr<int> calls = std::make_shared<int>(0);
    std::shared_ptr<bool> fail = std::make_shared<bool>(false);
    QByteArray bytes;

    SceneWorldModelLoader loader() const
    {
        // Captures copies of the three members and not `this`, so a loader outlives the
        // CountingLoader it came from, as in CountingLoader{}.loader(). The lambda is no coroutine
        // itself: it hands its captures to read() as parameters.
        return [calls = calls, fail = fail, bytes = bytes]() -> QCoro::Task<QByteArray> {
            return read(calls, fail, bytes);
        };
    }
    // Takes its arguments by value so that they live in the coroutine's frame across the wait,
    // whatever becomes of the lambda that called it.
    static QCoro::Task<QByteArray> read(std::shared_ptr<int> calls, std::shared_ptr<bool> fail, QByteArray bytes)
    {
        // Counted before the wait and the failure, so refused reads count as well.
        ++*calls;
        // A real wait, so that a second request comes while the first one's read is under way.
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(1);
        co_await timer;
        // Looked at after the wait: the flag's value at that moment decides, not the one when the
        // read began.
        if (*fail) {
            throw FormatError("SCENE_NATIVE_ASSET_HASH");
        }
        co_return bytes;
    }
};

SceneWorldNativeResourceResponse getAsync(const SceneWorldNativeResourcePolicy &policy, const QString &url)
{
    return vantrel::test::awaitResult(policy.resolveAsync(QStringLiteral("GET"), url));
}

QString modelPath(int i)
{
    return QStringLiteral("/assets/assets/scene_world_v2/generated/glb/m%1.v2.glb").arg(i);
}

} // namespace

TEST(SceneWorldResourcePolicy, ServedPathsAnswer200WithTheirTypeAndTheSecurityHeaders)
{
    const SceneWorldNativeResourcePolicy policy(pageResources());
    const struct {
        QString path;
        QByteArray type;
    } rows[] = {
        {QStringLiteral("/"), "text/html"},
        {QStringLiteral("/scene-host.js"), "text/javascript"},
        {QStringLiteral("/renderer.js"), "text/javascript"},
        {QStringLiteral("/catalog.json"), "application/json"},
    };
    for (const auto &row : rows) {
        const auto response = policy.resolve(QStringLiteral("GET"), at(row.path));
        EXPECT_EQ(response.status, 200) << row.path.toStdString();
        EXPECT_EQ(response.contentType, row.type) << row.path.toStdString();
        EXPECT_EQ(response.bytes, pageResources().value(row.path));
        // An ASSERT, since the lines below index the list by position.
        ASSERT_EQ(response.headers.size(), 3);
        EXPECT_EQ(response.headers[0], qMakePair(QByteArray("Cache-Control"), QByteArray("no-store")));
        EXPECT_EQ(response.headers[1], qMakePair(QByteArray("X-Content-Type-Options"), QByteArray("nosniff")));
        EXPECT_EQ(response.headers[2].first, "Content-Security-Policy");
        EXPECT_TRUE(response.headers[2].second.startsWith("default-src 'none'; script-src 'self';"));
    }
}

TEST(SceneWorldResourcePolicy, EverythingElseIs403WithAnEmptyTextBody)
{
    const SceneWorldNativeResourcePolicy policy(pageResources());
    // Each row asks in a way that must be refused. The method and the URL are matched exactly:
    // `get` is not GET, and a query string or a fragment refuses a path that is served without it.
    // The last row pads a served path with slashes to 1025 characters in all, whatever the
    // origin's length.
    const struct {
        const char *name;
        QString method;
        QString url;
    } rows[] = {
        {"a POST", QStringLiteral("POST"), at(QStringLiteral("/renderer.js"))},
        {"a lower-case get", QStringLiteral("get"), at(QStringLiteral("/renderer.js"))},
        {"a query string", QStringLiteral("GET"), at(QStringLiteral("/renderer.js?v=2"))},
        {"a fragment", QStringLiteral("GET"), at(QStringLiteral("/#/catalog.json"))},
        {"a path climbing out", QStringLiteral("GET"), at(QStringLiteral("/assets/../renderer.js"))},
        {"an encoded climb", QStringLiteral("GET"), at(QStringLiteral("/%2e%2e/renderer.js"))},
        {"a doubled slash", QStringLiteral("GET"), at(QStringLiteral("//renderer.js"))},
        {"a path never served", QStringLiteral("GET"), at(QStringLiteral("/index.html"))},
        {"another host", QStringLiteral("GET"), QStringLiteral("vantrel-scene://scene.vantrel.invalid.example/renderer.js")},
        {"a look-alike host", QStringLiteral("GET"), QStringLiteral("vantrel-scene://scene.vantrel.invalid@evil.example/")},
        {"https", QStringLiteral("GET"), QStringLiteral("https://scene.vantrel.invalid/renderer.js")},
        {"a file URL", QStringLiteral("GET"), QStringLiteral("file:///etc/passwd")},
        {"the origin without its slash", QStringLiteral("GET"), QString::fromLatin1(kSceneWorldOrigin)},
        {"a URL of 1025 characters", QStringLiteral("GET"), at(QStringLiteral("/renderer.js") + QString(1025 - at(QStringLiteral("/renderer.js")).size(), u'/'))},
    };
    for (const auto &row : rows) {
        const auto response = vantrel::test::awaitResult(policy.resolveAsync(row.method, row.url));
        EXPECT_EQ(response.status, 403) << row.name;
        EXPECT_EQ(response.contentType, "text/plain") << row.name;
        EXPECT_TRUE(response.bytes.isEmpty()) << row.name;
        EXPECT_EQ(response.headers, SceneWorldNativeResourcePolicy::securityHeaders()) << row.name;
        EXPECT_EQ(policy.resolve(row.method, row.url).status, 403) << row.name;
    }
}

TEST(SceneWorldResourcePolicy, OnlyTheOriginRootMayBeNavigatedTo)
{
    const SceneWorldNativeResourcePolicy policy(pageResources());
    EXPECT_TRUE(policy.allowsNavigation(kRoot));
    // Served as a resource, but no page to open: navigation is narrower than resolve().
    EXPECT_FALSE(policy.allowsNavigation(at(QStringLiteral("/renderer.js"))));
    EXPECT_FALSE(policy.allowsNavigation(kRoot + QStringLiteral("?reload=1")));
    EXPECT_FALSE(policy.allowsNavigation(QStringLiteral("https://example.com/")));
    // Without a "/" entry the inventory is still accepted, but the root leads to nothing and may
    // not be navigated to.
    const SceneWorldNativeResourcePolicy withoutPage({{QStringLiteral("/renderer.js"), "r"}});
    EXPECT_FALSE(withoutPage.allowsNavigation(kRoot));
}

TEST(SceneWorldResourcePolicy, AnInventoryOutOfBoundsIsRefused)
{
    // Under the 16 MiB limit for one resource, so the row with nine of them tests the sum: 9 x 15
    // MiB is 135 MiB, over 128, where eight would be 120.
    const QByteArray big(static_cast<qsizetype>(15 * 1024 * 1024), 'x');
    const auto withModels = [](int count) {
        QHash<QString, SceneWorldModelLoader> models;
        for (int i = 0; i < count; ++i) {
            models.insert(modelPath(i), CountingLoader{}.loader());
        }
        return models;
    };
    const struct {
        const char *name;
        // Construction is put off until the loop calls it, so that the exception is thrown inside
        // the try block.
        std::function<void()> make;
    } rows[] = {
        {"129 entries", [&] { SceneWorldNativeResourcePolicy(pageResources(), withModels(125)); }},
        {"an empty resource", [] { SceneWorldNativeResourcePolicy({{QStringLiteral("/"), QByteArray()}}); }},
        {"a resource over 16 MiB",
         [] { SceneWorldNativeResourcePolicy({{QStringLiteral("/renderer.js"), QByteArray(16 * 1024 * 1024 + 1, 'x')}}); }},
        {"a path with no content type", [] { SceneWorldNativeResourcePolicy({{QStringLiteral("/index.html"), "x"}}); }},
        {"resources over 128 MiB together",
         [&] {
             QHash<QString, QByteArray> resources;
             for (int i = 0; i < 9; ++i) {
                 // The 64-letter folder name differs with each round (64 times a, then b, up to
                 // i), so the nine keys do not overwrite each other in the hash.
                 resources.insert(QStringLiteral("/assets/web/scene_visual_compiler/closures/%1/scene-visual-worker.js")
                                      .arg(QString(64, QChar(u'a' + i))),
                                  big + QByteArray::number(i));
             }
             SceneWorldNativeResourcePolicy policy(resources);
         }},
        {"a model path that is also a resource",
         [] {
             SceneWorldNativeResourcePolicy({{kModel, "glTF"}}, {{kModel, CountingLoader{}.loader()}});
         }},
        {"a loader on a path that is no model path",
         [] { SceneWorldNativeResourcePolicy(pageResources(), {{QStringLiteral("/renderer.js.glb"), CountingLoader{}.loader()}}); }},
    };
    for (const auto &row : rows) {
        try {
            row.make();
            ADD_FAILURE() << row.name << " was accepted";
        } catch (const FormatError &error) {
            EXPECT_STREQ(error.what(), "SCENE_NATIVE_RESOURCE_INVENTORY_INVALID") << row.name;
        }
    }
    // The boundary from inside: 4 page resources and 124 models make 128 entries, one less than
    // the refused first row (4 + 125 = 129).
    EXPECT_NO_THROW(SceneWorldNativeResourcePolicy(pageResources(), withModels(124)));
}

TEST(SceneWorldResourcePolicy, AModelIsLoadedOnceForConcurrentRequestsAndThenServedFromTheCache)
{
    CountingLoader house{.bytes = QByteArray("glTF-house")};
    const SceneWorldNativeResourcePolicy policy(pageResources(), {{kModel, house.loader()}});
    EXPECT_EQ(policy.resolve(QStringLiteral("GET"), at(kModel)).status, 403) << "models are not in memory until asked for";

    // Both requests are started before either is awaited. The loader waits on its timer, so the
    // second finds the first one's read unfinished and must join it; awaiting them in turn would
    // test only the cache.
    auto first = policy.resolveAsync(QStringLiteral("GET"), at(kModel));
    auto second = policy.resolveAsync(QStringLiteral("GET"), at(kModel));
    const auto a = vantrel::test::awaitResult(std::move(first));
    const auto b = vantrel::test::awaitResult(std::move(second));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.contentType, "model/gltf-binary");
    EXPECT_EQ(b.bytes, "glTF-house");
    EXPECT_EQ(*house.calls, 1);
    // Asked again after the read is done: the count stays at 1, so the bytes come from the cache.
    EXPECT_EQ(getAsync(policy, at(kModel)).status, 200);
    EXPECT_EQ(*house.calls, 1);
    // The length of "glTF-house": 4 + 1 + 5 bytes.
    EXPECT_EQ(policy.modelCacheBytes(), 10);
    EXPECT_EQ(getAsync(policy, at(kModel + QStringLiteral("?x"))).status, 403);
}

TEST(SceneWorldResourcePolicy, ARefusedModelIs403AndIsTriedAgainNextTime)
{
    CountingLoader house{.bytes = QByteArray("glTF-house")};
    *house.fail = true;
    const SceneWorldNativeResourcePolicy policy(pageResources(), {{kModel, house.loader()}});
    // The loader's FormatError does not reach the caller; it becomes a plain 403.
    const auto refused = getAsync(policy, at(kModel));
    EXPECT_EQ(refused.status, 403);
    EXPECT_TRUE(refused.bytes.isEmpty());
    // A failure leaves nothing in the cache, which is why the next request calls the loader again
    // and the count ends at 2.
    EXPECT_FALSE(policy.modelCached(kModel));
    *house.fail = false;
    EXPECT_EQ(getAsync(policy, at(kModel)).status, 200);
    EXPECT_EQ(*house.calls, 2);
}

TEST(SceneWorldResourcePolicy, ModelsStayWithin32MiBLeastRecentlyUsedFirst)
{
    const qsizetype mib = 1024 * 1024;
    QHash<QString, SceneWorldModelLoader> models;
    QList<CountingLoader> loaders;
    for (int i = 0; i < 5; ++i) {
        // Four models of 8 MiB fill the 32 MiB exactly; the fifth forces one out.
        loaders.append(CountingLoader{.bytes = QByteArray(8 * mib, char('a' + i))});
        models.insert(modelPath(i), loaders.back().loader());
    }
    // 20 MiB would fit an empty cache but is over the 16 MiB allowed for one model.
    CountingLoader huge{.bytes = QByteArray(20 * mib, 'h')};
    models.insert(modelPath(9), huge.loader());
    const SceneWorldNativeResourcePolicy policy(pageResources(), models);

    // 40 MiB in turn: the first model goes when the fifth comes.
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(getAsync(policy, at(modelPath(i))).status, 200);
    }
    // The order of use is now 1, 2, 3, 0, so loading model 4 pushes out 1 and not 0, which was
    // loaded first.
    EXPECT_EQ(getAsync(policy, at(modelPath(0))).status, 200) << "model 0 is now the most recent";
    ASSERT_EQ(getAsync(policy, at(modelPath(4))).status, 200);
    EXPECT_LE(policy.modelCacheBytes(), 32 * mib);
    EXPECT_TRUE(policy.modelCached(modelPath(0)));
    EXPECT_FALSE(policy.modelCached(modelPath(1))) << "the least recently used model is evicted";

    // An evicted model is read again.
    EXPECT_EQ(getAsync(policy, at(modelPath(1))).status, 200);
    EXPECT_EQ(*loaders[1].calls, 2);
    EXPECT_EQ(*loaders[0].calls, 1);

    // A model over 16 MiB is never served and leaves the cache as it was.
    const qint64 before = policy.modelCacheBytes();
    EXPECT_EQ(getAsync(policy, at(modelPath(9))).status, 403);
    EXPECT_EQ(policy.modelCacheBytes(), before);
}
