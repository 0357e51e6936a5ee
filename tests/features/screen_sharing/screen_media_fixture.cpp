/*
 * Wraps a media engine so that calls which end things leave a trace in a shared journal, and joins
 * two screen media peers through queues that a test can hold or release. The recording engine
 * hands out wrappers sharing one journal, which makes the order of teardown comparable across
 * connections, key providers and cryptors. A peer's signal is posted to the opposite mailbox and
 * reaches the other peer when that mailbox is delivered. The order of use is open(), then either
 * manual deliveries or negotiate(), then waitConnected(); the edge's destructor closes whatever
 * peers were opened.
 */
#include "screen_media_fixture.h"

#include "base/async/qt_scheduler.h"
#include "platform/webrtc/media_error.h"
#include "shared/json/json.h"
#include "support/async_wait.h"

namespace screen_test {

namespace {

// Passes calls through to the wrapped connection; only close() adds behaviour. The journal is
// shared with the engine wrapper, so entries from several objects land in one ordered list.
class RecordingConnection final : public PeerConnection {
public:
    RecordingConnection(std::shared_ptr<PeerConnection> inner, std::shared_ptr<QStringList> journal, bool failClose)
        : _inner(std::move(inner)), _journal(std::move(journal)), _failClose(failClose)
    {
    }

    QCoro::Task<SessionDescription> createOffer(OfferOptions options) override { return _inner->createOffer(options); }
    QCoro::Task<SessionDescription> createAnswer() override { return _inner->createAnswer(); }
    QCoro::Task<void> setLocalDescription(SessionDescription description) override
    {
        return _inner->setLocalDescription(std::move(description));
    }
    QCoro::Task<void> setRemoteDescription(SessionDescription description) override
    {
        return _inner->setRemoteDescription(std::move(description));
    }
    [[nodiscard]] std::optional<SessionDescription> localDescription() const override { return _inner->localDescription(); }
    [[nodiscard]] std::optional<SessionDescription> remoteDescription() const override { return _inner->remoteDescription(); }
    QCoro::Task<void> addIceCandidate(IceCandidate candidate) override { return _inner->addIceCandidate(std::move(candidate)); }
    std::shared_ptr<RtpSender> addTrack(std::shared_ptr<MediaStreamTrack> track,
                                        const QList<std::shared_ptr<MediaStream>> &streams) override
    {
        return _inner->addTrack(std::move(track), streams);
    }
    std::shared_ptr<RtpTransceiver> addTransceiver(MediaKind kind, TransceiverInit init) override
    {
        return _inner->addTransceiver(kind, std::move(init));
    }
    std::shared_ptr<RtpTransceiver> addTransceiver(std::shared_ptr<MediaStreamTrack> track, TransceiverInit init) override
    {
        return _inner->addTransceiver(std::move(track), std::move(init));
    }
    void removeTrack(const std::shared_ptr<RtpSender> &sender) override { _inner->removeTrack(sender); }
    [[nodiscard]] QList<std::shared_ptr<RtpTransceiver>> transceivers() const override { return _inner->transceivers(); }
    [[nodiscard]] QList<std::shared_ptr<RtpSender>> senders() const override { return _inner->senders(); }
    [[nodiscard]] QList<std::shared_ptr<RtpReceiver>> receivers() const override { return _inner->receivers(); }
    QCoro::Task<QList<RtcStatsReport>> stats() override { return _inner->stats(); }
    [[nodiscard]] PeerConnectionState connectionState() const override { return _inner->connectionState(); }
    [[nodiscard]] IceConnectionState iceConnectionState() const override { return _inner->iceConnectionState(); }
    [[nodiscard]] IceGatheringState iceGatheringState() const override { return _inner->iceGatheringState(); }
    [[nodiscard]] SignalingState signalingState() const override { return _inner->signalingState(); }
    [[nodiscard]] async::Subscription listenIceCandidate(std::function<void(const IceCandidate &)> listener) override
    {
        return _inner->listenIceCandidate(std::move(listener));
    }
    [[nodiscard]] async::Subscription listenConnectionState(std::function<void(PeerConnectionState)> listener) override
    {
        return _inner->listenConnectionState(std::move(listener));
    }
    [[nodiscard]] async::Subscription listenIceConnectionState(std::function<void(IceConnectionState)> listener) override
    {
        return _inner->listenIceConnectionState(std::move(listener));
    }
    [[nodiscard]] async::Subscription listenTrack(std::function<void(const RtpTrackEvent &)> listener) override
    {
        return _inner->listenTrack(std::move(listener));
    }
    QCoro::Task<void> close() override
    {
        // Written before the inner close starts, so the entry marks when closing was requested,
        // not when it finished. Anything the peer ends while this close is still pending is
        // therefore listed after it.
        _journal->append(QStringLiteral("connection.close"));
        auto closing = _inner->close();
        co_await std::move(closing);
        // The failure is raised only after the inner close has completed, so a test of failing
        // closes still gets the real connection closed. If the inner close throws by itself, that
        // error propagates and this one is not reached.
        if (_failClose) {
            throw MediaError(MediaErrorKind::operation, "The engine could not release the connection.");
        }
    }

private:
    std::shared_ptr<PeerConnection> _inner;
    std::shared_ptr<QStringList> _journal;
    bool _failClose;
};

// Stands between the peer and the engine's provider to journal disposal. Keys pass through
// unchanged, and the boolean result of the inner provider is returned as it is.
class RecordingKeyProvider final : public KeyProvider {
public:
    RecordingKeyProvider(std::shared_ptr<KeyProvider> inner, std::shared_ptr<QStringList> journal)
        : inner(std::move(inner)), _journal(std::move(journal))
    {
    }
    bool setKey(const QString &participantId, int index, const QByteArray &key) override
    {
        return inner->setKey(participantId, index, key);
    }
    bool setSharedKey(int index, const QByteArray &key) override { return inner->setSharedKey(index, key); }
    void dispose() override
    {
        _journal->append(QStringLiteral("provider.dispose"));
        inner->dispose();
    }

