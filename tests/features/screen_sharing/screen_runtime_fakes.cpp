/*
 * Stands in for the media peers and the capture of a screen share, so that the code above them can
 * be tested without an engine. The opener turns each request into a scripted peer and stores it,
 * and tests then reach that peer to paint frames, reject them or read what it received. Signals
 * are answered with fixed texts through the callbacks of the request, and an offer leads to a
 * connected state and a remote stream. Counters of bytes and frames move when a test says so,
 * which makes stalls and recoveries repeatable.
 */
#include "screen_runtime_fakes.h"

#include "shared/errors/state_error.h"
#include "support/test_paths.h"

#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

namespace screen_test {

// The size is stored before the frame is announced, so a listener that asks the track for its size
// gets that of the new frame.
void PaintedTrack::paint(QColor colour, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    _size = size;
    webrtc::VideoFrame frame;
    frame.image = image;
    _frames.notify(frame);
}

PaintedCapture::PaintedCapture()
    : _track(std::make_shared<PaintedTrack>(QStringLiteral("captured"))),
      _stream(std::make_shared<webrtc::MediaStream>(QStringLiteral("capture")))
{
    _stream->addTrack(_track);
}

// Keeps a reference to the collection for its scripted texts, so the collection must outlive the
// peers. The key is held as hex text, which tests can compare directly.
ScriptedPeer::ScriptedPeer(ScreenPeerOpenRequest request, ScriptedPeers &peers)
    : _request(std::move(request)), _peers(peers)
{
    _keyHex = QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(_request.key.bytes().data()), static_cast<int>(_request.key.bytes().size()))
            .toHex());
}

QCoro::Task<void> ScriptedPeer::offer()
{
    // Holds the peer alive until the coroutine ends, even if its owner lets go of it while the
    // signal is being sent.
    const auto self = shared_from_this();
    ++offers;
    Json payload{{"sdp", _peers.offerSdp.toStdString()}};
    auto sending = _request.sendSignal(QStringLiteral("offer"), std::move(payload));
    co_await std::move(sending);
}

QCoro::Task<void> ScriptedPeer::signal(QString kind, Json payload)
{
    const auto self = shared_from_this();
    (void)payload;
    // Recorded before the closed check, so tests also see signals that reached a peer after its
    // closing.
    received.append(kind);
    if (_closed) {
        co_return;
    }
    if (kind == u"offer") {
        // Lets a test stop the peer between receiving an offer and answering it. The hold is
        // cleared afterwards, so a later offer passes straight through.
        if (holdOffer) {
            const auto held = holdOffer->future();
            co_await held;
            holdOffer.reset();
        }
        // The peer may have been closed during the wait; without this second check it would still
        // answer. The check after sending the answer has the same reason.
        if (_closed) {
            co_return;
        }
        // Set before the answer is sent, so that an owner for inbound candidates is available to
        // whoever reacts to the answer.
        _answered = true;
        Json answer{{"sdp", _peers.answerSdp.toStdString()}};
        auto sending = _request.sendSignal(QStringLiteral("answer"), std::move(answer));
        co_await std::move(sending);
        if (_closed) {
            co_return;
        }
        // The order is fixed: connected state, then the ICE callback, then the stream, whose
        // progress is marked as measured before it is announced.
        report(ConnectionState::connected);
        if (_request.onOwnedIceConnected) {
            _request.onOwnedIceConnected(*this);
        }
        _track = std::make_shared<PaintedTrack>(QStringLiteral("remote"));
        _stream = std::make_shared<webrtc::MediaStream>(QStringLiteral("screen-remote"));
        _stream->addTrack(_track);
        progress.measured = true;
        if (_request.onStream) {
            _request.onStream(_stream);
        }
    } else if (kind == u"answer") {
        _answered = true;
        report(ConnectionState::connected);
    }
}

QCoro::Task<void> ScriptedPeer::applyInboundIce(Json payload, InboundIceOwner owner, std::function<bool()> isCurrent)
{
    (void)payload;
    // Takes the payload as applied when the token matches and the optional check agrees; otherwise
    // it ends quietly without an entry.
    if (inboundIceOwner() == owner && (!isCurrent || isCurrent())) {
        received.append(QStringLiteral("ice:owned"));
    }
    co_return;
}

std::optional<ScreenRuntimePeer::InboundIceOwner> ScriptedPeer::inboundIceOwner() const
{
    // There is no owner before an answer or after closing, so candidates cannot be applied
    // directly at those times.
    if (_closed || !_answered) {
        return std::nullopt;
    }
    return InboundIceOwner{this, _offerGeneration};
}

