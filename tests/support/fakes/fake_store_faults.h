#pragma once

// Shared machinery of the in-memory store fakes (fake_secure_key_value_store.h,
// fake_preferences_store.h): per-operation, per-key failure injection, the operation log and
// optional virtual-time delays. Header-only; needs nothing but Qt Core and QCoro.

#include "base/async/scheduler.h"

#include <qcoro/qcorotask.h>

#include <QString>

#include <coroutine>
#include <map>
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
    async::ScopedTimer timer; // held by the awaiting frame
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { timer = scheduler.after(delay, [handle] { handle.resume(); }); }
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

// The part both fakes share: the value map, failure injection, the call log and delays. A port
// call runs begin() (log it, choose its failure), co_await wait() (its delay), then finish()
// (throw the chosen failure) before it touches the map.
template <typename Value>
class FakeStore {
public:
    // Direct access to the stored values (not logged, never fails).
    void seed(const QString &key, Value value) { _values[key] = std::move(value); }
    void erase(const QString &key) { _values.erase(key); }
    [[nodiscard]] std::optional<Value> peek(const QString &key) const
    {
        const auto it = _values.find(key);
        return it == _values.end() ? std::nullopt : std::optional<Value>(it->second);
    }
    [[nodiscard]] bool contains(const QString &key) const { return _values.contains(key); }
    [[nodiscard]] const std::map<QString, Value> &values() const { return _values; }

    // Failure injection.
    void failNextRead(const QString &key = {}, int times = 1) { _failures.failNext(StoreOp::Read, key, times); }
    void failNextWrite(const QString &key = {}, int times = 1) { _failures.failNext(StoreOp::Write, key, times); }
    void failNextRemove(const QString &key = {}, int times = 1) { _failures.failNext(StoreOp::Remove, key, times); }
    void failAlways(StoreOp op, const QString &key = {}) { _failures.failAlways(op, key); }
    void clearFailures() { _failures.clear(); }

    // Delays (only with a scheduler).
    void setDelays(StoreDelays delays) { _delays = delays; }

    // The operation log.
    [[nodiscard]] const std::vector<StoreCall> &calls() const { return _calls; }
    [[nodiscard]] int count(StoreOp op, const QString &key = {}) const
    {
        int n = 0;
        for (const auto &call : _calls) {
            n += call.op == op && (key.isEmpty() || call.key == key) ? 1 : 0;
        }
        return n;
    }
    void clearCalls() { _calls.clear(); }
    [[nodiscard]] int pending() const { return _pending; }

protected:
    FakeStore() = default;
    FakeStore(async::Scheduler &scheduler, StoreDelays delays) : _scheduler(&scheduler), _delays(delays) {}

    bool begin(StoreOp op, const QString &key, std::optional<QString> text)
    {
        const bool fail = _failures.shouldFail(op, key);
        _calls.push_back({op, key, std::move(text), fail});
        ++_pending;
        return fail;
    }
    QCoro::Task<void> wait(StoreOp op)
    {
        if (_scheduler && _delays.of(op).count() > 0) {
            co_await DelayAwaitable{*_scheduler, _delays.of(op), {}};
        }
    }
    void finish(bool fail)
    {
        --_pending;
        if (fail) {
            throw FakeStoreError();
        }
    }

    std::map<QString, Value> _values;

private:
    async::Scheduler *_scheduler = nullptr;
    StoreDelays _delays;
    FailurePlan _failures;
    std::vector<StoreCall> _calls;
    int _pending = 0;
};

} // namespace fakes
