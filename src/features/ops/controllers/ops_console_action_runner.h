#pragma once

// Runs the operator's writes of the console: marks an action as running, forgets the previous
// action's outcome, and records the failure of the new one. An action does not refuse another
// that runs; the panels hold their controls back while one runs.

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class ApiFailure;
class OpsConsoleStore;

class OpsConsoleActionRunner final {
public:
    explicit OpsConsoleActionRunner(std::shared_ptr<OpsConsoleStore> store);

    // The action sends its write and, on success, merges the result and sets the message itself.
    // An ApiFailure becomes the action failure; any other error clears the running flag and
    // passes on.
    QCoro::Task<void> run(std::function<QCoro::Task<void>()> action);
    // A failure found before any request: recorded, nothing sent, the running flag untouched.
    void validationFailure(const ApiFailure &failure);

private:
    std::shared_ptr<OpsConsoleStore> _store;
};
