#pragma once

#include <QString>

#include <optional>

class RealtimeService;

// Makes the realtime service follow the signed-in principal. Fed with every change of the session
// identity: a user id (active), or none with the session signed out or suspended (resolving,
// offline, failed).
class RealtimeSessionBinding final {
public:
    RealtimeSessionBinding(RealtimeService &service, std::optional<QString> userId);

    // Another user: the old user's channels are dropped first. Signed out: everything is dropped.
    // Suspended: the channels stay wanted until the user comes back.
    void handle(const std::optional<QString> &userId, bool signedOut);

    [[nodiscard]] const std::optional<QString> &userId() const { return _userId; }

private:
    RealtimeService &_service;
    std::optional<QString> _userId;
};
