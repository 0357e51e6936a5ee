#pragma once

// The conference room's private pieces shared by its source units (the signal session, the
// participants, the microphone). Not for other libraries.

#include "base/async/serial_queue.h"
#include "base/async/shared_future.h"
#include "core/livekit/live_kit_conference_room.h"
#include "core/livekit/live_kit_signal_client.h"
#include "platform/webrtc/peer_connection.h"

#include <QHash>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

// What one signal session holds: its connection, both peer connections and what is waited for.
struct LiveKitConferenceRoom::Session {
    explicit Session(std::shared_ptr<async::Scheduler> scheduler) : signal(std::move(scheduler)) {}
    LiveKitSignalClient signal;
    std::shared_ptr<webrtc::PeerConnection> publisher;
    std::shared_ptr<webrtc::PeerConnection> subscriber;
    std::vector<async::Subscription> subscriptions;
    QString participantSid;
    async::SharedPromise<void> joinedPromise;
    async::SharedPromise<void> resumedPromise;
    QHash<QString, async::SharedPromise<QString>> pendingTracks; // cid -> the track sid
    std::optional<async::SharedPromise<void>> pendingAnswer;
    // Whether each connection has the service's description; candidates that come before it
    // wait, in order, at most kMaxEarlyCandidates for each connection.
    bool publisherDescribed = false;
    bool subscriberDescribed = false;
    std::vector<webrtc::IceCandidate> earlyPublisherCandidates;
    std::vector<webrtc::IceCandidate> earlySubscriberCandidates;
    QHash<QString, QString> subscriberMids; // mid -> track sid
    async::SerialQueue subscriberQueue;
    int queuedOffers = 0; // subscriber offers waiting in subscriberQueue or being answered
    async::SerialQueue publisherQueue;
    // The pings the join response asked for, kept for the resumes of this session.
    async::Millis pingInterval{5000};
    async::Millis pingTimeout{15000};
    bool closed = false;
};

namespace livekit_room {

inline QString text(const std::string &value)
{
    return QString::fromStdString(value);
}

// An id, identity or room name the service sent, within the length this client keeps.
inline bool fits(const std::string &value)
{
    return !value.empty() && value.size() <= std::size_t(LiveKitConferenceRoom::kMaxNameLength);
}

} // namespace livekit_room
