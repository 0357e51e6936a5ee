#pragma once

#include "core/network/api_failure.h"
#include "shared/errors/format_error.h"
#include "shared/json/json_fwd.h"

#include <QString>
#include <QUrl>

#include <functional>

// A decoder for VantrelApiClient's data calls: reads the payload with `Dto::fromJson` and turns a
// FormatError into the invalid-response failure `code`, whose message is the decoder's English
// text naming the field (the client shows the code's own message, never this one).
template <typename Dto>
std::function<Dto(const Json &)> apiDataDecoder(QString code = QStringLiteral("INVALID_API_DATA"))
{
    return [code = std::move(code)](const Json &data) {
        try {
            return Dto::fromJson(data);
        } catch (const FormatError &error) {
            throw ApiFailure(ApiFailureKind::invalidResponse, code, QString::fromUtf8(error.what()));
        }
    };
}

// The same around any reader of the payload.
template <typename T>
std::function<T(const Json &)> apiDataDecoder(std::function<T(const Json &)> read,
                                              QString code = QStringLiteral("INVALID_API_DATA"))
{
    return [read = std::move(read), code = std::move(code)](const Json &data) {
        try {
            return read(data);
        } catch (const FormatError &error) {
            throw ApiFailure(ApiFailureKind::invalidResponse, code, QString::fromUtf8(error.what()));
        }
    };
}

// An id from the service or the user as one percent-encoded path segment.
inline QString apiPathSegment(const QString &id)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}
