/*
 * Turns one list of WebRTC statistics reports into two results: the inbound video totals and a
 * keyed diagnostic summary of the connection. Both read report fields, which are loosely typed
 * variants, through shared number and media checks, so text or a missing field never counts as a
 * number. The summary also follows ids from the transport report to the selected candidate pair
 * and on to its two candidates, then adds what the caller's context supplies. The lookups hand out
 * pointers into the caller's list, and nothing is kept between calls.
 */
#include "features/screen_sharing/runtime/screen_media_peer_stats.h"

#include "platform/webrtc/media_types.h"

#include <QMetaType>
#include <QRegularExpression>

#include <cmath>
#include <optional>

namespace {

constexpr double kMaxWholeNumber = 9007199254740991.0; // 2^53 - 1: every whole number up to it is exact

const QString kInboundRtp = QStringLiteral("inbound-rtp");
const QString kOutboundRtp = QStringLiteral("outbound-rtp");
const QString kKind = QStringLiteral("kind");
const QString kMediaType = QStringLiteral("mediaType");
const QString kFramesDecoded = QStringLiteral("framesDecoded");
const QString kBytesReceived = QStringLiteral("bytesReceived");

// A number as the engine reports one; text, booleans and other values are none.
std::optional<double> statNumber(const QVariant &value)
{
    // The stored type decides, not whether a conversion would work: QVariant would also turn the
    // text "12" or a boolean into a double, and such values must give none here.
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
        return value.toDouble();
    default:
        return std::nullopt;
    }
}

// Strict reading for counters: 1.5, -1, NaN and a missing field all give none. The finite and
// range checks come before the cast because converting a double that does not fit the integer type
// is undefined.
std::optional<std::int64_t> wholeCount(const QVariant &value)
{
    const auto number = statNumber(value);
    if (!number || !std::isfinite(*number) || *number < 0 || *number > kMaxWholeNumber || std::floor(*number) != *number) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(*number);
}

// Either field is enough to match. An absent one reads as empty text, so a report with neither
// belongs to no named media.
bool isMedia(const webrtc::RtcStatsReport &report, const QString &media)
{
    return report.values.value(kKind).toString() == media || report.values.value(kMediaType).toString() == media;
}

// More lenient than wholeCount: a report with an unusable field is skipped instead of spoiling the
// total, and fractions are cut off, so 10.7 and 5 add up to 15. The total stays unset until one
// report contributes, which keeps "nothing reported" (none) apart from a real 0.
ScreenDiagnosticValue sum(const QList<webrtc::RtcStatsReport> &reports, const QString &type, const QString &media,
                          const QString &field)
{
    std::optional<std::int64_t> total;
    for (const webrtc::RtcStatsReport &report : reports) {
        if (report.type != type || !isMedia(report, media)) {
            continue;
        }
        const auto number = statNumber(report.values.value(field));
        if (!number || !std::isfinite(*number) || std::fabs(*number) > kMaxWholeNumber) {
            continue;
        }
        total = total.value_or(0) + static_cast<std::int64_t>(std::trunc(*number));
    }
    return total ? ScreenDiagnosticValue(*total) : ScreenDiagnosticValue();
}

// Returns a pointer into `reports`, valid only while that list lives unchanged; null when no
// report passes the test.
const webrtc::RtcStatsReport *firstOf(const QList<webrtc::RtcStatsReport> &reports, const std::function<bool(const webrtc::RtcStatsReport &)> &test)
{
    for (const webrtc::RtcStatsReport &report : reports) {
        if (test(report)) {
            return &report;
        }
    }
    return nullptr;
}

// A missing or empty id gives null at once, so it cannot match a report whose own id is empty.
const webrtc::RtcStatsReport *reportById(const QList<webrtc::RtcStatsReport> &reports, const QVariant &id)
{
    if (!id.canConvert<QString>() || id.toString().isEmpty()) {
        return nullptr;
    }
    const QString wanted = id.toString();
    return firstOf(reports, [&](const webrtc::RtcStatsReport &report) { return report.id == wanted; });
}

// The match is exact and case-sensitive; other text, including empty text, becomes unknown.
ScreenDiagnosticTransportState transportState(const QString &text)
{
    if (text == QLatin1String("new")) {
        return ScreenDiagnosticTransportState::fresh;
    }
    if (text == QLatin1String("connecting")) {
        return ScreenDiagnosticTransportState::connecting;
    }
    if (text == QLatin1String("connected")) {
        return ScreenDiagnosticTransportState::connected;
    }
    if (text == QLatin1String("closed")) {
        return ScreenDiagnosticTransportState::closed;
    }
    if (text == QLatin1String("failed")) {
        return ScreenDiagnosticTransportState::failed;
    }
    return ScreenDiagnosticTransportState::unknown;
}

