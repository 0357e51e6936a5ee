#pragma once

#include <exception>

namespace async {

// A release that goes on through every step when one fails keeps the first failure and ends
// with it:
//
//   async::FirstFailure failure;
//   failure.keep((co_await async::attempt(peer->close())).error());
//   failure.keep((co_await async::attempt(lease->close())).error());
//   failure.rethrowIfAny();
class FirstFailure {
public:
    // A null error (a step that succeeded) keeps nothing.
    void keep(const std::exception_ptr &error)
    {
        if (error && !_first) {
            _first = error;
        }
    }

    void rethrowIfAny() const
    {
        if (_first) {
            std::rethrow_exception(_first);
        }
    }

private:
    std::exception_ptr _first;
};

} // namespace async
