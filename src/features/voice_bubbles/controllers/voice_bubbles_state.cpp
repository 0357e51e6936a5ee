/*
 * Derives each new list state from an old one without changing the old one. The with... and as...
 * methods only choose their Changes; copyActive applies them and returns an unchanged copy if no
 * list is shown. fromList and forFailure instead build a state from scratch after a load, and
 * fromList carries over the recording part. What a derivation leaves out matters: some fields are
 * then cleared and others kept.
 */
#include "features/voice_bubbles/controllers/voice_bubbles_state.h"

VoiceBubblesState VoiceBubblesState::copyActive(const Changes &changes) const
{
    if (!isActive())
        return *this;
    const bool empty = status == VoiceBubblesStatus::empty;
    VoiceBubblesState next = *this;
    if (empty)
        next.nextCursor.reset();
    // These are cleared unless given anew, so each derivation ends the previous action and its
    // failure. The recording status and isRefreshing below keep their value when not given.
    next.failure.reset();
    next.action = changes.action;
    next.actionFailure = changes.actionFailure;
    next.mutatingBubbleId = empty ? std::nullopt : changes.mutatingBubbleId;
    if (changes.recordingStatus)
        next.recordingStatus = *changes.recordingStatus;
    if (changes.isRefreshing)
        next.isRefreshing = *changes.isRefreshing;
    // Clearing wins over a given value. With a duration of 4200 held: nothing given keeps 4200,
    // 5000 given makes it 5000, and the clear flag empties it even if 5000 is given too.
    const auto apply = [](auto &field, bool clear, const auto &given) {
        if (clear)
            field.reset();
        else if (given)
            field = given;
    };
    apply(next.representedDurationMs, changes.clearRepresentedDuration, changes.representedDurationMs);
    apply(next.preparedMediaAssetId, changes.clearPreparedMediaAsset, changes.preparedMediaAssetId);
    apply(next.selectedAudioFileName, changes.clearSelectedAudio, changes.selectedAudioFileName);
    apply(next.selectedAudioSizeBytes, changes.clearSelectedAudio, changes.selectedAudioSizeBytes);
    // The percentage belongs to the selected file, so it goes when the file goes;
    // clearUploadProgress drops it alone.
    apply(next.uploadProgressPercent, changes.clearSelectedAudio || changes.clearUploadProgress,
          changes.uploadProgressPercent);
    apply(next.playingBubbleId, changes.clearPlayingBubble, changes.playingBubbleId);
    apply(next.refreshFailure, changes.clearRefreshFailure, changes.refreshFailure);
    return next;
}

VoiceBubblesState VoiceBubblesState::asRefreshing() const
{
    // The current action is cleared because none is passed. The recording status stays, so
    // showsWriteInProgress still holds during uploading or creating.
    return copyActive({.isRefreshing = true, .clearRefreshFailure = true});
}

VoiceBubblesState VoiceBubblesState::withRefreshFailure(const ApiFailure &failure) const
{
    // isRefreshing has to be given as false, since copyActive would otherwise keep it true.
    return copyActive({.refreshFailure = failure, .isRefreshing = false});
}

VoiceBubblesState VoiceBubblesState::withActionFailure(const ApiFailure &failure) const
{
    // Only a write in progress turns into error: uploading at 40 percent becomes error with the 40
    // kept, while idle stays idle after a failed archive.
    const bool writing = recordingStatus == VoiceBubbleRecordingStatus::uploading
                         || recordingStatus == VoiceBubbleRecordingStatus::creating;
    return copyActive({.actionFailure = failure,
                       .recordingStatus = writing ? VoiceBubbleRecordingStatus::error : recordingStatus});
}

VoiceBubblesState VoiceBubblesState::withRecording(VoiceBubbleRecordingStatus recordingStatus) const
{
    return withRecording(recordingStatus, Changes{});
}

VoiceBubblesState VoiceBubblesState::withRecording(VoiceBubbleRecordingStatus recordingStatus, Changes changes) const
{
    // Works on its own copy of the changes. Resetting the action and the mutating bubble makes
    // copyActive clear them, whereas resetting the refresh fields makes it keep the current ones,
    // so a recording step does not disturb a running refresh. An action failure given by the
    // caller passes through.
    changes.action.reset();
    changes.mutatingBubbleId.reset();
    changes.refreshFailure.reset();
    changes.clearRefreshFailure = false;
    changes.isRefreshing.reset();
    changes.recordingStatus = recordingStatus;
    return copyActive(changes);
}

VoiceBubblesState VoiceBubblesState::asCreating(VoiceBubbleRecordingStatus recordingStatus) const
{
    // The create action alone makes showsWriteInProgress true, whatever recording status is
    // passed.
    return copyActive({.action = VoiceBubbleAction::create, .recordingStatus = recordingStatus});
}

VoiceBubblesState VoiceBubblesState::fromList(QList<VoiceBubble> bubbles, std::optional<QString> nextCursor,
                                              const VoiceBubblesState *previous)
{
    VoiceBubblesState state;
    // isRefreshing and the failures are left out on purpose of the result, so a new list ends a
    // refresh by itself. previous is only read here, so it may point to the state that the result
    // will replace.
    if (previous) {
        state.recordingStatus = previous->recordingStatus;
        state.representedDurationMs = previous->representedDurationMs;
        state.preparedMediaAssetId = previous->preparedMediaAssetId;
        state.selectedAudioFileName = previous->selectedAudioFileName;
        state.selectedAudioSizeBytes = previous->selectedAudioSizeBytes;
        state.uploadProgressPercent = previous->uploadProgressPercent;
        state.playingBubbleId = previous->playingBubbleId;
    }
    // A cursor given with an empty list is dropped, in line with copyActive, which keeps none for
    // an empty state.
    if (bubbles.isEmpty()) {
        state.status = VoiceBubblesStatus::empty;
    } else {
        state.status = VoiceBubblesStatus::ready;
        state.bubbles = std::move(bubbles);
        state.nextCursor = std::move(nextCursor);
    }
    return state;
}

VoiceBubblesState VoiceBubblesState::forFailure(const ApiFailure &failure)
{
    VoiceBubblesState state;
    state.failure = failure;
    // There is no default: a kind added to ApiFailureKind needs its own case, or the state would
    // stay at loading.
    switch (failure.kind()) {
    case ApiFailureKind::offline: state.status = VoiceBubblesStatus::offline; break;
    case ApiFailureKind::unauthenticated: state.status = VoiceBubblesStatus::unauthenticated; break;
    case ApiFailureKind::forbidden: state.status = VoiceBubblesStatus::forbidden; break;
    case ApiFailureKind::notFound: state.status = VoiceBubblesStatus::notFound; break;
    case ApiFailureKind::validation: state.status = VoiceBubblesStatus::validation; break;
    case ApiFailureKind::rateLimited: state.status = VoiceBubblesStatus::rateLimited; break;
    case ApiFailureKind::server:
    case ApiFailureKind::invalidResponse:
    case ApiFailureKind::unknown: state.status = VoiceBubblesStatus::error; break;
    }
    return state;
}
