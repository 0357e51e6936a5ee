/*
 * Turns the release service's JSON answer into a typed policy, or builds a stand-alone one from
 * the client's own identity. Parsing is all or nothing: small helpers fetch one field, check its
 * type and range and throw at the first fault, so a half-filled policy never leaves this code.
 * Fields are then checked against one another, the client's platform and the compiled download
 * page.
 */
#include "features/client_update/domain/client_release_policy.h"

#include "shared/errors/format_error.h"
#include "shared/text/whole_text_pattern.h"


#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#ifndef VANTREL_CLIENT_DOWNLOAD_PAGE_URL
#error "VANTREL_CLIENT_DOWNLOAD_PAGE_URL must be defined by the build"
#endif

QString clientDownloadPageUrl()
{
    return QStringLiteral(VANTREL_CLIENT_DOWNLOAD_PAGE_URL);
}

namespace {

// Being noreturn lets the helpers use a pointer right after its null check and leaves no path with
// an unset value.
[[noreturn]] void invalid()
{
    throw FormatError("Client release policy is invalid.");
}

// Gives null for an absent key; otherwise the pointer refers into the given object and holds only
// as long as that object does.
const Json *member(const Json &object, std::string_view key)
{
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const Json &requireObject(const Json &object, std::string_view key)
{
    const Json *value = member(object, key);
    if (!value || !value->is_object()) {
        invalid();
    }
    return *value;
}

// Strings are taken as they are; an empty string counts as missing.
QString requireString(const Json &object, std::string_view key)
{
    const Json *value = member(object, key);
    if (!value || !value->is_string()) {
        invalid();
    }
    const auto &text = value->get_ref<const std::string &>();
    if (text.empty()) {
        invalid();
    }
    return QString::fromStdString(text);
}

// A JSON integer in 1..2,147,483,647; reals, strings and booleans are refused.
int requirePositiveInt32(const Json &object, std::string_view key)
{
    const Json *value = member(object, key);
    if (!value || !value->is_number_integer()) {
        invalid();
    }
    constexpr std::int64_t maximum = std::numeric_limits<std::int32_t>::max();
    // Unsigned values are compared as unsigned, so a huge number is not first squeezed into a
    // signed type. 2147483647 passes; 0 and 2147483648 are refused.
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        if (number < 1 || number > static_cast<std::uint64_t>(maximum)) {
            invalid();
        }
        return static_cast<int>(number);
    }
    const auto number = value->get<std::int64_t>();
    if (number < 1 || number > maximum) {
        invalid();
    }
    return static_cast<int>(number);
}

QString requireVersion(const Json &object)
{
    // Three dotted numbers with an optional suffix: "1.4.0" and "1.4.0-beta.2" match, "1.4" does
    // not.
    static const WholeTextPattern pattern(uR"([0-9]+\.[0-9]+\.[0-9]+(?:-[0-9A-Za-z.-]+)?)");
    QString version = requireString(object, "version");
    if (!pattern.matches(version)) {
        invalid();
    }
    return version;
}

} // namespace

ClientReleasePolicy ClientReleasePolicy::fromJson(const Json &value, const ClientIdentity &identity)
{
    if (!value.is_object()) {
        invalid();
    }
    // An unknown platform name and a known one that is not this client's are refused alike.
    const std::optional<VantrelClientPlatform> platform = tryParseVantrelClientPlatform(requireString(value, "platform"));
    if (!platform || *platform != identity.platform) {
        invalid();
    }
    const Json &minimumJson = requireObject(value, "minimum");
    const Json &targetJson = requireObject(value, "target");

    ClientReleaseVersion minimum;
    minimum.version = requireVersion(minimumJson);
    minimum.buildNumber = requirePositiveInt32(minimumJson, "buildNumber");
    minimum.sceneContractVersion = requirePositiveInt32(minimumJson, "sceneContractVersion");

    ClientReleaseVersion target;
    target.version = requireVersion(targetJson);
    target.buildNumber = requirePositiveInt32(targetJson, "buildNumber");
    // The target has no scene contract version of its own in the JSON that is read here; it takes
    // over the minimum's.
    target.sceneContractVersion = minimum.sceneContractVersion;
    // Equal builds are fine: minimum 120 with target 120 passes, with target 119 it is refused.
    if (target.buildNumber < minimum.buildNumber) {
        invalid();
    }

    const Json &actionJson = requireObject(value, "action");
    const QString type = requireString(actionJson, "type");
    ClientUpdateAction action;
    if (type == QLatin1String("reload")) {
        action.type = ClientUpdateActionType::reload;
    } else if (type == QLatin1String("open_download_page")) {
        action.type = ClientUpdateActionType::openDownloadPage;
    } else {
        invalid();
    }
    // Both sides must agree. "reload" on Windows gives true != false and "open_download_page" on
    // web gives false != true, so both are refused.
    if ((action.type == ClientUpdateActionType::reload) != (*platform == VantrelClientPlatform::web)) {
        invalid();
    }
    // The URL in the answer can only confirm the compiled page, never redirect the client; a
    // differing one rejects the whole policy.
    if (requireString(actionJson, "url") != clientDownloadPageUrl()) {
        invalid();
    }
    action.url = clientDownloadPageUrl();

    const QString decisionText = requireString(value, "decision");
    // Left unset on purpose of the chain below: each known text assigns it and anything else
    // throws.
    ClientReleaseDecision decision;
    if (decisionText == QLatin1String("allowed")) {
        decision = ClientReleaseDecision::allowed;
    } else if (decisionText == QLatin1String("update_available")) {
        decision = ClientReleaseDecision::updateAvailable;
    } else if (decisionText == QLatin1String("update_required")) {
        decision = ClientReleaseDecision::updateRequired;
    } else {
        invalid();
    }

    return ClientReleasePolicy{
        .decision = decision, .platform = *platform, .minimum = minimum, .target = target, .action = action};
}

ClientReleasePolicy ClientReleasePolicy::requiredFallback(const ClientIdentity &identity)
{
    // Uses the identity as it stands, without the checks of fromJson, so this path has no parse
    // fault to report.
    const ClientReleaseVersion own{.version = identity.version,
                                   .buildNumber = identity.buildNumber,
                                   .sceneContractVersion = identity.sceneContractVersion};
    const ClientUpdateActionType type = identity.platform == VantrelClientPlatform::web
                                            ? ClientUpdateActionType::reload
                                            : ClientUpdateActionType::openDownloadPage;
    return ClientReleasePolicy{.decision = ClientReleaseDecision::updateRequired,
                               .platform = identity.platform,
                               .minimum = own,
                               .target = own,
                               .action = ClientUpdateAction{.type = type, .url = clientDownloadPageUrl()}};
}
