#pragma once

#include "base/async/shared_future.h"
#include "base/async/subscription.h"
#include "platform/webrtc/gst/gst_ptr.h"
#include "platform/webrtc/gst/gst_track.h"
#include "platform/webrtc/media_engine.h"

#include <memory>
#include <optional>

namespace webrtc::gst {

class GstWorker;
class UiPoster;

// A track's audio written into a file while it plays: the feed's samples enter an appsrc stamped
// by their sample count (so the file is as long as the audio, however the capture delivers), are
// converted to the file's rate and channels and encoded as WAV, or as AAC-LC in MP4 where an
// encoder exists. The pipeline runs on its own streaming threads; starting and ending it (which
// waits for the file to be finalised) run on the engine's worker. UI thread.
class GstAudioFileRecording final : public AudioFileRecording, public std::enable_shared_from_this<GstAudioFileRecording> {
public:
    // The AAC-LC encoder this machine has, or null.
    [[nodiscard]] static const char *aacEncoder();
    // Throws MediaError: notSupported without an encoder for the format, invalidArgument for a
    // track that is not a local audio track or options out of range, operation when the pipeline
    // cannot be built or the file not opened.
    [[nodiscard]] static std::shared_ptr<GstAudioFileRecording> create(const std::shared_ptr<GstTrack> &track, const QString &path,
                                                                       const AudioFileOptions &options,
                                                                       std::shared_ptr<GstWorker> worker,
                                                                       std::shared_ptr<UiPoster> poster);
    // Not finished: what was written stays as it is, and the pipeline stops.
    ~GstAudioFileRecording() override;

    QCoro::Task<void> waitForAudio() override;
    QCoro::Task<void> finish() override;
    void cancel() override;

private:
    class Intake;
    GstAudioFileRecording(std::shared_ptr<GstTrack> track, SharedElement pipeline, std::shared_ptr<GstWorker> worker);
    void end();
    void failFlow(const char *message);

    const std::weak_ptr<GstTrack> _track;
    const SharedElement _pipeline;
    const std::shared_ptr<GstWorker> _worker;
    std::shared_ptr<Intake> _intake; // the feed's sink: what the capture thread touches
    std::optional<async::SharedPromise<void>> _flowing;
    async::Subscription _trackEnded;
    bool _flowed = false;
    bool _ended = false; // finished or cancelled
};

} // namespace webrtc::gst