    // Public so that innerProvider() can take the wrapper off again before a cryptor is created.
    std::shared_ptr<KeyProvider> inner;

private:
    std::shared_ptr<QStringList> _journal;
};

class RecordingCryptor final : public FrameCryptor {
public:
    RecordingCryptor(std::shared_ptr<FrameCryptor> inner, std::shared_ptr<QStringList> journal, bool refuseEnabling)
        : _inner(std::move(inner)), _journal(std::move(journal)), _refuseEnabling(refuseEnabling)
    {
    }
    [[nodiscard]] QString participantId() const override { return _inner->participantId(); }
    // With refusal on, the short circuit returns false without touching the inner cryptor, for
    // disabling as well as for enabling. enabled() keeps reporting the inner cryptor's own state.
    bool setEnabled(bool enabled) override { return !_refuseEnabling && _inner->setEnabled(enabled); }
    [[nodiscard]] bool enabled() const override { return _inner->enabled(); }
    bool setKeyIndex(int index) override { return _inner->setKeyIndex(index); }
    [[nodiscard]] int keyIndex() const override { return _inner->keyIndex(); }
    [[nodiscard]] async::Subscription listenState(std::function<void(const QString &, FrameCryptorState)> listener) override
    {
        return _inner->listenState(std::move(listener));
    }
    void dispose() override
    {
        // Journalled before the inner disposal, as the provider does, so comparing positions in
        // the list shows whether cryptors went before their provider.
        _journal->append(QStringLiteral("cryptor.dispose"));
        _inner->dispose();
    }

private:
    std::shared_ptr<FrameCryptor> _inner;
    std::shared_ptr<QStringList> _journal;
    bool _refuseEnabling;
};

// Gives the engine back the provider it created instead of the recording wrapper. A provider that
// is not wrapped is returned unchanged, and so is a null pointer, because the cast then yields
// null too.
std::shared_ptr<KeyProvider> innerProvider(const std::shared_ptr<KeyProvider> &provider)
{
    const auto recorded = std::dynamic_pointer_cast<RecordingKeyProvider>(provider);
    return recorded ? recorded->inner : provider;
}

// Runs one delivery as a coroutine. The parameters are taken by value because the task is spawned
// and may outlive the caller's scope: the frame itself then keeps the peer, the mailbox and the
// kind alive until the failure can be recorded.
QCoro::Task<void> deliverOne(std::shared_ptr<ScreenMediaPeer> peer, std::shared_ptr<Mailbox> box, QString kind, Json payload)
{
    // The kind is copied, not moved, because the failure text below still needs it.
    auto signalling = peer->signal(kind, std::move(payload));
    const auto outcome = co_await async::attempt(std::move(signalling));
    if (outcome.failed()) {
        // The stored failure is rethrown only to reach its message, which is kept as the kind, a
        // colon and the error text. A test can thus inspect failed deliveries afterwards, although
        // nobody awaits the spawned task.
        try {
            outcome.rethrowIfFailed();
        } catch (const std::exception &error) {
            box->failures.push_back(kind.toStdString() + ": " + error.what());
        }
    }
}

ScreenMediaPeer::SendSignal sender(std::shared_ptr<Mailbox> box)
{
    // This lambda is not a coroutine itself, so the message is posted during the call, even before
    // the returned task is awaited. The inner coroutine captures nothing, so it does not depend on
    // its temporary closure; it merely supplies a finished task.
    return [box](QString kind, Json payload) -> QCoro::Task<void> {
        box->post(std::move(kind), std::move(payload));
        return []() -> QCoro::Task<void> { co_return; }();
    };
}

} // namespace

SyntheticCapture::SyntheticCapture(std::shared_ptr<MediaStreamTrack> video, std::shared_ptr<MediaStreamTrack> audio)
    : _stream(std::make_shared<MediaStream>(QStringLiteral("synthetic-capture"))), _video(std::move(video)), _audio(std::move(audio))
{
    _stream->addTrack(_video);
    // Sound is optional. Without it the stream holds just the video track, and audioIsolation()
    // reports notRequested.
    if (_audio) {
        _stream->addTrack(_audio);
    }
}

std::shared_ptr<PeerConnection> RecordingEngine::createPeerConnection(const PeerConnectionConfiguration &configuration)
{
    // The failClose flag is copied into the wrapper here, so a test has to set it before the peer
    // creates its connection; changing it later affects new connections only.
    return std::make_shared<RecordingConnection>(_engine->createPeerConnection(configuration), journal, failClose);
}

std::shared_ptr<KeyProvider> RecordingEngine::createKeyProvider(const KeyProviderOptions &options)
{
    auto provider = _engine->createKeyProvider(options);
    // The unwrapped provider is kept, so a test that disposes of it directly leaves no
    // "provider.dispose" entry, and the journal still shows only what came through the wrapper.
    providers.push_back(provider);
    return std::make_shared<RecordingKeyProvider>(provider, journal);
}

std::shared_ptr<FrameCryptor> RecordingEngine::createFrameCryptor(const QString &participantId, const std::shared_ptr<RtpSender> &sender,
                                                                  FrameCryptorAlgorithm algorithm,
                                                                  const std::shared_ptr<KeyProvider> &keyProvider)
{
    // The provider is unwrapped first, then the finished cryptor is wrapped. The overload for
    // receivers follows the same path.
    return recorded(_engine->createFrameCryptor(participantId, sender, algorithm, innerProvider(keyProvider)));
}

std::shared_ptr<FrameCryptor> RecordingEngine::createFrameCryptor(const QString &participantId,
                                                                  const std::shared_ptr<RtpReceiver> &receiver,
                                                                  FrameCryptorAlgorithm algorithm,
                                                                  const std::shared_ptr<KeyProvider> &keyProvider)
{
    return recorded(_engine->createFrameCryptor(participantId, receiver, algorithm, innerProvider(keyProvider)));
}

std::shared_ptr<FrameCryptor> RecordingEngine::recorded(std::shared_ptr<FrameCryptor> cryptor)
{
    // As with failClose, refuseEnabling is read when the cryptor is created, not when it is
    // enabled.
    return std::make_shared<RecordingCryptor>(std::move(cryptor), journal, refuseEnabling);
}

// Counts what is still queued; delivered messages have already left the deque and no longer show
// up.
int Mailbox::count(const QString &kind) const
{
    return static_cast<int>(std::count_if(messages.begin(), messages.end(), [&](const auto &message) { return message.first == kind; }));
}

// With a queue of a, b, b, delivering b with all set to false starts the first b and leaves a, b;
// with all set to true only a remains. The mailbox must be owned by a shared pointer, since
// shared_from_this() is used, and its target must be a live peer whenever a message matches.
void Mailbox::deliver(const QString &kind, bool all)
{
    const auto peer = target.lock();
    for (auto it = messages.begin(); it != messages.end();) {
        if (it->first != kind) {
            ++it;
            continue;
        }
        // The pair is copied out before erase() destroys the element, and the message is off the
        // queue before its delivery starts.
        auto [k, payload] = *it;
        it = messages.erase(it);
        async::spawn(deliverOne(peer, shared_from_this(), k, std::move(payload)));
        if (!all) {
            return;
        }
    }
}

void Mailbox::deliverAll()
{
    const auto peer = target.lock();
    // The front is looked up afresh in each round and popped before the delivery is spawned. A
    // post that arrives during a delivery can therefore re-enter this method without sending the
    // same message twice, and whatever is appended meanwhile is picked up by the loop.
    while (!messages.empty()) {
        auto [kind, payload] = messages.front();
        messages.pop_front();
        async::spawn(deliverOne(peer, shared_from_this(), kind, std::move(payload)));
    }
}

void Mailbox::post(QString kind, Json payload)
{
    // Queued first even when automatic, so messages held from earlier go out ahead of the new one
    // and the sending order is kept.
    messages.emplace_back(std::move(kind), std::move(payload));
    if (automatic) {
        deliverAll();
    }
}

// Returns a view without copying: the array must stay alive and unmodified for as long as the span
// is read.
std::span<const std::uint8_t> keyBytes(const QByteArray &key)
{
    return {reinterpret_cast<const std::uint8_t *>(key.constData()), static_cast<std::size_t>(key.size())};
}

Edge::Edge(Setup edgeSetup) : setup(std::move(edgeSetup)) {}

// Closing happens in the destructor's body, while the lists and counters that the peers' callbacks
// write to through the captured edge still exist.
Edge::~Edge()
{
    for (const auto &peer : {publisher, viewer}) {
        // A peer is null when open() was never called or threw before assigning it.
        if (peer) {
            (void)vantrel::test::awaitResult(async::invokeTask([](std::shared_ptr<ScreenMediaPeer> p) -> QCoro::Task<void> {
                // The attempt absorbs a failing close, for example one forced by failClose, so
                // that nothing is thrown out of the destructor and the second peer is still
                // closed.
                auto closing = p->close();
                (void)co_await async::attempt(std::move(closing));
            }, peer));
        }
    }
}

// Kept apart from the constructor so that the edge is fully built if opening throws: its
// destructor then runs and closes a publisher that was already open when the viewer failed.
void Edge::open()
{
    using vantrel::test::awaitResult;
    const auto scheduler = std::make_shared<async::QtScheduler>();
    const auto onCleanup = [this](const QString &code) { cleanupFailures.append(code); };

    ScreenMediaPeer::Options sending;
    sending.capture = setup.capture;
    sending.onState = [this](ScreenMediaPeer::ConnectionState state) { publisherStates.push_back(state); };
    sending.onOwnedState = [this](ScreenMediaPeer &, ScreenMediaPeer::ConnectionState state) { publisherOwnedStates.push_back(state); };
    publisher = awaitResult(ScreenMediaPeer::open({setup.publisherEngine, scheduler}, {}, keyBytes(kMediaKey), onCleanup,
                                                  kPublisherDevice, kShareId, sender(toViewer), setup.codec, sending));
    // Each mailbox gets its target only once the receiving peer exists. Signals sent during
    // opening wait in the queue, which relies on automatic still being false at this point.
    toPublisher->target = publisher;

    ScreenMediaPeer::Options receiving;
    receiving.onStream = [this](const std::shared_ptr<MediaStream> &shown) {
        ++streams;
        stream = shown;
    };
    receiving.onFrameRejected = [this] { ++rejectedFrames; };
    receiving.onDiagnostic = [this](const ScreenDiagnosticEvent &event) { viewerStages.push_back(event.stage); };
    // A named local, because keyBytes() only points into it and the bytes must last until the
    // awaited open has returned. Setting a different key in the setup gives the two peers keys
    // that do not match.
    const QByteArray viewerKey = setup.viewerKey.isEmpty() ? kMediaKey : setup.viewerKey;
    // Without a viewer engine both peers use the publisher's, and if that is a recording engine,
    // one journal then covers both sides.
    viewer = awaitResult(ScreenMediaPeer::open({setup.viewerEngine ? setup.viewerEngine : setup.publisherEngine, scheduler}, {},
                                               keyBytes(viewerKey), onCleanup, kPublisherDevice,
                                               setup.viewerShareId.isEmpty() ? kShareId : setup.viewerShareId, sender(toPublisher),
                                               setup.codec, receiving));
    toViewer->target = viewer;
}

void Edge::negotiate()
{
    // Both mailboxes are switched to automatic before the offer, so the replies flow back without
    // further help from the test. Both peers must be open by now, because queued messages are
    // delivered right away.
    toViewer->automatic = true;
    toPublisher->automatic = true;
    toViewer->deliverAll();
    toPublisher->deliverAll();
    // Only the offer is awaited. Deliveries run as spawned tasks, so returning from here does not
    // mean that the peers are connected; waitConnected() is there for that.
    vantrel::test::awaitResult(publisher->offer());
}

bool Edge::waitConnected(int timeoutMs) const
{
    return vantrel::test::waitUntil(
        [&] {
            // Both ends are checked because they can reach the connected state at different
            // moments.
            return publisher->connection()->connectionState() == PeerConnectionState::connected
                   && viewer->connection()->connectionState() == PeerConnectionState::connected;
        },
        timeoutMs);
}

} // namespace screen_test
