#pragma once

#include "core/config/client_identity.h"
#include "core/config/vantrel_client_platform.h"
#include "shared/json/json.h"

#include <QString>

// What the service decided for this build. Wire values "allowed", "update_available" and
// "update_required", in this order.
enum class ClientReleaseDecision { allowed, updateAvailable, updateRequired };

// "reload" is only valid for the web platform, "open_download_page" for every other one.
enum class ClientUpdateActionType { reload, openDownloadPage };

struct ClientReleaseVersion {
    QString version;
    int buildNumber = 1;
    int sceneContractVersion = 1;

    friend bool operator==(const ClientReleaseVersion &, const ClientReleaseVersion &) = default;
};

struct ClientUpdateAction {
    ClientUpdateActionType type = ClientUpdateActionType::openDownloadPage;
    // Always the download page compiled into the client (clientDownloadPageUrl()).
    QString url;

    friend bool operator==(const ClientUpdateAction &, const ClientUpdateAction &) = default;
};

// The public page from which users download the client; a build setting.
[[nodiscard]] QString clientDownloadPageUrl();

// Whether this build may still be used, as the service answers it for the client's own platform.
// The client never compares its own version with minimum or target: the service decides.
struct ClientReleasePolicy {
    ClientReleaseDecision decision = ClientReleaseDecision::allowed;
    VantrelClientPlatform platform = VantrelClientPlatform::windows;
    ClientReleaseVersion minimum;
    ClientReleaseVersion target;
    ClientUpdateAction action;

    // The policy object inside the envelope's "data". Every shape fault, a policy for another
    // platform included, throws FormatError "Client release policy is invalid.".
    [[nodiscard]] static ClientReleasePolicy fromJson(const Json &value, const ClientIdentity &identity);

    // The policy the client builds itself when an API call demands an upgrade: required, with the
    // client's own release as minimum and target.
    [[nodiscard]] static ClientReleasePolicy requiredFallback(const ClientIdentity &identity);

    [[nodiscard]] ClientReleasePolicy withDecision(ClientReleaseDecision next) const
    {
        ClientReleasePolicy copy = *this;
        copy.decision = next;
        return copy;
    }

    friend bool operator==(const ClientReleasePolicy &, const ClientReleasePolicy &) = default;
};
