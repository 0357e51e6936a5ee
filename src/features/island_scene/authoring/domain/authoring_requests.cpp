/*
 * Builds the bodies of the create and apply requests. The constructors validate their input and
 * throw on a broken rule, so toJson works on checked members and only has to write them out.
 */
#include "features/island_scene/authoring/domain/authoring_requests.h"

#include "shared/json/json.h"

namespace {

// Returns the value so that the check can sit in a member initializer; zero is allowed, negative
// numbers are not.
std::int64_t version(std::int64_t value)
{
    requireDurableAuthoringData(value >= 0 && value <= maximumAuthoringInteger);
    return value;
}

} // namespace

AuthoringCreateRequest::AuthoringCreateRequest(QString clientRequestId, QString prompt, AuthoringMode mode,
                                               std::optional<AuthoringScope> scope, std::int64_t expectedSceneVersion,
                                               std::int64_t expectedPlanRevision)
    : _clientRequestId(authoringUuid(clientRequestId))
    , _prompt(authoringText(prompt, 1000, true))
    , _mode(mode)
    , _scope(std::move(scope))
    , _expectedSceneVersion(version(expectedSceneVersion))
    , _expectedPlanRevision(version(expectedPlanRevision))
{
    // A scope is required for local mode and forbidden for any other. The member is tested because
    // the parameter has been moved from.
    requireDurableAuthoringData(_scope.has_value() == (mode == AuthoringMode::local));
}

Json AuthoringCreateRequest::toJson() const
{
    Json body = Json::object();
    body["clientRequestId"] = _clientRequestId.toStdString();
    body["mode"] = std::string(authoringModeWire(_mode));
    body["prompt"] = _prompt.toStdString();
    body["expectedSceneVersion"] = _expectedSceneVersion;
    body["expectedPlanRevision"] = _expectedPlanRevision;
    // The key is left out entirely when there is no scope, not sent as null.
    if (_scope) {
        body["scope"] = _scope->toJson();
    }
    return body;
}

AuthoringApplyRequest::AuthoringApplyRequest(QString previewToken, bool acceptVisualWarnings,
                                             std::int64_t expectedSceneVersion, std::int64_t expectedPlanRevision)
    : _previewToken(std::move(previewToken))
    , _acceptVisualWarnings(acceptVisualWarnings)
    , _expectedSceneVersion(version(expectedSceneVersion))
    , _expectedPlanRevision(version(expectedPlanRevision))
{
    // The bounds are the same as in the token pattern of the detail decoder, both ends included.
    requireDurableAuthoringData(_previewToken.size() >= 32 && _previewToken.size() <= 128);
}

Json AuthoringApplyRequest::toJson() const
{
    Json body = Json::object();
    body["previewToken"] = _previewToken.toStdString();
    body["expectedSceneVersion"] = _expectedSceneVersion;
    body["expectedPlanRevision"] = _expectedPlanRevision;
    // Sent only when true; otherwise the body has no such key.
    if (_acceptVisualWarnings) {
        body["acceptVisualWarnings"] = true;
    }
    return body;
}
