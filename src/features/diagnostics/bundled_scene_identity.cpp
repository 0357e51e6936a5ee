/*
 * Loads a bundled metadata asset, checks it strictly and reduces it to a small JSON summary for
 * diagnostics. Control runs from loadBundledSceneIdentity() through decodeBundledSceneIdentity()
 * to validate(), which throws on the first broken rule. The two outer steps turn failures into a
 * marker object whose status says how far the load came, so callers read "status" before anything
 * else.
 */
#include "features/diagnostics/bundled_scene_identity.h"

#include "shared/crypto/sha256.h"
#include "shared/errors/format_error.h"
#include "shared/text/whole_text_pattern.h"


#include <algorithm>
#include <map>

namespace {

// The type test comes first, so a number or null is a plain mismatch and not a JSON type error.
bool matches(const Json &value, const WholeTextPattern &pattern)
{
    return value.is_string() && pattern.matches(QString::fromStdString(value.get<std::string>()));
}

const WholeTextPattern &sha256Pattern()
{
    static const WholeTextPattern pattern(u"[a-f0-9]{64}");
    return pattern;
}

bool isSourcePath(const QString &key, const QString &platform)
{
    static const WholeTextPattern characters(u"[A-Za-z0-9_./-]+");
    if (key.size() > 384 || !characters.matches(key)) {
        return false;
    }
    // Empty parts rule out a leading, trailing or doubled slash, and the dot parts rule out
    // stepping to another folder: "assets/scene_host/../x" has a known prefix but fails here.
    for (const QString &part : key.split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) {
            return false;
        }
    }
    // The last two prefixes depend on the platform, so a path under "windows/runner/" is refused
    // in an android identity. For web this is not reached, as its source map must be empty.
    const QStringList prefixes = {
        QStringLiteral("assets/scene_host/"),
        QStringLiteral("lib/features/island_scene_model/runtime/presentation/scene_world/"),
        QStringLiteral("vendor/") + QLatin1String(kSceneWebViewPluginName) + QLatin1Char('_') + platform + QLatin1Char('/'),
        platform == QLatin1String("windows") ? QStringLiteral("windows/runner/") : QStringLiteral("android/app/src/main/"),
    };
    return std::any_of(prefixes.begin(), prefixes.end(), [&key](const QString &prefix) { return key.startsWith(prefix); });
}