QCoro::Task<void> ScriptedPeer::replaceKey(std::span<const std::uint8_t> key)
{
    ++rekeys;
    _keyHex = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(key.data()), static_cast<int>(key.size())).toHex());
    co_return;
}

QCoro::Task<void> ScriptedPeer::setSourceBitrate(std::optional<std::int64_t> payloadLimit)
{
    bitrates.push_back(payloadLimit);
    co_return;
}

QCoro::Task<void> ScriptedPeer::close()
{
    // Sets the state without calling the state callback, so closing is silent towards the owner.
    _closed = true;
    _state = ConnectionState::closed;
    co_return;
}

QCoro::Task<ScreenVideoProgress> ScriptedPeer::videoProgress()
{
    // Checked before the closed state, so the scripted failure also hits a read after close.
    if (failProgressRead) {
        throw StateError("Scripted statistics failed.");
    }
    co_return _closed ? ScreenVideoProgress::zero() : progress;
}

QCoro::Task<std::int64_t> ScriptedPeer::decodedFrameCount()
{
    co_return progress.framesDecoded;
}

bool ScriptedPeer::ownsLiveVideoStream(const std::shared_ptr<webrtc::MediaStream> &stream) const
{
    return !_closed && stream && stream == _stream;
}

QCoro::Task<ScreenPeerDiagnosticSnapshot> ScriptedPeer::diagnosticSnapshot()
{
    ScreenPeerDiagnosticSnapshot snapshot;
    if (!_closed) {
        snapshot.add(QStringLiteral("videoFramesDecoded"), progress.framesDecoded);
        snapshot.add(QStringLiteral("videoBytesReceived"), progress.bytesReceived);
    }
    co_return snapshot;
}

void ScriptedPeer::report(ConnectionState state)
{
    // Stored before the callback runs, so that a listener reading the peer sees the state it is
    // being told about.
    _state = state;
    if (_request.onOwnedState) {
        _request.onOwnedState(*this, state);
    }
}

// With decoded false the bytes grow and the frame count stands still, as with a stalled decoder.
// Three paints, one of them undecoded, add 3000 bytes and 2 frames.
void ScriptedPeer::paint(QColor colour, bool decoded)
{
    if (!_track) {
        return; // nothing negotiated yet: no frame reaches the viewer
    }
    _track->paint(colour);
    progress.bytesReceived += 1000;
    if (decoded) {
        ++progress.framesDecoded;
    }
}

void ScriptedPeer::receiveUndecoded()
{
    progress.bytesReceived += 1000;
}

void ScriptedPeer::rejectFrame()
{
    if (_request.onFrameRejected) {
        _request.onFrameRejected();
    }
}

namespace {

QCoro::Task<std::shared_ptr<ScreenRuntimePeer>> openScripted(ScriptedPeers *peers, ScreenPeerOpenRequest request)
{
    // The hold is taken off before the wait, so it delays one opening and the next goes through.
    // The peer is created and listed after the wait, so until then tests do not find it.
    if (peers->holdOpen) {
        const auto held = peers->holdOpen->future();
        peers->holdOpen.reset();
        co_await held;
    }
    auto peer = std::make_shared<ScriptedPeer>(std::move(request), *peers);
    if (peers->holdOffers) {
        peer->holdOffer.emplace();
    }
    peers->all.push_back(peer);
    co_return peer;
}

} // namespace

ScreenPeerOpener ScriptedPeers::opener()
{
    // The returned function keeps a plain pointer to this collection, which must therefore outlive
    // it and the openings it starts.
    return [this](ScreenPeerOpenRequest request) { return openScripted(this, std::move(request)); };
}

// Keeps the order of opening and leaves out closed peers, so last() gives the newest open peer of
// that direction, or null if there is none.
std::vector<std::shared_ptr<ScriptedPeer>> ScriptedPeers::open(bool sending) const
{
    std::vector<std::shared_ptr<ScriptedPeer>> found;
    for (const auto &peer : all) {
        if (!peer->isClosed() && peer->sends() == sending) {
            found.push_back(peer);
        }
    }
    return found;
}

std::shared_ptr<ScriptedPeer> ScriptedPeers::last(bool sending) const
{
    const auto found = open(sending);
    return found.empty() ? nullptr : found.back();
}

QString screenFixture(const char *name)
{
    QFile file(vantrel::test::sourcePath(QStringLiteral("tests/fixtures/screen_sharing/") + QString::fromLatin1(name)));
    // A missing fixture marks the test as failed but does not stop it; the caller goes on with a
    // null text.
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "missing fixture " << name;
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

} // namespace screen_test
