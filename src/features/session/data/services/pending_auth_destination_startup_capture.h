#pragma once

#include <QString>

#include <optional>

class PendingAuthDestinationStore;

// A destination taken from the location the client was launched with. The desktop client is
// not launched with a location, so nothing is captured and applyTo() only drops what it holds.
// One capture per container: pendingAuthDestinationStartupCaptureProvider.
class PendingAuthDestinationStartupCapture {
public:
    // Drops the captured destination; true when one was handed to the store (never here).
    bool applyTo(PendingAuthDestinationStore &store);

private:
    std::optional<QString> _captured;
};