Json validate(const Json &root)
{
    // The exact key set is checked before any lookup, because operator[] on a const JSON object
    // requires the key to exist.
    requireKeys(root, {"sourceCommit", "sceneVisualIdentity"});
    static const WholeTextPattern commitPattern(u"[a-f0-9]{40}");
    if (!matches(root["sourceCommit"], commitPattern)) {
        throw FormatError("sourceCommit");
    }
    const Json &identity = root["sceneVisualIdentity"];
    requireKeys(identity, {"schemaVersion", "platform", "common", "nativeBridgeSourceSHA"});
    // An integer type is required, so 1.0 is refused as well as 2.
    if (!identity["schemaVersion"].is_number_integer() || identity["schemaVersion"].get<std::int64_t>() != 1) {
        throw FormatError("sceneVisualIdentity.schemaVersion");
    }
    const Json &platformValue = identity["platform"];
    if (!platformValue.is_string()) {
        throw FormatError("sceneVisualIdentity.platform");
    }
    const QString platform = QString::fromStdString(platformValue.get<std::string>());
    if (platform != QLatin1String("web") && platform != QLatin1String("windows") && platform != QLatin1String("android")) {
        throw FormatError("sceneVisualIdentity.platform");
    }
    const char *shaKeys[] = {"rendererSHA", "compilerSHA", "workerSHA", "catalogNormalizedSHA", "toyManifestSHA"};
    const Json &common = identity["common"];
    requireKeys(common, {"rendererSHA", "compilerSHA", "workerSHA", "catalogNormalizedSHA", "toyManifestSHA", "toyRevision"});
    for (const char *key : shaKeys) {
        if (!matches(common[key], sha256Pattern())) {
            throw FormatError(std::string("sceneVisualIdentity.common.") + key);
        }
    }
    if (common["toyRevision"] != "toy-landmarks-v2") {
        throw FormatError("sceneVisualIdentity.common.toyRevision");
    }
    const Json &sources = identity["nativeBridgeSourceSHA"];
    // The map must be empty for web and only for web: a windows identity without sources fails,
    // and so does a web identity with one.
    if (!sources.is_object() || sources.size() > 512 || sources.empty() != (platform == QLatin1String("web"))) {
        throw FormatError("sceneVisualIdentity.nativeBridgeSourceSHA");
    }
    // Ordinary text order of the keys: std::map over UTF-16 code units.
    std::map<QString, std::string> sorted;
    for (auto it = sources.begin(); it != sources.end(); ++it) {
        const QString key = QString::fromStdString(it.key());
        if (!matches(it.value(), sha256Pattern()) || !isSourcePath(key, platform)) {
            throw FormatError("sceneVisualIdentity.nativeBridgeSourceSHA");
        }
        sorted.emplace(key, it.value().get<std::string>());
    }
    Json map = Json::object();
    for (const auto &[key, value] : sorted) {
        map[key.toStdString()] = value;
    }

    Json result = Json::object();
    result["status"] = "available";
    result["evidence"] = "bundled_metadata_only";
    result["sourceCommit"] = root["sourceCommit"];
    result["platform"] = platform.toStdString();
    Json commonOut = Json::object();
    for (const char *key : shaKeys) {
        commonOut[key] = common[key];
    }
    commonOut["toyRevision"] = "toy-landmarks-v2";
    result["common"] = std::move(commonOut);
    result["nativeBridgeSourceCount"] = sources.size();
    // Only the count and one hash of the map are reported. dump() without an indent writes compact
    // text, and with the keys sorted the hash does not depend on the spacing or key order of the
    // asset.
    result["nativeBridgeSourceMapSHA"] = sha256::hex(map.dump());
    return result;
}

} // namespace

void requireKeys(const Json &value, std::initializer_list<const char *> keys)
{
    // Equal size plus the presence of each listed key means there are no others: with two keys
    // expected, a third fails here and a misspelt one fails in the loop. The list itself must not
    // repeat a key.
    if (!value.is_object() || value.size() != keys.size()) {
        throw FormatError("Unexpected keys.");
    }
    for (const char *key : keys) {
        if (!value.contains(key)) {
            throw FormatError(std::string("Missing key: ") + key);
        }
    }
}

BundledSceneIdentity unavailableSceneIdentity(const QString &status)
{
    Json marker = Json::object();
    marker["status"] = status.toStdString();
    marker["evidence"] = "bundled_metadata_only";
    return marker;
}

BundledSceneIdentity decodeBundledSceneIdentity(const QByteArray &bytes)
{
    // Tested before parsing, so an oversized asset costs no parse; exactly the maximum is still
    // accepted.
    if (bytes.size() > kSceneVisualIdentityMaxBytes) {
        return unavailableSceneIdentity(QStringLiteral("too_large"));
    }
    try {
        // nlohmann refuses malformed UTF-8 while parsing.
        return validate(Json::parse(bytes.constBegin(), bytes.constEnd()));
    } catch (...) {
        // Parse errors and broken rules end alike, and the field named in the FormatError is not
        // passed on.
        return unavailableSceneIdentity(QStringLiteral("invalid"));
    }
}

QCoro::Task<BundledSceneIdentity> loadBundledSceneIdentity(DiagnosticsAssetLoader assets)
{
    std::optional<QByteArray> bytes;
    try {
        // A missing loader, a loader that returns nothing and one that throws all lead to
        // "unavailable". "invalid" and "too_large" mean that bytes were there.
        bytes = assets ? assets(QString::fromLatin1(kSceneVisualIdentityAsset)) : std::nullopt;
    } catch (...) {
        bytes.reset();
    }
    if (!bytes) {
        co_return unavailableSceneIdentity(QStringLiteral("unavailable"));
    }
    co_return decodeBundledSceneIdentity(*bytes);
}
