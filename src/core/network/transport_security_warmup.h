#pragma once

// TransportSecurityWarmup: loads the TLS backend and makes Qt's default TLS configuration on a
// worker, from the first moment of the start. Every web socket takes the default configuration
// when it is made, and the first to do so would load the backend's plugin and set up its library
// on the UI thread, just as the island's realtime connection opens beneath its first frame. Qt
// guards that set-up with its own locks, so a socket made while the worker is still at it waits
// for the same work rather than doing it twice.
//
//   TransportSecurityWarmup warmup; // held as long as the start may use it

#include <memory>

namespace async {
template <typename T>
class PoolValue;
}

class TransportSecurityWarmup final {
public:
    TransportSecurityWarmup();
    ~TransportSecurityWarmup();
    TransportSecurityWarmup(const TransportSecurityWarmup &) = delete;
    TransportSecurityWarmup &operator=(const TransportSecurityWarmup &) = delete;

private:
    std::shared_ptr<async::PoolValue<bool>> _value;
};
