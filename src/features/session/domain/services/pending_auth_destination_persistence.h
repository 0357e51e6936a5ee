#pragma once

#include <QString>

#include <optional>

// The one text slot in which the pending destination is kept. Operations may throw.
class PendingAuthDestinationPersistence {
public:
    virtual ~PendingAuthDestinationPersistence() = default;

    [[nodiscard]] virtual std::optional<QString> read() = 0;
    virtual void write(const QString &value) = 0;
    virtual void clear() = 0;
};
