#pragma once

#include <QObject>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

// The departure dialog's answer.
enum class AuthoringDepartureChoice { stay, keepAndLeave, discardInput };

struct AuthoringWorkspaceIdentity {
    std::optional<QString> actorUserId;
    std::optional<QString> islandId;

    friend bool operator==(const AuthoringWorkspaceIdentity &, const AuthoringWorkspaceIdentity &) = default;
};

// What the departure gate reads of the assisted-authoring workspace and its continuity
// controller, and the few commands it gives them. The authoring feature implements it.
class AuthoringDepartureWorkspace : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    [[nodiscard]] virtual AuthoringWorkspaceIdentity identity() const = 0;
    [[nodiscard]] virtual quint64 epoch() const = 0;
    [[nodiscard]] virtual bool isOpen() const = 0;
    [[nodiscard]] virtual bool hasUnsavedInput() const = 0;
    // Unsaved input that the device cannot keep once the panel is closed (it cannot be stored, or
    // storing it failed): leaving asks for it even then.
    [[nodiscard]] virtual bool hasInputAtRisk() const = 0;
    // The apply state is sending or unknown.
    [[nodiscard]] virtual bool applyOutcomePending() const = 0;
    // The create state is sending, unknown, canceling or cancel-unknown, or a visible summary is
    // queued or running.
    [[nodiscard]] virtual bool isGenerating() const = 0;
    // A visible summary can still be previewed at the service-aligned present time.
    [[nodiscard]] virtual bool hasPreviewableResult() const = 0;

    // Closes the workspace, raises the epoch, drops the input when asked (or when nothing is
    // unsaved) and notifies; on a closed workspace it only drops unsaved input when asked.
    virtual void close(bool discardInput) = 0;
    // Clears the identity.
    virtual void invalidate() = 0;
    // True when the stored input draft matches the input after pending writes.
    [[nodiscard]] virtual QCoro::Task<bool> checkpointInputDraft() = 0;

signals:
    void changed();
};
