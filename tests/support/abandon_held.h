#pragma once

// Fakes that hold their calls' answers for the test to give keep the waiting coroutines alive
// through the promises they hold, and the coroutines keep the fakes alive through the repository
// they call: a test that ends with a call unanswered would leave that cycle behind. Abandoning the
// held answers at teardown breaks their promises, so the waiters fail and finish, as they do when a
// closed transport aborts its requests.

#include <utility>

namespace vantrel::test {

// Empties a container of held answers (a deque, list, vector or map of promises or of records
// holding one), or has a fake with abandon() drop its own. A waiter resumed by a broken promise
// may hold a new call; that one goes too.
template <typename Held>
void abandonHeld(Held &held)
{
    if constexpr (requires { held.abandon(); }) {
        held.abandon();
    } else {
        while (!held.empty()) {
            auto dropped = std::move(held);
            held.clear();
        }
    }
}

template <typename... Held>
void abandonHeld(Held &...held)
    requires(sizeof...(Held) > 1)
{
    (abandonHeld(held), ...);
}

} // namespace vantrel::test
