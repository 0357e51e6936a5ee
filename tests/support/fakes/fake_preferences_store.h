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

class FakePreferencesStore final : public PreferencesStore, public fakes::FakeStore<nlohmann::ordered_json> {
public:
    using Json = nlohmann::ordered_json;

    FakePreferencesStore() = default;
    explicit FakePreferencesStore(async::Scheduler &scheduler, fakes::StoreDelays delays = {}) : FakeStore(scheduler, delays) {}

    QCoro::Task<std::optional<nlohmann::ordered_json>> get(QString key) override
    {
        const bool fail = begin(fakes::StoreOp::Read, key, std::nullopt);
        co_await wait(fakes::StoreOp::Read);
        finish(fail);
        co_return peek(key);
    }

    QCoro::Task<void> set(QString key, nlohmann::ordered_json value) override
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
};
