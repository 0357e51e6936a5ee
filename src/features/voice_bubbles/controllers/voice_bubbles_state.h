#pragma once

#include "core/network/api_failure.h"
#include "features/islands/domain/voice_bubble.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

// Declaration order is the order of the list's statuses; ready and empty are the active ones.
enum class VoiceBubblesStatus { loading, ready, empty, offline, unauthenticated, forbidden, notFound, validation, rateLimited, error };
enum class VoiceBubbleRecordingStatus { idle, recording, ready, uploading, creating, playing, error };
enum class VoiceBubbleAction { create, light, archive };

// One island's voice bubbles and the state of the user's own voice note, as one immutable value.
// Every derivation leaves a state that is neither ready nor empty unchanged.
struct VoiceBubblesState final {
    VoiceBubblesStatus status = VoiceBubblesStatus::loading;
    QList<VoiceBubble> bubbles; // in service order; empty unless ready
    std::optional<QString> nextCursor;
    std::optional<ApiFailure> failure;        // why a first load failed
    std::optional<ApiFailure> refreshFailure; // a failed refresh over a shown list
    std::optional<ApiFailure> actionFailure;  // the last failed user action
    std::optional<QString> mutatingBubbleId;
    std::optional<VoiceBubbleAction> action;
    VoiceBubbleRecordingStatus recordingStatus = VoiceBubbleRecordingStatus::idle;
    std::optional<std::int64_t> representedDurationMs;
    std::optional<QString> preparedMediaAssetId;
    std::optional<QString> selectedAudioFileName;
    std::optional<qint64> selectedAudioSizeBytes;
    std::optional<int> uploadProgressPercent; // 0..100
    std::optional<QString> playingBubbleId;
    bool isRefreshing = false;

    // The arguments of a derivation: a field given here replaces the current one; the flags clear.
    struct Changes {
        std::optional<VoiceBubbleAction> action;
        std::optional<ApiFailure> actionFailure;
        std::optional<QString> mutatingBubbleId;
        std::optional<QString> playingBubbleId;
        std::optional<QString> preparedMediaAssetId;
        std::optional<VoiceBubbleRecordingStatus> recordingStatus;
        std::optional<ApiFailure> refreshFailure;
        std::optional<std::int64_t> representedDurationMs;
        std::optional<QString> selectedAudioFileName;
        std::optional<qint64> selectedAudioSizeBytes;
        std::optional<int> uploadProgressPercent;
        std::optional<bool> isRefreshing;
        bool clearPlayingBubble = false;
        bool clearPreparedMediaAsset = false;
        bool clearRefreshFailure = false;
        bool clearRepresentedDuration = false;
        bool clearSelectedAudio = false;
        bool clearUploadProgress = false;
    };

    [[nodiscard]] bool isActive() const
    {
        return status == VoiceBubblesStatus::ready || status == VoiceBubblesStatus::empty;
    }
    // The user's voice note is being uploaded or published, as the state shows it.
    [[nodiscard]] bool showsWriteInProgress() const
    {
        return action == VoiceBubbleAction::create || recordingStatus == VoiceBubbleRecordingStatus::uploading
               || recordingStatus == VoiceBubbleRecordingStatus::creating;
    }

    // Action, action failure and mutating bubble are cleared unless given; a copy of an empty
    // state has no cursor and no mutating bubble.
    [[nodiscard]] VoiceBubblesState copyActive(const Changes &changes) const;
    [[nodiscard]] VoiceBubblesState asRefreshing() const;
    [[nodiscard]] VoiceBubblesState withRefreshFailure(const ApiFailure &failure) const;
    // Uploading and creating become error.
    [[nodiscard]] VoiceBubblesState withActionFailure(const ApiFailure &failure) const;
    // The recording status and the recording fields of `changes` (never action or mutating bubble).
    [[nodiscard]] VoiceBubblesState withRecording(VoiceBubbleRecordingStatus recordingStatus, Changes changes) const;
    [[nodiscard]] VoiceBubblesState withRecording(VoiceBubbleRecordingStatus recordingStatus) const;
    // That recording status and the create action.
    [[nodiscard]] VoiceBubblesState asCreating(VoiceBubbleRecordingStatus recordingStatus) const;

    // The state a list gives: the recording fields of `previous` (idle without one), ready or
    // empty, no failures, no action.
    [[nodiscard]] static VoiceBubblesState fromList(QList<VoiceBubble> bubbles, std::optional<QString> nextCursor,
                                                    const VoiceBubblesState *previous);
    // A failed first load: no bubbles, the failure, recording idle, the status of its kind.
    [[nodiscard]] static VoiceBubblesState forFailure(const ApiFailure &failure);
};
