#pragma once

#include "core/network/scene_mutation_failure_type.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>
#include <stdexcept>

struct HttpFailure;

// The class of a failure, used for flow decisions. Declaration order is part of the contract.
enum class ApiFailureKind {
    offline,
    unauthenticated,
    forbidden,
    notFound,
    validation,
    rateLimited,
    server,
    invalidResponse,
    unknown,
};

// "ApiFailureKind." followed by the value's name.
[[nodiscard]] QString toString(ApiFailureKind kind);

// The one failure the API client throws and every repository, controller and view catches. The
// message is always safe to show: it is chosen from the code (or the kind), never the server's
// own text. what() gives the text form, for logs.
class ApiFailure final : public std::runtime_error {
public:
    struct Details {
        std::optional<QString> requestId;
        std::optional<int> status;
        std::optional<std::chrono::seconds> retryAfter; // 1 to 3600 s where this class sets it
    };

    // The code is upper-snake and never empty (StateError otherwise).
    ApiFailure(ApiFailureKind kind, QString code, QString message, Details details = {});

    // The failure of a failed HTTP exchange; never throws. `now` is the wall clock in which a
    // Retry-After date is measured.
    [[nodiscard]] static ApiFailure fromHttp(const HttpFailure &failure, const QDateTime &now);

    // The safe message of a code alone, with the message of kind unknown as the fallback.
    [[nodiscard]] static QString safeCodeMessage(const QString &code);

    [[nodiscard]] ApiFailureKind kind() const { return _kind; }
    [[nodiscard]] const QString &code() const { return _code; }
    [[nodiscard]] const QString &message() const { return _message; }
    [[nodiscard]] const std::optional<QString> &requestId() const { return _details.requestId; }
    [[nodiscard]] std::optional<int> status() const { return _details.status; }
    [[nodiscard]] std::optional<std::chrono::seconds> retryAfter() const { return _details.retryAfter; }
    [[nodiscard]] const Details &details() const { return _details; }

    // A copy with another user-facing message; kind, code and details are kept.
    [[nodiscard]] ApiFailure withMessage(QString message) const;

    // API_TIMEOUT or HTTP 408.
    [[nodiscard]] bool isTimeout() const;
    // Whether a failed background read is a passing notice the user may retry: offline,
    // rate-limited, server or a time-out, but never a required client upgrade.
    [[nodiscard]] bool isTransientReadFailure() const;
    [[nodiscard]] std::optional<SceneMutationFailureType> sceneMutationType() const;

    // "ApiFailure(CODE status=409 requestId=r1): message"; status "null" when absent.
    [[nodiscard]] QString toString() const;

private:
    ApiFailureKind _kind;
    QString _code;
    QString _message;
    Details _details;
};
