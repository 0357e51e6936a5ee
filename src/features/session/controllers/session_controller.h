#pragma once

#include "core/config/app_config.h"
#include "features/session/domain/entities/session_state.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class SessionRepository;

// The application-wide answer to who is signed in. Resolves the state from the stored token and
// GET /users/me; other parts set it directly after they learnt something authoritative. Every
// operation takes a resolution number and applies its result only while that number is current,
// so the last one to start wins. No operation throws.
class SessionController final : public QObject {
    Q_OBJECT

public:
    SessionController(std::shared_ptr<SessionRepository> repository, std::optional<AppConfig> config);
    ~SessionController() override;

    [[nodiscard]] const SessionState &state() const { return _state; }

    [[nodiscard]] QCoro::Task<SessionResolutionResult> resolve();
    [[nodiscard]] QCoro::Task<SessionResolutionResult> resolveProfile();
    // Keeps the present state on screen; only a ban, unauthenticated or forbidden replaces it.
    [[nodiscard]] QCoro::Task<SessionResolutionResult> refreshProfileInBackground();

    void applyCurrentUser(CurrentUser user);
    void markNoSession();
    void setFailure(ApiFailure failure);
    // The API client's auth-invalidation hook: unauthenticated whatever the failure's kind.
    void invalidateAuthentication(ApiFailure failure);

    void dispose();

signals:
    void changed();

private:
    quint64 beginResolution() { return ++_resolution; }
    void invalidateResolutions() { ++_resolution; }
    void setStateIfCurrent(quint64 number, SessionState state);
    void setState(SessionState state);
    [[nodiscard]] QCoro::Task<SessionResolutionResult> loadCurrentUser(quint64 number);

    std::shared_ptr<SessionRepository> _repository;
    std::optional<AppConfig> _config;
    SessionState _state;
    quint64 _resolution = 0;
    bool _disposed = false;
};
