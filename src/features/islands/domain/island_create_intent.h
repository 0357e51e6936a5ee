#pragma once

#include "features/islands/domain/islands_repository.h"

#include <QString>

#include <functional>
#include <optional>

class ApiFailure;

// One island the user asked to create. Its idempotency key is made once, and every explicit retry
// of this create sends the same key, so the service applies the create once even when an earlier
// attempt reached it and only the answer was lost. Nothing retries on its own.
class IslandCreateIntent final {
public:
    using KeySource = std::function<QString()>;

    // `keySource` defaults to a fresh UUID v4.
    IslandCreateIntent(QString name, std::optional<QString> description, const KeySource &keySource = {});

    [[nodiscard]] IslandCreateRequest request() const;
    [[nodiscard]] const QString &idempotencyKey() const { return _idempotencyKey; }
    [[nodiscard]] const QString &name() const { return _name; }

    // Whether the create may have been applied although it failed (a time-out, no connection, a
    // server failure or an unreadable answer): only then may a retry reuse this intent; after any
    // other failure the user's next attempt is a new create.
    [[nodiscard]] static bool outcomeUncertain(const ApiFailure &failure);

private:
    QString _name;
    std::optional<QString> _description;
    QString _idempotencyKey;
};
