/*
 * Implements the media interfaces with in-memory objects that record what they are asked and give
 * preset answers. Tests set public fields such as `acceptKeys`, `videoTracks` or `loopbackState`
 * before the call they affect, then read counters, lists and kept pointers. FakeCryptoEngine gives
 * its one Journal to the provider and cryptors it makes, so calls on different objects are
 * recorded in a single order. FakeCapturer keeps a shared pointer to the tracks it makes, which
 * lets a test end or inspect a track that the session holds. None of the coroutines awaits
 * anything, so the passing of time comes from the code under test alone.
 */
#pragma once

// Stand-ins for the media layer's tracks, senders, key providers, cryptors and desktop capturer,
// for the paths the engine itself never takes (a refused key, a failing update) and for driving
// a capture's end in virtual time.

#include "base/async/listener_list.h"
#include "platform/webrtc/desktop_capturer.h"
#include "platform/webrtc/frame_cryptor.h"
#include "platform/webrtc/media_engine.h"
#include "platform/webrtc/media_error.h"
#include "platform/webrtc/rtp.h"

#include <QStringList>

#include <memory>
#include <vector>

namespace capture_test {

using namespace webrtc;

// A track with two ways to finish: `stop` is the holder's own act and is silent, while `end` plays
// the source going away and tells the listeners. Both leave `readyState` at ended.
class FakeTrack final : public MediaStreamTrack {
public:
    FakeTrack(QString id, MediaKind kind) : _id(std::move(id)), _kind(kind) {}

    [[nodiscard]] QString id() const override { return _id; }
    [[nodiscard]] MediaKind kind() const override { return _kind; }
    [[nodiscard]] QString label() const override { return _id; }
    [[nodiscard]] bool isRemote() const override { return false; }
    [[nodiscard]] bool enabled() const override { return _enabled; }
    void setEnabled(bool enabled) override { _enabled = enabled; }
    [[nodiscard]] TrackState readyState() const override { return _state; }
    // Does not notify, as with a browser's MediaStreamTrack, where stopping a track fires no ended
    // event. A session that stops its own track therefore does not hear of an end from it.
    void stop() override { _state = TrackState::ended; }
    [[nodiscard]] async::Subscription listenEnded(std::function<void()> listener) override { return _ended.add(std::move(listener)); }
    [[nodiscard]] double audioLevel() const override { return 0; }
    // The listener is dropped and never called; the empty subscription holds nothing.
    [[nodiscard]] async::Subscription listenAudioLevel(std::function<void(double)>) override { return {}; }
    bool setVolume(double) override { return false; }
    [[nodiscard]] async::Subscription listenFrames(std::function<void(const VideoFrame &)>) override { return {}; }
    [[nodiscard]] QSize frameSize() const override { return {}; }

    // The source went away by itself.
    void end()
    {
        // The state is set before the listeners run, so one that reads `readyState` sees ended.
        // There is no guard against a second call, which notifies again; tests use that to check
        // that a finished session no longer listens.
        _state = TrackState::ended;
        _ended.notify();
    }
    // Lets a test see that disposal has let go of the track: the count goes back to 0.
    [[nodiscard]] std::size_t endedListeners() const { return _ended.size(); }

private:
    QString _id;
    MediaKind _kind;
    bool _enabled = true;
    TrackState _state = TrackState::live;
    async::ListenerList<> _ended{"fake-track-ended"};
};

// A sender that may hold no track. A null one passed to the constructor or to `replaceTrack` is
// kept as it is, which is how tests see a sender taken off the air.
class FakeSender final : public RtpSender {
public:
    explicit FakeSender(std::shared_ptr<MediaStreamTrack> track) : _track(std::move(track)) {}

    [[nodiscard]] QString id() const override { return QStringLiteral("sender"); }
    [[nodiscard]] MediaKind kind() const override { return MediaKind::video; }
    [[nodiscard]] std::shared_ptr<MediaStreamTrack> track() const override { return _track; }
    QCoro::Task<void> replaceTrack(std::shared_ptr<MediaStreamTrack> track) override
    {
        // Counts calls that pass null as well as those that pass a track, so a paused sender shows
        // 1 here and a null `track()`.
        ++replacements;
        _track = std::move(track);
        co_return;
    }
    [[nodiscard]] RtpParameters parameters() const override { return {}; }
    QCoro::Task<void> setParameters(RtpParameters) override { co_return; }

    int replacements = 0;

private:
    std::shared_ptr<MediaStreamTrack> _track;
};

// Has no track and no state, which is enough to attach a cryptor to.
class FakeReceiver final : public RtpReceiver {
public:
    [[nodiscard]] QString id() const override { return QStringLiteral("receiver"); }
    [[nodiscard]] MediaKind kind() const override { return MediaKind::video; }
    [[nodiscard]] std::shared_ptr<MediaStreamTrack> track() const override { return nullptr; }
};

// What the fakes saw, in order ("setKey", "cryptor.dispose", "provider.dispose", ...).
struct Journal {
    QStringList calls;
    // Each key as the engine was handed it: the same buffer as the caller's copy, not a copy of it.
    std::vector<QByteArray> keys;
};

// Records the keys it is given and accepts or refuses them by `acceptKeys`, which can be changed
// between two calls.
class FakeKeyProvider final : public KeyProvider {
public:
    FakeKeyProvider(std::shared_ptr<Journal> journal, KeyProviderOptions options) : _journal(std::move(journal)), options(std::move(options)) {}

