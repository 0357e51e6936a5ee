/*
 * Turns each identity change into a stop, resume or suspend call on the service, judged against
 * the user id kept from earlier changes.
 */
#include "core/realtime/realtime_session_binding.h"

#include "core/realtime/realtime_service.h"

RealtimeSessionBinding::RealtimeSessionBinding(RealtimeService &service, std::optional<QString> userId)
    : _service(service), _userId(std::move(userId))
{
}

void RealtimeSessionBinding::handle(const std::optional<QString> &userId, bool signedOut)
{
    if (userId) {
        if (_userId && *_userId != *userId) {
            _service.stop();
        }
        _userId = userId;
        _service.resumeForCurrentSession();
    } else if (signedOut) {
        _userId.reset();
        _service.stop();
    } else {
        // `_userId` stays, so the same user coming back resumes without a stop.
        _service._suspendForAuthTransition();
    }
}
