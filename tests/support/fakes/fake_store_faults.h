#pragma once

// Shared machinery of the in-memory store fakes (fake_secure_key_value_store.h,
// fake_preferences_store.h): per-operation, per-key failure injection, the operation log and
// optional virtual-time delays. Header-only; needs nothing but Qt Core and QCoro.

#include "core/async/scheduler.h"

#include <QString>

#include <coroutine>
#include <optional>
#include <stdexcept>
#include <vector>

namespace fakes {

// What an injected failure throws. Its text is fixed; tests match on the type.
class FakeStoreError : public std::runtime_error {
public:
    FakeStoreError() : std::runtime_error("Injected fake store failure.") {}
};

// The three kinds of operation of both store ports (read = get for preferences, write = set).
enum class StoreOp { Read, Write, Remove };

// One call, logged when it is made (before any delay), in call order.
struct StoreCall {
    StoreOp op;
    QString key;
    std::optional<QString> text; // the value written, as text (JSON dump for preferences)
    bool failed = false;         // whether an injected failure was chosen for this call
};

// Decides, per call, whether it fails. A rule with an empty key matches every key.
class FailurePlan {
public:
    void failNext(StoreOp op, const QString &key = {}, int times = 1) { _rules.push_back({op, key, times}); }
    void failAlways(StoreOp op, const QString &key = {}) { _rules.push_back({op, key, -1}); }
    void clear() { _rules.clear(); }

    // Consumes a matching one-shot rule (first added first) or answers an always rule.
    bool shouldFail(StoreOp op, const QString &key)
    {
        for (auto it = _rules.begin(); it != _rules.end(); ++it) {
            if (it->op != op || (!it->key.isEmpty() && it->key != key)) {
                continue;
            }
            if (it->remaining < 0) {
                return true;
            }
            if (--it->remaining == 0) {
                _rules.erase(it);
            }
            return true;
        }
        return false;
    }

private:
    struct Rule {
        StoreOp op;
        QString key;
        int remaining; // -1: always
    };
    std::vector<Rule> _rules;
};

// Resumes after `delay` on the scheduler's timer. Built on Scheduler::after alone, so this header
// links against nothing.
struct DelayAwaitable {
    async::Scheduler &scheduler;
    async::Millis delay;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { scheduler.after(delay, [handle] { handle.resume(); }); }
    void await_resume() const noexcept {}
};

// The delay of each kind of operation; zero (the default) completes the call without suspending.
struct StoreDelays {
    async::Millis read{0};
    async::Millis write{0};
    async::Millis remove{0};

    [[nodiscard]] async::Millis of(StoreOp op) const
    {
        switch (op) {
        case StoreOp::Read:
            return read;
        case StoreOp::Write:
            return write;
        case StoreOp::Remove:
            return remove;
        }
        return async::Millis(0);
    }
};

} // namespace fakes