    bool setKey(const QString &, int index, const QByteArray &key) override
    {
        // Recorded before the answer, so a refused key is in the journal too and its buffer can be
        // checked for zeros.
        _journal->calls.append(QStringLiteral("setKey %1").arg(index));
        // Copies of a QByteArray share one buffer until a write detaches one of them. Zeros
        // written straight into the caller's buffer therefore show up here, while zeros written
        // after a detach would leave the key readable in this entry.
        _journal->keys.push_back(key);
        return acceptKeys;
    }
    bool setSharedKey(int, const QByteArray &) override { return false; }
    void dispose() override { _journal->calls.append(QStringLiteral("provider.dispose")); }

    bool acceptKeys = true;

private:
    std::shared_ptr<Journal> _journal;

public:
    KeyProviderOptions options;
};

// A cryptor whose states are sent by the test through `report`. Whether it can be enabled is fixed
// when it is built.
class FakeCryptor final : public FrameCryptor {
public:
    explicit FakeCryptor(std::shared_ptr<Journal> journal, bool acceptEnabling) : _journal(std::move(journal)), _accept(acceptEnabling) {}

    [[nodiscard]] QString participantId() const override { return QStringLiteral("publisher-device"); }
    bool setEnabled(bool enabled) override
    {
        // With `_accept` false the cryptor stays off and the call returns false, even for a
        // request to turn it off.
        _enabled = enabled && _accept;
        return _accept;
    }
    [[nodiscard]] bool enabled() const override { return _enabled; }
    bool setKeyIndex(int index) override { return index == 0; }
    [[nodiscard]] int keyIndex() const override { return 0; }
    [[nodiscard]] async::Subscription listenState(std::function<void(const QString &, FrameCryptorState)> listener) override
    {
        return _states.add(std::move(listener));
    }
    // Only journals the call and keeps the listeners, so a `listeners()` of 0 after disposal means
    // that the code under test dropped its subscription itself.
    void dispose() override { _journal->calls.append(QStringLiteral("cryptor.dispose")); }

