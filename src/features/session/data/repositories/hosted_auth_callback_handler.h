#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

enum class HostedAuthCallbackOutcome {
    none,
};

enum class HostedAuthCallbackKind {
    none,
};

struct HostedAuthCallbackResult {
    HostedAuthCallbackOutcome outcome = HostedAuthCallbackOutcome::none;
    HostedAuthCallbackKind kind = HostedAuthCallbackKind::none;
};

// Redirect callbacks of the hosted service (confirmation and recovery links).
class HostedAuthCallbackHandler {
public:
    virtual ~HostedAuthCallbackHandler() = default;
    [[nodiscard]] virtual QCoro::Task<HostedAuthCallbackResult> consume() = 0;
    [[nodiscard]] virtual QCoro::Task<bool> discard() = 0;
};

// The desktop client receives no redirect callbacks: nothing to consume or discard.
class NoopHostedAuthCallbackHandler final : public HostedAuthCallbackHandler {
public:
    QCoro::Task<HostedAuthCallbackResult> consume() override { co_return HostedAuthCallbackResult{}; }
    QCoro::Task<bool> discard() override { co_return false; }
};
