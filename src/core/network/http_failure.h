#pragma once

#include "shared/json/json.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>
#include <utility>

// What the HTTP layer reports about an exchange that failed, independent of the HTTP client
// that produced it. ApiFailure::fromHttp turns it into the failure the caller sees.
enum class HttpFailureCategory {
    connectionTimeout,
    sendTimeout,
    receiveTimeout,
    badCertificate,
    badResponse, // a response arrived whose status the request did not accept
    // A response that cannot be taken as one: conflicting lengths, or a body over the bound.
    invalidResponse,
    cancelled,
    connectionError,
    unknown,
};

struct HttpFailureResponse {
    int status = 0;
    // The body decoded as JSON when it parsed, else its text as a JSON string; null when empty.
    Json body;
    // Header names as received; several entries may share a name.
    QList<std::pair<QByteArray, QByteArray>> headers;

    // Every value of the header, names compared without regard to case, in received order.
    [[nodiscard]] QList<QByteArray> headerValues(QByteArrayView name) const
    {
        QList<QByteArray> values;
        for (const auto &[key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                values.append(value);
        }
        return values;
    }
};

struct HttpFailure {
    HttpFailureCategory category = HttpFailureCategory::unknown;
    std::optional<HttpFailureResponse> response; // when one arrived
};