    // Runs the listeners before it returns, so a test can check their effects on the next line.
    void report(FrameCryptorState state) { _states.notify(participantId(), state); }
    [[nodiscard]] std::size_t listeners() const { return _states.size(); }

private:
    std::shared_ptr<Journal> _journal;
    bool _accept;
    bool _enabled = false;
    async::ListenerList<const QString &, FrameCryptorState> _states{"fake-cryptor-state"};
};

// An engine of key providers and cryptors only.
class FakeCryptoEngine final : public MediaEngine {
public:
    [[nodiscard]] QString name() const override { return QStringLiteral("fake"); }
    std::shared_ptr<PeerConnection> createPeerConnection(const PeerConnectionConfiguration &) override
    {
        throw MediaError(MediaErrorKind::notSupported, "No connections here.");
    }
    [[nodiscard]] RtpCapabilities senderCapabilities(MediaKind) const override { return {}; }
    [[nodiscard]] RtpCapabilities receiverCapabilities(MediaKind) const override { return {}; }
    [[nodiscard]] DesktopCapturer &desktopCapturer() override { throw MediaError(MediaErrorKind::notSupported, "No capturer."); }
    QCoro::Task<std::shared_ptr<MediaStreamTrack>> createMicrophoneTrack(AudioCaptureOptions) override
    {
        throw MediaError(MediaErrorKind::notSupported, "No microphone.");
    }
    std::shared_ptr<KeyProvider> createKeyProvider(const KeyProviderOptions &options) override
    {
        // The provider shares the engine's journal, and a second call replaces the pointer kept
        // here.
        provider = std::make_shared<FakeKeyProvider>(journal, options);
        // The flag is copied when the provider is made. To refuse a later key, a test has to set
        // `provider->acceptKeys`; changing the engine's own field then has no effect on this
        // provider.
        provider->acceptKeys = acceptKeys;
        return provider;
    }
    std::shared_ptr<FrameCryptor> createFrameCryptor(const QString &, const std::shared_ptr<RtpSender> &, FrameCryptorAlgorithm,
                                                     const std::shared_ptr<KeyProvider> &) override
    {
        return newCryptor();
    }
    std::shared_ptr<FrameCryptor> createFrameCryptor(const QString &, const std::shared_ptr<RtpReceiver> &, FrameCryptorAlgorithm,
                                                     const std::shared_ptr<KeyProvider> &) override
    {
        return newCryptor();
    }
    QCoro::Task<void> shutdown() override { co_return; }

    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    // Null until a provider is asked for, which is how a test knows that bad input was refused
    // before anything was made.
    std::shared_ptr<FakeKeyProvider> provider;
    // In order of creation: after a sender and then a receiver are attached, index 0 is the
    // sender's cryptor and index 1 the receiver's.
    std::vector<std::shared_ptr<FakeCryptor>> cryptors;
    bool acceptKeys = true;
    bool acceptEnabling = true;

private:
    // Serves senders and receivers alike and passes the present `acceptEnabling`, so a change to
    // that flag affects only cryptors made afterwards.
    std::shared_ptr<FrameCryptor> newCryptor()
    {
        cryptors.push_back(std::make_shared<FakeCryptor>(journal, acceptEnabling));
        return cryptors.back();
    }
};

// A desktop of named windows; updates report the windows closed since the last one.
class FakeCapturer final : public DesktopCapturer {
public:
    // Returns a copy of the list and ignores the kinds asked for.
    QCoro::Task<QList<DesktopSource>> sources(QList<DesktopSourceKind>) override { co_return QList(windows); }
    QCoro::Task<void> updateSources(QList<DesktopSourceKind>) override
    {
        // Counted before the failure check, so a failed update is included.
        ++updates;
        if (failUpdates) {
            throw MediaError(MediaErrorKind::unavailable, "The display is gone.");
        }
        // The queue is emptied before the listeners run. Each closed window is reported once, and
        // a listener that closes another window adds to the new queue instead of changing the list
        // being walked.
        for (const DesktopSource &source : std::exchange(closed, {})) {
            _removed.notify(source);
        }
        co_return;
    }
    [[nodiscard]] async::Subscription listenSourceRemoved(std::function<void(const DesktopSource &)> listener) override
    {
        return _removed.add(std::move(listener));
    }
    [[nodiscard]] async::Subscription listenSourceAdded(std::function<void(const DesktopSource &)>) override { return {}; }
    QCoro::Task<std::shared_ptr<MediaStream>> capture(DesktopCaptureRequest request) override
    {
        lastRequest = request;
        auto stream = std::make_shared<MediaStream>(QStringLiteral("capture"));
        // Zero gives a stream with no tracks. Ids start again at "video-0" on each capture while
        // `tracks` keeps growing, so `tracks.back()` is the newest track and `tracks[0]` the first
        // ever made.
        for (int i = 0; i < videoTracks; ++i) {
            auto track = std::make_shared<FakeTrack>(QStringLiteral("video-%1").arg(i), MediaKind::video);
            tracks.push_back(track);
            stream->addTrack(track);
        }
        co_return stream;
    }
    [[nodiscard]] bool supportsProcessLoopbackAudio() const override { return loopback; }
    QCoro::Task<std::optional<ProcessLoopback>> createProcessLoopback() override
    {
        // With `loopback` true and this flag false, the capturer claims isolated sound but has no
        // producer for it.
        if (!loopbackCreates) {
            co_return std::nullopt;
        }
        auto stream = std::make_shared<MediaStream>(QStringLiteral("loopback"));
        loopbackTrack = std::make_shared<FakeTrack>(QStringLiteral("loopback-audio"), MediaKind::audio);
        stream->addTrack(loopbackTrack);
        co_return ProcessLoopback{stream, QStringLiteral("capture-1")};
    }
    QCoro::Task<QString> processLoopbackState(QString) override
    {
        ++loopbackStateReads;
        co_return loopbackState;
    }
    QCoro::Task<void> stopProcessLoopback(QString captureId) override
    {
        // Only notes the id; the audio track stays live. If a test finds that track ended, the
        // session has stopped it itself.
        stoppedLoopbacks.append(captureId);
        co_return;
    }

    // Moves the window from `windows` to `closed`, so it leaves the listing at once but is
    // reported only by the next `updateSources`. An unknown id does nothing. Returning right after
    // `takeAt` avoids going on with an index that the removal has shifted.
    void close(const QString &id)
    {
        for (qsizetype i = 0; i < windows.size(); ++i) {
            if (windows[i].id == id) {
                closed.append(windows.takeAt(i));
                return;
            }
        }
    }
    // Tells the listeners at once, as a second capturer's update would.
    void reportRemoved(const DesktopSource &source) { _removed.notify(source); }

    QList<DesktopSource> windows;
    QList<DesktopSource> closed;
    std::vector<std::shared_ptr<FakeTrack>> tracks;
    DesktopCaptureRequest lastRequest;
    int videoTracks = 1;
    int updates = 0;
    bool failUpdates = false;
    // An engine that isolates the sound of the other processes.
    bool loopbackCreates = false;
    // "active" lets an isolated capture come up without waiting. Tests set "starting" to hold it
    // back until its time limit, or "stopped" to make running sound end.
    QString loopbackState = QStringLiteral("active");
    int loopbackStateReads = 0;
    QStringList stoppedLoopbacks;
    std::shared_ptr<FakeTrack> loopbackTrack;
    bool loopback = false;

private:
    async::ListenerList<const DesktopSource &> _removed{"fake-capturer-removed"};
};

} // namespace capture_test
