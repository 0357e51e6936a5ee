#pragma once

#include "core/config/vantrel_client_platform.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <utility>

// Which build is talking: sent as HTTP headers with every API request and as the client
// metadata of every socket's auth payload.
struct ClientIdentity {
    VantrelClientPlatform platform = VantrelClientPlatform::windows;
    QString version;
    int buildNumber = 1;
    QString sourceCommit;
    int sceneContractVersion = 2;

    using Header = std::pair<QByteArray, QByteArray>;

    // The five "X-Vantrel-…" headers, in their fixed order.
    [[nodiscard]] QList<Header> httpHeaders() const;

    // {"platform", "version", "buildNumber", "sourceCommit", "sceneContractVersion"}, in this order.
    [[nodiscard]] nlohmann::ordered_json socketMetadata() const;

    friend bool operator==(const ClientIdentity &, const ClientIdentity &) = default;
};
