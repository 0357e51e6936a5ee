#pragma once

#include "features/session/domain/services/pending_auth_destination_persistence.h"

// A slot held in memory: a pending destination never outlives the process.
class InMemoryPendingAuthDestinationPersistence final : public PendingAuthDestinationPersistence {
public:
    [[nodiscard]] std::optional<QString> read() override { return _value; }
    void write(const QString &value) override { _value = value; }
    void clear() override { _value.reset(); }

private:
    std::optional<QString> _value;
};
