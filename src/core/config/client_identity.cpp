/*
 * Writes the same five identity values in two forms, byte-pair headers for HTTP and a JSON object
 * for sockets; both take the platform's text from wireName, so they name it alike.
 */
#include "core/config/client_identity.h"

#include "shared/text/utf16.h"

#include "shared/json/json.h"

QList<ClientIdentity::Header> ClientIdentity::httpHeaders() const
{
    return {
        {QByteArrayLiteral("X-Vantrel-Client-Platform"), wireName(platform).toUtf8()},
        {QByteArrayLiteral("X-Vantrel-Client-Version"), version.toUtf8()},
        {QByteArrayLiteral("X-Vantrel-Client-Build"), QByteArray::number(buildNumber)},
        {QByteArrayLiteral("X-Vantrel-Client-Commit"), sourceCommit.toUtf8()},
        {QByteArrayLiteral("X-Vantrel-Scene-Contract"), QByteArray::number(sceneContractVersion)},
    };
}

nlohmann::ordered_json ClientIdentity::socketMetadata() const
{
    // ordered_json keeps insertion order, so the assignments below fix the key order.
    nlohmann::ordered_json metadata = nlohmann::ordered_json::object();
    metadata["platform"] = utf16::toUtf8(wireName(platform));
    metadata["version"] = utf16::toUtf8(version);
    // Stays a JSON integer, whereas the header carries decimal text: 12 here, "12" there.
    metadata["buildNumber"] = buildNumber;
    metadata["sourceCommit"] = utf16::toUtf8(sourceCommit);
    metadata["sceneContractVersion"] = sceneContractVersion;
    return metadata;
}
