#pragma once

#include "core/screen_share_capture/capture_models.h"
#include "features/islands/domain/voice_room.h"
#include "features/screen_sharing/domain/screen_assistance_models.h"
#include "features/screen_sharing/domain/screen_share_models.h"
#include "features/screen_sharing/runtime/screen_relay_port.h"

#include <QList>
#include <QString>

#include <optional>

enum class ScreenSharePhase { idle, preparing, starting, connecting, publishing, watching, recovering, stopping, failed };
enum class ScreenShareAvailability { unknown, available, disabled, unsupported };
// How the island home shows the player; stored, nothing more.
enum class ScreenSharePresentation { inline_, floating, fullscreen };

// The user's screening situation on one island: who, which room under which entry attempt, and
// whether they take part in it. Its fence (user, member, island, room, entry attempt) names the
// situation an operation started under; an operation never applies its results under another.
struct ScreenShareContext {
    QString islandId;
    std::optional<QString> userId;
    std::optional<QString> memberId;
    std::optional<QString> entryAttemptId;
    std::optional<VoiceRoom> voiceRoom;
    bool participating = false;
    bool globallyMuted = false;
    bool activeMember = false;

    // The island alone: no user, member, entry attempt or room.
    [[nodiscard]] static ScreenShareContext blank(QString islandId);
    [[nodiscard]] bool sameFence(const ScreenShareContext &other) const;
    // Participating, with user, member and entry attempt, in an active screening room.
    [[nodiscard]] bool isEligible() const;

    friend bool operator==(const ScreenShareContext &, const ScreenShareContext &) = default;
};

// The one immutable state of an island's screen sharing.
struct ScreenShareState {
    ScreenShareContext context;
    ScreenSharePhase phase = ScreenSharePhase::idle;
    ScreenShareAvailability featureAvailability = ScreenShareAvailability::unknown;
    std::optional<ScreenShare> share;
    int viewerCount = 0;
    std::optional<ScreenCaptureCapabilities> captureCapabilities;
    QList<ScreenCaptureSource> sources;
    std::optional<QString> selectedSourceId;
    std::optional<ScreenAudioIsolation> audioIsolation;
    ScreenSharePresentation presentation = ScreenSharePresentation::inline_;
    double volume = 1.0;
    bool playerReady = false;
    bool isPublishing = false;
    bool isWatching = false;
    bool assistanceEnabled = false;
    bool videoPlaybackBlocked = false;
    bool audioPlaybackBlocked = false;
    bool sharedAudioAvailable = false;
    ScreenAssistanceState assistance;
    std::optional<QString> errorCode;
    std::optional<QString> message;

    [[nodiscard]] bool isEligible() const { return context.isEligible(); }
    [[nodiscard]] bool isBusy() const;
    // The phase and its failure: the code and its message (none clears both).
    [[nodiscard]] ScreenShareState withFailure(std::optional<QString> code) const;
};

// The Chinese message that the state carries with a failure code.
[[nodiscard]] QString screenShareFailureMessage(const QString &code);