// None means there is no candidate at all. Otherwise the reported text passes through the
// enumeration and back, so the summary holds one of its names and not the raw text.
ScreenDiagnosticValue candidateType(const webrtc::RtcStatsReport *candidate)
{
    if (!candidate) {
        return {};
    }
    return ScreenDiagnosticEnum{screenCandidateKindName(screenCandidateKindFromName(candidate->values.value(QStringLiteral("candidateType")).toString()))};
}

// Reduces the address to 4 or 6, so the address itself stays out of the summary. A colon decides
// for 6 before the dotted pattern is tried; text that fits neither, such as a host name, gives
// none.
ScreenDiagnosticValue addressFamily(const webrtc::RtcStatsReport *candidate)
{
    if (!candidate) {
        return {};
    }
    const QVariant address = candidate->values.value(QStringLiteral("address"));
    if (address.metaType().id() != QMetaType::QString) {
        return {};
    }
    static const QRegularExpression ipv4(QStringLiteral("^\\d+\\.\\d+\\.\\d+\\.\\d+$"));
    const QString text = address.toString();
    if (text.contains(QLatin1Char(':'))) {
        return std::int64_t{6};
    }
    if (ipv4.match(text).hasMatch()) {
        return std::int64_t{4};
    }
    return {};
}

} // namespace

ScreenVideoProgress screenVideoProgressFromStats(const QList<webrtc::RtcStatsReport> &reports)
{
    ScreenVideoProgress progress;
    for (const webrtc::RtcStatsReport &report : reports) {
        // The frame counter is a fallback that recognises a video report carrying neither media
        // field.
        const bool video = report.type == kInboundRtp
                           && (isMedia(report, QStringLiteral("video")) || report.values.contains(kFramesDecoded));
        if (!video) {
            continue;
        }
        const auto frames = wholeCount(report.values.value(kFramesDecoded));
        const auto bytes = wholeCount(report.values.value(kBytesReceived));
        if (!frames || !bytes) {
            // Drops what earlier reports already added: after a good report of 30 frames, a second
            // one without a byte count makes the whole result zero, not 30. A partial total would
            // look like a real reading.
            return ScreenVideoProgress::zero();
        }
        progress.framesDecoded += *frames;
        progress.bytesReceived += *bytes;
        // Set even when both counters are 0, so a valid report without frames yet still counts as
        // a measurement.
        progress.measured = true;
    }
    return progress.measured ? progress : ScreenVideoProgress::zero();
}

QStringList ScreenPeerDiagnosticSnapshot::keys() const
{
    QStringList keys;
    for (const Entry &entry : _entries) {
        keys.append(entry.first);
    }
    return keys;
}

ScreenDiagnosticValue ScreenPeerDiagnosticSnapshot::value(const QString &key) const
{
    // Adding does not check for duplicates, so the first entry with the key wins.
    for (const Entry &entry : _entries) {
        if (entry.first == key) {
            return entry.second;
        }
    }
    return {};
}

