/*
 * Decides which paths of the scene origin get an answer, and with what bytes, type and headers.
 * The constructor checks the inventory against the allowed paths and size limits, then keeps it in
 * a shared State that the request methods read. A request is first reduced to its path; resolve
 * looks that up among the in-memory resources, and resolveAsync goes on to the model cache and
 * then to a shared load. Whatever does not lead to bytes ends as the same empty 403.
 */
#include "features/island_scene/scene_world/policy/scene_world_resource_policy.h"

#include "base/async/single_flight.h"
#include "base/log/safe_debug_log.h"
#include "features/island_scene/scene_world/policy/scene_world_model_cache.h"
#include "features/island_scene/scene_world/policy/scene_world_origin.h"
#include "shared/errors/format_error.h"
#include "shared/text/whole_text_pattern.h"


namespace {

constexpr const char *kInventoryInvalid = "SCENE_NATIVE_RESOURCE_INVENTORY_INVALID";
constexpr qsizetype kMaxPatternPathLength = 256;

const QByteArray kModelType = QByteArrayLiteral("model/gltf-binary");
const QByteArray kScriptType = QByteArrayLiteral("text/javascript");

QString originRoot()
{
    return QString::fromLatin1(kSceneWorldOriginRoot);
}

// The path of a qualifying request: the URL without the origin, its leading "/" kept. A query or
// fragment stays part of the path, so such a URL never names a served path.
std::optional<QString> qualifyingPath(const QString &method, const QString &url)
{
    // The comparison is exact, so "get" or "HEAD" is refused as well. A URL of 1024 UTF-16 units
    // still passes, one of 1025 does not.
    if (method != u"GET" || url.size() > SceneWorldNativeResourcePolicy::kMaxUrlLength) {
        return std::nullopt;
    }
    const QString root = originRoot();
    if (!url.startsWith(root)) {
        return std::nullopt;
    }
    // Starts at the root's last character, its "/", so the root itself gives "/" and the root
    // followed by renderer.js gives "/renderer.js".
    return url.mid(root.size() - 1);
}

using Headers = QList<QPair<QByteArray, QByteArray>>;

SceneWorldNativeResourceResponse forbidden(const Headers &headers)
{
    return SceneWorldNativeResourceResponse{403, QByteArrayLiteral("text/plain"), QByteArray(), headers};
}

SceneWorldNativeResourceResponse served(const QByteArray &type, const QByteArray &bytes, const Headers &headers)
{
    return SceneWorldNativeResourceResponse{200, type, bytes, headers};
}

Headers headersWith(const QByteArray &policy)
{
    return {
        {QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store")},
        {QByteArrayLiteral("X-Content-Type-Options"), QByteArrayLiteral("nosniff")},
        {QByteArrayLiteral("Content-Security-Policy"), policy},
    };
}

// The page's policy up to its script sources, and after them; a document's copy leaves out
// the directive only a header can carry.
constexpr QByteArrayView kPolicyHead = "default-src 'none'; script-src 'self'";
// Begins with the ";" that ends script-src, because the head is left open for more sources. The %1
// marks the place where policyWith puts the header-only directive or nothing.
constexpr QByteArrayView kPolicyTail = "; worker-src 'self' blob:; connect-src 'self' blob:; "
                                       "img-src 'self' data: blob:; style-src 'unsafe-inline'; object-src 'none'; "
                                       "frame-src 'none'%1; base-uri 'none'; form-action 'none'";
constexpr QByteArrayView kHeaderOnly = "; frame-ancestors 'none'";

QByteArray policyWith(const QList<QByteArray> &scriptSources, bool header)
{
    QByteArray policy(kPolicyHead.data(), kPolicyHead.size());
    // Each source follows a space inside the still open script-src: with 'sha256-abc' the text
    // reads script-src 'self' 'sha256-abc'; worker-src and so on.
    for (const QByteArray &source : scriptSources) {
        policy += ' ' + source;
    }
    QByteArray tail(kPolicyTail.data(), kPolicyTail.size());
    tail.replace("%1", header ? QByteArray(kHeaderOnly.data(), kHeaderOnly.size()) : QByteArray());
    return policy + tail;
}

} // namespace

// What outlasts the policy object while a request is under way. After the constructor only cache
// and loads change; resources and types have the same keys, and no key of models is among them.
struct SceneWorldNativeResourcePolicy::State {
    Headers headers;
    QHash<QString, QByteArray> resources;
    QHash<QString, QByteArray> types;
    QHash<QString, SceneWorldModelLoader> models;
    SceneWorldModelCache cache;
    async::KeyedSingleFlight<QString, std::optional<QByteArray>> loads;
};

namespace {

// One model read: none when the loader fails (a missing file, a digest that does not match) or
// gives no bytes or too many; kept in the cache otherwise.
QCoro::Task<std::optional<QByteArray>> loadModel(std::weak_ptr<SceneWorldNativeResourcePolicy::State> state,
                                                 QString path, SceneWorldModelLoader loader)
{
    auto read = async::invokeTask(loader);
    const auto outcome = co_await async::attempt(std::move(read));
    if (outcome.failed()) {
        safeDebugLog("scene-world-model-refused", outcome.error());
        co_return std::nullopt;
    }
    const QByteArray bytes = outcome.value();
    // A model of exactly 16,777,216 bytes is accepted. The refusal comes before the cache insert,
    // so an unusable read leaves no entry.
    if (bytes.isEmpty() || bytes.size() > SceneWorldNativeResourcePolicy::kMaxModelBytes) {
        co_return std::nullopt;
    }
    if (const auto alive = state.lock()) {
        alive->cache.insert(path, bytes);
    }
    co_return bytes;
}

} // namespace

SceneWorldNativeResourcePolicy::SceneWorldNativeResourcePolicy(QHash<QString, QByteArray> resources,
                                                               QHash<QString, SceneWorldModelLoader> lazyModels,
                                                               QList<QByteArray> scriptSources)
    : _state(std::make_shared<State>())
{
    _state->headers = scriptSources.isEmpty() ? securityHeaders() : headersWith(contentSecurityPolicy(scriptSources));
    // Resources and models share the one limit: 100 resources with 28 models pass, a 29th model
    // throws.
    if (resources.size() + lazyModels.size() > kMaxEntries) {
        throw FormatError(kInventoryInvalid);
    }
    for (auto it = lazyModels.cbegin(); it != lazyModels.cend(); ++it) {
        // A path with no content type compares unequal to kModelType, so it is refused together
        // with paths of other types. An empty loader is caught here because it would otherwise
        // fail only at the first request for its model.
        if (resources.contains(it.key()) || contentTypeOf(it.key()) != kModelType || !it.value()) {
            throw FormatError(kInventoryInvalid);
        }
    }
    // Only the held resources count, as a model's size is unknown until it is read. Eight
    // resources of 16,777,216 bytes make 134,217,728 and just pass; one more byte throws.
    qint64 total = 0;
    for (auto it = resources.cbegin(); it != resources.cend(); ++it) {
        const auto type = contentTypeOf(it.key());
        if (!type || it.value().isEmpty() || it.value().size() > kMaxResourceBytes) {
            throw FormatError(kInventoryInvalid);
        }
        total += it.value().size();
        if (total > kMaxTotalBytes) {
            throw FormatError(kInventoryInvalid);
        }
        _state->types.insert(it.key(), *type);
    }
    // QByteArray is implicitly shared: every response hands out the same buffer, and buffers that
    // were one object stay one.
    _state->resources = std::move(resources);
    _state->models = std::move(lazyModels);
}

// Both the inventory's admission rule and the type lookup: a path without a type here makes the
// constructor throw, so a new served file needs an entry or a pattern first.
std::optional<QByteArray> SceneWorldNativeResourcePolicy::contentTypeOf(const QString &path)
{
    static const QHash<QString, QByteArray> fixed{
        {QStringLiteral("/"), QByteArrayLiteral("text/html")},
        {QStringLiteral("/scene-host.js"), kScriptType},
        {QStringLiteral("/host-contract.js"), kScriptType},
        {QStringLiteral("/host-publication.js"), kScriptType},
        {QStringLiteral("/renderer.js"), kScriptType},
        {QStringLiteral("/catalog.json"), QByteArrayLiteral("application/json")},
        {QStringLiteral("/assets/web/scene_visual_compiler/scene-visual-worker.js"), kScriptType},
        {QStringLiteral("/assets/web/scene_visual_compiler/scene-visual-compiler.mjs"), kScriptType},
    };
    if (const auto found = fixed.find(path); found != fixed.end()) {
        return found.value();
    }
    if (path.size() > kMaxPatternPathLength) {
        return std::nullopt;
    }
    static const WholeTextPattern closure(
        u"/assets/web/scene_visual_compiler/closures/[a-f0-9]{64}/scene-visual-(worker\\.js|compiler\\.mjs)");
    // The file name part takes neither a slash nor a further dot, so subfolders and ".." cannot
    // match: tree_1.v2.glb is a model, old/tree_1.v2.glb is not.
    static const WholeTextPattern catalogModel(u"/assets/assets/scene_world_v2/generated/glb/[a-z0-9_]+\\.v2\\.glb");
    static const WholeTextPattern landmarkModel(u"/assets/assets/scene_world_visuals/toy_landmarks_v2/glb/[a-z0-9_]+\\.glb");
    if (closure.matches(path)) {
        return kScriptType;
    }
    if (catalogModel.matches(path) || landmarkModel.matches(path)
        || path == u"/assets/assets/scene_world_visuals/screening_room_v1/glb/voice_room_screening.glb") {
        return kModelType;
    }
    return std::nullopt;
}

QByteArray SceneWorldNativeResourcePolicy::contentSecurityPolicy(const QList<QByteArray> &scriptSources)
{
    return policyWith(scriptSources, true);
}

QByteArray SceneWorldNativeResourcePolicy::documentContentSecurityPolicy(const QList<QByteArray> &scriptSources)
{
    return policyWith(scriptSources, false);
}

const QList<QPair<QByteArray, QByteArray>> &SceneWorldNativeResourcePolicy::securityHeaders()
{
    static const Headers headers = headersWith(contentSecurityPolicy());
    return headers;
}

const QList<QPair<QByteArray, QByteArray>> &SceneWorldNativeResourcePolicy::headers() const
{
    return _state->headers;
}

SceneWorldNativeResourceResponse SceneWorldNativeResourcePolicy::resolve(const QString &method, const QString &url) const
{
    const auto path = qualifyingPath(method, url);
    if (!path) {
        return forbidden(_state->headers);
    }
    const auto found = _state->resources.constFind(*path);
    if (found == _state->resources.cend()) {
        return forbidden(_state->headers);
    }
    return served(_state->types.value(*path), found.value(), _state->headers);
}

// Takes its arguments by value because the coroutine may go on after the caller's strings are
// gone. The order is resources, cached model, load; the first two answer without waiting.
QCoro::Task<SceneWorldNativeResourceResponse> SceneWorldNativeResourcePolicy::resolveAsync(QString method,
                                                                                           QString url) const
{
    // The 403 made here is kept as the answer for each failure further down.
    SceneWorldNativeResourceResponse response = resolve(method, url);
    if (response.ok()) {
        co_return response;
    }
    const auto path = qualifyingPath(method, url);
    // The state outlives this request even when the policy goes first.
    const std::shared_ptr<State> state = _state;
    if (!path || !state->models.contains(*path)) {
        co_return response;
    }
    if (auto cached = state->cache.take(*path)) {
        co_return served(kModelType, *cached, state->headers);
    }
    const QString modelPath = *path;
    const SceneWorldModelLoader loader = state->models.value(modelPath);
    const std::weak_ptr<State> weak = state;
    // Keyed by path, so different models load independently. The task captures the state weakly: a
    // strong pointer inside the state's own loads could keep the state alive through itself.
    auto load = state->loads.run(modelPath, [weak, modelPath, loader] { return loadModel(weak, modelPath, loader); });
    const std::optional<QByteArray> bytes = co_await load;
    if (!bytes) {
        co_return response;
    }
    co_return served(kModelType, *bytes, state->headers);
}

// Compares the whole text, so the root with a query or fragment is refused, and so is the root
// itself when no "/" document was supplied.
bool SceneWorldNativeResourcePolicy::allowsNavigation(const QString &url) const
{
    return url == originRoot() && _state->resources.contains(QStringLiteral("/"));
}

qint64 SceneWorldNativeResourcePolicy::modelCacheBytes() const
{
    return _state->cache.bytes();
}

bool SceneWorldNativeResourcePolicy::modelCached(const QString &path) const
{
    return _state->cache.contains(path);
}

bool SceneWorldNativeResourcePolicy::hasModel(const QString &path) const
{
    return _state->models.contains(path);
}

// Leaves out the models, and the order is the hash's, not that of insertion.
QList<QString> SceneWorldNativeResourcePolicy::resourcePaths() const
{
    return _state->resources.keys();
}
