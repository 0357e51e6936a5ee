/*
 * Builds the JSON object a scene-mutation write sends and splits its answer into payload and
 * version information, throwing as soon as either has the wrong shape.
 */
#include "core/network/api_scene_mutation_codec.h"

#include "core/config/argument_error.h"
#include "core/network/api_client_failures.h"

namespace ApiSceneMutationCodec {

Json encodeBody(const std::optional<Json> &body, std::optional<std::int64_t> expectedSceneVersion)
{
    Json encoded = Json::object();
    if (body) {
        // Only an absent body becomes {}; a body that is present but holds JSON null is refused
        // here like an array or a string.
        if (!body->is_object()) {
            throw ArgumentError(QStringLiteral("body"), QString::fromStdString(std::string(body->type_name())),
                                QStringLiteral("A scene-mutation body must be a JSON object."));
        }
        encoded = *body;
    }
    if (expectedSceneVersion) {
        encoded["expectedSceneVersion"] = *expectedSceneVersion;
    }
    return encoded;
}

Unwrapped unwrapData(const Json &body)
{
    // Only the presence of "data" is checked, so a null payload passes; each later check on "meta"
    // differs in its message alone.
    if (!body.is_object() || !body.contains("data")) {
        throw ApiClientFailures::invalidSceneMutationResponse(QStringLiteral("场景操作响应格式无效。"));
    }
    const auto meta = body.find("meta");
    if (meta == body.end() || !meta->is_object()) {
        throw ApiClientFailures::invalidSceneMutationResponse(QStringLiteral("场景操作响应缺少版本信息。"));
    }
    const auto parsed = SceneMutationResponseMeta::fromJson(*meta);
    if (!parsed) {
        throw ApiClientFailures::invalidSceneMutationResponse(QStringLiteral("场景操作版本信息无效。"));
    }
    return Unwrapped{body.at("data"), *parsed};
}

} // namespace ApiSceneMutationCodec