ScreenPeerDiagnosticSnapshot screenPeerDiagnosticSnapshot(const QList<webrtc::RtcStatsReport> &reports,
                                                          const ScreenPeerSnapshotContext &context)
{
    using webrtc::RtcStatsReport;
    const RtcStatsReport *transport = firstOf(reports, [](const RtcStatsReport &r) { return r.type == QLatin1String("transport"); });
    const QString selectedId = transport ? transport->values.value(QStringLiteral("selectedCandidatePairId")).toString() : QString();
    // The pair is the first report in list order that the transport names or that is flagged as
    // selected; the flag covers reports where the transport gives no id. Without the empty check,
    // a missing id could match a pair whose id is empty.
    const RtcStatsReport *pair = firstOf(reports, [&](const RtcStatsReport &r) {
        return r.type == QLatin1String("candidate-pair")
               && ((!selectedId.isEmpty() && r.id == selectedId) || r.values.value(QStringLiteral("selected")) == QVariant(true));
    });
    const RtcStatsReport *local = pair ? reportById(reports, pair->values.value(QStringLiteral("localCandidateId"))) : nullptr;
    const RtcStatsReport *remote = pair ? reportById(reports, pair->values.value(QStringLiteral("remoteCandidateId"))) : nullptr;

    // Every key below is added on each call, with none where there is no value, so the key set and
    // its order do not depend on the reports.
    ScreenPeerDiagnosticSnapshot snapshot;
    snapshot.add(QStringLiteral("statsAvailable"), true);
    snapshot.add(QStringLiteral("connectionState"), ScreenDiagnosticEnum{context.connectionState});
    snapshot.add(QStringLiteral("iceState"), ScreenDiagnosticEnum{context.iceState});
    // Stays none when the transport or its state text is missing; text that is present but not
    // recognised becomes unknown instead.
    ScreenDiagnosticValue dtls;
    if (transport && transport->values.value(QStringLiteral("dtlsState")).metaType().id() == QMetaType::QString) {
        dtls = screenDiagnosticValue(transportState(transport->values.value(QStringLiteral("dtlsState")).toString()));
    }
    snapshot.add(QStringLiteral("dtlsState"), dtls);
    using Kind = ScreenCandidateKind;
    snapshot.add(QStringLiteral("localHostCandidates"), context.localCandidates.of(Kind::host));
    snapshot.add(QStringLiteral("localSrflxCandidates"), context.localCandidates.of(Kind::srflx));
    snapshot.add(QStringLiteral("localRelayCandidates"), context.localCandidates.of(Kind::relay));
    snapshot.add(QStringLiteral("remoteHostCandidates"), context.remoteCandidates.of(Kind::host));
    snapshot.add(QStringLiteral("remoteSrflxCandidates"), context.remoteCandidates.of(Kind::srflx));
    snapshot.add(QStringLiteral("remoteRelayCandidates"), context.remoteCandidates.of(Kind::relay));
    snapshot.add(QStringLiteral("selectedLocalType"), candidateType(local));
    snapshot.add(QStringLiteral("selectedRemoteType"), candidateType(remote));
    // None without a selected pair. With a pair, a missing local candidate or another protocol
    // name reads as unknown.
    ScreenDiagnosticValue protocol;
    if (pair) {
        const QString text = local ? local->values.value(QStringLiteral("protocol")).toString() : QString();
        protocol = screenDiagnosticValue(text == QLatin1String("udp")   ? ScreenDiagnosticTransport::udp
                                         : text == QLatin1String("tcp") ? ScreenDiagnosticTransport::tcp
                                                                        : ScreenDiagnosticTransport::unknown);
    }
    snapshot.add(QStringLiteral("selectedProtocol"), protocol);
    snapshot.add(QStringLiteral("selectedFamily"), addressFamily(local));
    ScreenDiagnosticValue roundTrip;
    if (pair) {
        if (const auto seconds = statNumber(pair->values.value(QStringLiteral("currentRoundTripTime"))); seconds && std::isfinite(*seconds)) {
            // The statistic is in seconds: 0.045 becomes 45 ms, and fractions of a millisecond are
            // kept.
            roundTrip = *seconds * 1000.0;
        }
    }
    snapshot.add(QStringLiteral("roundTripTimeMs"), roundTrip);
    // These sums need the kind or media type to match. A report recognised only by its frame
    // counter adds to the video progress but not here.
    snapshot.add(QStringLiteral("videoBytesReceived"), sum(reports, kInboundRtp, QStringLiteral("video"), kBytesReceived));
    snapshot.add(QStringLiteral("videoFramesDecoded"), sum(reports, kInboundRtp, QStringLiteral("video"), kFramesDecoded));
    snapshot.add(QStringLiteral("audioBytesReceived"), sum(reports, kInboundRtp, QStringLiteral("audio"), kBytesReceived));
    snapshot.add(QStringLiteral("audioPacketsReceived"), sum(reports, kInboundRtp, QStringLiteral("audio"), QStringLiteral("packetsReceived")));
    snapshot.add(QStringLiteral("videoBytesSent"), sum(reports, kOutboundRtp, QStringLiteral("video"), QStringLiteral("bytesSent")));
    snapshot.add(QStringLiteral("audioBytesSent"), sum(reports, kOutboundRtp, QStringLiteral("audio"), QStringLiteral("bytesSent")));
    snapshot.add(QStringLiteral("authenticated"), context.authenticated);
    // Neither argument is consulted for this one: the key is present and its value is none.
    snapshot.add(QStringLiteral("keyGeneration"), ScreenDiagnosticValue());
    snapshot.add(QStringLiteral("videoCodec"), ScreenDiagnosticEnum{screenVideoCodecName(context.videoCodec)});
    return snapshot;
}
