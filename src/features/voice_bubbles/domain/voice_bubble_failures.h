#pragma once

#include "core/network/api_failure.h"

// The failures voice bubbles raise themselves: kind, code and the message the user sees, without
// status or request id.
enum class VoiceBubbleFailure {
    durationInvalid,       // VOICE_BUBBLE_AUDIO_DURATION_INVALID
    publicationPending,    // VOICE_PUBLICATION_PENDING
    publicationNotDispatched,
    operationCancelled,    // the controller's operation was superseded
    accountChanged,        // AUTH_CONTEXT_CHANGED of a publication
    intentMissing,
    intentMismatch,
    receiptOfOtherUpload,  // a receipt for another asset or duration than the upload
    receiptInconsistent,   // a create answer whose receipt does not fit the request
    receiptOfOtherFile,    // a create answer for another asset or duration
    lookupInconsistent,    // a receipt lookup that is no replay
    bubbleNotFound,
    audioUnavailable,
    playbackFailed,
    recordingCancelled,    // VOICE_BUBBLE_OPERATION_CANCELLED of the recorder
    recorderBusy,
    encoderUnavailable,
    recorderNotStarted,
    recorderFileUnexpected,
    durationUnavailable,
    recordingEmpty,        // VOICE_BUBBLE_AUDIO_BYTES_MISSING of a recording
    pickedFileEmpty,       // VOICE_BUBBLE_AUDIO_BYTES_MISSING of a picked file
    pickedFileTooLarge,    // VOICE_BUBBLE_AUDIO_BYTES_MISSING with a message of its own
    metadataInvalid,
    typeUnsupported,
};

[[nodiscard]] ApiFailure voiceBubbleFailure(VoiceBubbleFailure failure);
