/*
 * Carries JSON lines between two processes, holds ICE candidates back until they can be used, and
 * stamps the moment a wanted colour or a loud sound reaches a sink. Reading is driven by the
 * socket's signal, so next() depends on events being handled while it waits. The taps share
 * nothing but atomics between the thread that arms and polls them and the thread that pushes
 * samples: arming comes first, one matching push disarms the tap, and its time stays readable
 * until the next arming.
 */
#include "bench_peers.h"

#include "base/async/shared_future.h"
#include "support/async_wait.h"

#include <QJsonDocument>

#include <gst/video/video.h>

#include <algorithm>
#include <cmath>

namespace bench_media {

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

LineChannel::LineChannel(QTcpSocket *socket) : _socket(socket)
{
    QObject::connect(_socket, &QTcpSocket::readyRead, _socket, [this] { read(); });
    // Lines that arrived before the signal was connected may raise no further readyRead, so they
    // are taken here.
    read();
}

bool LineChannel::open() const
{
    return _socket->state() == QAbstractSocket::ConnectedState;
}

void LineChannel::send(const QJsonObject &message)
{
    _socket->write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
}

void LineChannel::read()
{
    // canReadLine() leaves a partial line in the socket until its end arrives, so what is parsed
    // is a whole line.
    while (_socket->canReadLine()) {
        const QJsonObject message = QJsonDocument::fromJson(_socket->readLine()).object();
        if (message.value(QStringLiteral("op")).toString() == QLatin1String("candidate")) {
            if (_candidate) {
                _candidate(message.value(QStringLiteral("i")).toInt(),
                           webrtc::IceCandidate{message.value(QStringLiteral("candidate")).toString(),
                                                message.value(QStringLiteral("mid")).toString(),
                                                message.value(QStringLiteral("line")).toInt(), std::nullopt});
            }
        } else {
            _inbox.push_back(message);
        }
    }
}

QJsonObject LineChannel::next(int timeoutMs)
{
    // A close ends the wait early, but messages queued before it are still handed out one by one.
    vantrel::test::waitUntil([&] { return !_inbox.empty() || !open(); }, timeoutMs);
    if (_inbox.empty()) {
        return {};
    }
    QJsonObject message = _inbox.front();
    _inbox.pop_front();
    return message;
}

QJsonObject candidateMessage(int index, const webrtc::IceCandidate &candidate)
{
    return {{QStringLiteral("op"), QStringLiteral("candidate")},
            {QStringLiteral("i"), index},
            {QStringLiteral("candidate"), candidate.candidate},
            {QStringLiteral("mid"), candidate.sdpMid.value_or(QString())},
            {QStringLiteral("line"), candidate.sdpMLineIndex.value_or(0)}};
}

void CandidateRelay::offer(const webrtc::IceCandidate &candidate)
{
    if (_open) {
        async::spawn(_target->addIceCandidate(candidate));
    } else {
        _waiting.push_back(candidate);
    }
}

void CandidateRelay::open()
{
    _open = true;
    while (!_waiting.empty()) {
        async::spawn(_target->addIceCandidate(_waiting.front()));
        _waiting.pop_front();
    }
}

CandidateOutbox::CandidateOutbox(LineChannel &channel, int index, webrtc::PeerConnection &connection)
    : _channel(channel), _index(index)
{
    _subscription = connection.listenIceCandidate([this](const webrtc::IceCandidate &candidate) {
        if (_released) {
            _channel.send(candidateMessage(_index, candidate));
        } else {
            _held.push_back(candidate);
        }
    });
}

void CandidateOutbox::release()
{
    _released = true;
    // The list is moved out before sending, so nothing is sent twice and _held is left empty.
    for (const auto &candidate : std::exchange(_held, {})) {
        _channel.send(candidateMessage(_index, candidate));
    }
}

void ColourTap::arm(QColor target)
{
    // _armed goes last: a push() that sees it set also sees the new target and a cleared time.
    _seenAt.store(0);
    _target.store(target.rgb());
    _armed.store(true);
}

std::optional<Clock::time_point> ColourTap::seen() const
{
    const Clock::rep at = _seenAt.load();
    // Zero stands for "nothing seen yet", which is why arm() stores it.
    return at ? std::optional(Clock::time_point(Clock::duration(at))) : std::nullopt;
}

void ColourTap::push(GstSample *sample)
{
    if (!_armed.load()) {
        return;
    }
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample))) {
        return;
    }
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        return;
    }
    const int stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
    // Offset of the centre pixel at 4 bytes a pixel: a 640×360 frame with a stride of 2560 gives
    // 180 * 2560 + 320 * 4 = 462080.
    const size_t at = static_cast<size_t>(GST_VIDEO_INFO_HEIGHT(&info) / 2) * stride + GST_VIDEO_INFO_WIDTH(&info) / 2 * 4;
    const QRgb target = _target.load();
    // The bytes are compared in the order blue, green, red. Lossy coding shifts colours, so each
    // channel may be up to 39 off: a target of 220 accepts 181 to 255.
    const bool near = at + 3 < map.size && std::abs(map.data[at] - qBlue(target)) < 40
                      && std::abs(map.data[at + 1] - qGreen(target)) < 40 && std::abs(map.data[at + 2] - qRed(target)) < 40;
    gst_buffer_unmap(buffer, &map);
    // The exchange lets one push per arming store its time, even if later frames match too.
    if (near && _armed.exchange(false)) {
        _seenAt.store(Clock::now().time_since_epoch().count());
    }
}

void SoundTap::arm()
{
    _seenAt.store(0);
    _armed.store(true);
}

std::optional<Clock::time_point> SoundTap::seen() const
{
    const Clock::rep at = _seenAt.load();
    return at ? std::optional(Clock::time_point(Clock::duration(at))) : std::nullopt;
}

void SoundTap::push(GstSample *sample)
{
    if (!_armed.load()) {
        return;
    }
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        return;
    }
    const auto *samples = reinterpret_cast<const int16_t *>(map.data);
    // Two bytes a sample; 8192 is a quarter of 32768.
    const bool loud = std::any_of(samples, samples + map.size / 2, [](int16_t s) { return std::abs(s) > 8192; });
    gst_buffer_unmap(buffer, &map);
    if (loud && _armed.exchange(false)) {
        _seenAt.store(Clock::now().time_since_epoch().count());
    }
}

Spread spreadOf(std::vector<double> values)
{
    if (values.empty()) {
        return {};
    }
    std::sort(values.begin(), values.end());
    // With an even count this is the upper of the two middle values: 1, 2, 3, 4 gives 3.
    return {values[values.size() / 2], values.front(), values.back()};
}

} // namespace bench_media
