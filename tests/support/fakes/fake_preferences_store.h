#pragma once

// FakePreferencesStore: an in-memory PreferencesStore for tests.
//
//   FakePreferencesStore prefs;                       // completes every call at once
//   FakePreferencesStore prefs(scheduler, {.read = 10ms, .write = 50ms});   // virtual-time delays
//
// - Values: seed(key, json) and peek(key) touch the map directly (not logged, never fail).
// - Failures: failNextRead / failNextWrite / failNextRemove (key, times) and failAlways(op, key);
//   an empty key matches every key. Read is get(), write is set(). A failing call throws
//   fakes::FakeStoreError and changes nothing. clearFailures() drops every rule.
// - Log: calls() lists every port call in call order ({op, key, text = value.dump() for set,
//   failed}); count(op, key) counts them; clearCalls() empties the log.
// - Delays: with a Scheduler, a call is logged and its failure chosen when it is made, then it
//   waits its delay and only then takes effect (a get answers the value of that moment). Calls
//   with equal delays complete in call order. pending() counts calls still waiting. Keep the fake
//   alive until the scheduler has run them.
//
// Header-only: include "support/fakes/fake_preferences_store.h"; nothing extra to link.

#include "platform/preferences_store.h"
#include "support/fakes/fake_store_faults.h"

#include <map>

class FakePreferencesStore final : public PreferencesStore {
public:
    using Json = nlohmann::ordered_json;

    FakePreferencesStore() = default;
    explicit FakePreferencesStore(async::Scheduler &scheduler, fakes::StoreDelays delays = {})
        : _scheduler(&scheduler), _delays(delays)
    {
    }

    QCoro::Task<std::optional<Json>> get(QString key) override
    {
        const bool fail = begin(fakes::StoreOp::Read, key, std::nullopt);
        co_await wait(fakes::StoreOp::Read);
        finish(fail);
        co_return peek(key);
    }

    QCoro::Task<void> set(QString key, Json value) override
    {
        const bool fail = begin(fakes::StoreOp::Write, key, QString::fromStdString(value.dump()));
        co_await wait(fakes::StoreOp::Write);
        finish(fail);
        _values[key] = std::move(value);
    }

    QCoro::Task<void> remove(QString key) override
    {
        const bool fail = begin(fakes::StoreOp::Remove, key, std::nullopt);
        co_await wait(fakes::StoreOp::Remove);
        finish(fail);
        _values.erase(key);
    }

    // Direct access to the stored values.
    void seed(const QString &key, Json value) { _values[key] = std::move(value); }
    void erase(const QString &key) { _values.erase(key); }
    [[nodiscard]] std::optional<Json> peek(const QString &key) const
    {
        const auto it = _values.find(key);
        return it == _values.end() ? std::nullopt : std::optional<Json>(it->second);
    }
    [[nodiscard]] bool contains(const QString &key) const { return _values.contains(key); }
    [[nodiscard]] const std::map<QString, Json> &values() const { return _values; }

    // Failure injection.
    void failNextRead(const QString &key = {}, int times = 1) { _failures.failNext(fakes::StoreOp::Read, key, times); }
    void failNextWrite(const QString &key = {}, int times = 1) { _failures.failNext(fakes::StoreOp::Write, key, times); }
    void failNextRemove(const QString &key = {}, int times = 1) { _failures.failNext(fakes::StoreOp::Remove, key, times); }
    void failAlways(fakes::StoreOp op, const QString &key = {}) { _failures.failAlways(op, key); }
    void clearFailures() { _failures.clear(); }

    // Delays (only with a scheduler).
    void setDelays(fakes::StoreDelays delays) { _delays = delays; }

    // The operation log.
    [[nodiscard]] const std::vector<fakes::StoreCall> &calls() const { return _calls; }
    [[nodiscard]] int count(fakes::StoreOp op, const QString &key = {}) const
    {
        int n = 0;
        for (const auto &call : _calls) {
            n += call.op == op && (key.isEmpty() || call.key == key) ? 1 : 0;
        }
        return n;
    }
    void clearCalls() { _calls.clear(); }
    [[nodiscard]] int pending() const { return _pending; }

private:
    bool begin(fakes::StoreOp op, const QString &key, std::optional<QString> text)
    {
        const bool fail = _failures.shouldFail(op, key);
        _calls.push_back({op, key, std::move(text), fail});
        ++_pending;
        return fail;
    }
    QCoro::Task<void> wait(fakes::StoreOp op)
    {
        if (_scheduler && _delays.of(op).count() > 0) {
            co_await fakes::DelayAwaitable{*_scheduler, _delays.of(op)};
        }
    }
    void finish(bool fail)
    {
        --_pending;
        if (fail) {
            throw fakes::FakeStoreError();
        }
    }

    async::Scheduler *_scheduler = nullptr;
    fakes::StoreDelays _delays;
    fakes::FailurePlan _failures;
    std::map<QString, Json> _values;
    std::vector<fakes::StoreCall> _calls;
    int _pending = 0;
};
