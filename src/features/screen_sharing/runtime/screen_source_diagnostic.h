#pragma once

#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>

// The step of a share whose failure a source diagnostic reports.
enum class ScreenSourceStage {
    edgeOpen, freshPeerCleanup, keyEnvelope, makeOffer, nativeRenew, offerSend, outputRetire, peerOpen, queuedEvent,
    recovery, recoveryDeadline, remoteSignal, renewAcceptance, renewSignaling, routeApply, routeRevoke
};

// "ScreenSourceStage.<name>".
[[nodiscard]] QString screenSourceStageText(ScreenSourceStage stage);

// A classified failure of one step: the class of the error and, when it carries one of the codes
// diagnostics may keep, that code ("OTHER" for any other code).
struct ScreenSourceDiagnostic {
    ScreenSourceStage stage = ScreenSourceStage::queuedEvent;
    QString errorClass;
    QString failureCode;
    std::optional<std::int64_t> currentRouteEpoch;
    std::optional<std::int64_t> currentKeyEpoch;
    std::optional<bool> bound;
};

using ScreenSourceDiagnosticCallback = std::function<void(const ScreenSourceDiagnostic &)>;

struct ScreenSourceErrorContext {
    std::optional<std::int64_t> currentRouteEpoch;
    std::optional<std::int64_t> currentKeyEpoch;
    std::optional<bool> bound;
};

// Hands the classified error to the callback; never throws.
void reportScreenSourceError(const ScreenSourceDiagnosticCallback &callback, ScreenSourceStage stage,
                             const std::exception_ptr &error, ScreenSourceErrorContext context = {});
