/*
 * Turns the nested structure webrtcbin answers a statistics request with into a flat list of
 * reports that use WebRTC's names. Each nested structure becomes one report through reportOf,
 * which renames the fields with camelCase and converts the values with valueOf. statsReports then
 * fills gaps from the caller's StatsContext and carries the selected pair and round-trip time over
 * to the candidate pairs, which takes a second pass. dtlsStateText stands apart: it reads one
 * transceiver's DTLS state as text, in the form StatsContext::dtlsState holds. Nothing is kept
 * between calls.
 */
#include "platform/webrtc/gst/peer_stats.h"

#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

namespace webrtc::gst {

namespace {

// Drops each '-' or '_' and raises the letter after it, so "round-trip-time" becomes
// "roundTripTime". A run of separators counts as one, and one at the end vanishes.
QString camelCase(const char *name)
{
    QString result;
    bool upper = false;
    for (const char *c = name; *c; ++c) {
        if (*c == '-' || *c == '_') {
            upper = true;
            continue;
        }
        result += upper ? QChar::fromLatin1(*c).toUpper() : QChar::fromLatin1(*c);
        upper = false;
    }
    return result;
}

// Widens the integer types to qint64, so callers can read a number such as an ssrc the same way
// whatever width webrtcbin gave it. Types not listed here, nested structures among them, give an
// invalid QVariant, which reportOf takes as "leave this field out".
QVariant valueOf(const GValue *value)
{
    const GType type = G_VALUE_TYPE(value);
    // Switching on the fundamental type lets one G_TYPE_ENUM case serve every registered enum; the
    // exact type is still needed to find its class.
    switch (G_TYPE_FUNDAMENTAL(type)) {
    case G_TYPE_INT:
        return QVariant::fromValue<qint64>(g_value_get_int(value));
    case G_TYPE_UINT:
        return QVariant::fromValue<qint64>(g_value_get_uint(value));
    case G_TYPE_INT64:
        return QVariant::fromValue<qint64>(g_value_get_int64(value));
    case G_TYPE_UINT64:
        return QVariant::fromValue<qint64>(static_cast<qint64>(g_value_get_uint64(value)));
    case G_TYPE_DOUBLE:
        return g_value_get_double(value);
    case G_TYPE_FLOAT:
        return static_cast<double>(g_value_get_float(value));
    case G_TYPE_BOOLEAN:
        return static_cast<bool>(g_value_get_boolean(value));
    case G_TYPE_STRING:
        return QString::fromUtf8(g_value_get_string(value));
    case G_TYPE_ENUM: {
        // The class must stay referenced while the entry is in use, so the nick is copied into a
        // QString before the unref. A number the enum does not know gives an invalid value.
        GEnumClass *enumClass = static_cast<GEnumClass *>(g_type_class_ref(type));
        const GEnumValue *entry = g_enum_get_value(enumClass, g_value_get_enum(value));
        QVariant text = entry ? QVariant(QString::fromUtf8(entry->value_nick)) : QVariant();
        g_type_class_unref(enumClass);
        return text;
    }
    default:
        return {};
    }
}

// The id comes from the name of the field that held the structure, so an "id" inside it is not
// stored again. "type" and "timestamp" go to members of their own and the rest goes to values
// under camelCase keys. An enum type arrives as its nick, for example "inbound-rtp", which is the
// text statsReports compares with.
RtcStatsReport reportOf(const char *id, const GstStructure *structure)
{
    RtcStatsReport report;
    report.id = QString::fromUtf8(id);
    const int fields = gst_structure_n_fields(structure);
    for (int i = 0; i < fields; ++i) {
        const char *name = gst_structure_nth_field_name(structure, i);
        const QVariant value = valueOf(gst_structure_get_value(structure, name));
        if (!value.isValid()) {
            continue;
        }
        const QString key = camelCase(name);
        if (key == QLatin1String("type")) {
            report.type = value.toString();
        } else if (key == QLatin1String("timestamp")) {
            report.timestampMs = value.toDouble();
        } else if (key != QLatin1String("id")) {
            report.values.insert(key, value);
        }
    }
    return report;
}

} // namespace

// The reply must not be null, so callers have to sort out the null that PeerCore::request may
// deliver first. The context's streams and repair set are looked up by the ssrc found in each RTP
// report.
QList<RtcStatsReport> statsReports(const GstStructure *reply, const StatsContext &context)
{
    QList<RtcStatsReport> reports;
    const int fields = gst_structure_n_fields(reply);
    for (int i = 0; i < fields; ++i) {
        const char *name = gst_structure_nth_field_name(reply, i);
        const GValue *value = gst_structure_get_value(reply, name);
        // Fields of the reply that are not structures carry no report and are passed over.
        if (G_VALUE_TYPE(value) == GST_TYPE_STRUCTURE) {
            RtcStatsReport report = reportOf(name, gst_value_get_structure(value));
            const bool rtp = report.type == QLatin1String("inbound-rtp") || report.type == QLatin1String("outbound-rtp");
            // Dropping repair streams here keeps them out of both passes below, so a
            // retransmission source never shows up as a stream of its own.
            if (rtp && context.repairStreams.contains(static_cast<uint32_t>(report.values.value(QStringLiteral("ssrc")).toLongLong()))) {
                continue;
            }
            reports.append(std::move(report));
        }
    }
    // Both are gathered in the first pass and used in the second, because a candidate pair may
    // stand in the list before the transport or remote report that describes it.
    QString selectedPair;
    std::optional<double> roundTrip;
    for (RtcStatsReport &report : reports) {
        const bool inbound = report.type == QLatin1String("inbound-rtp");
        const bool outbound = report.type == QLatin1String("outbound-rtp");
        if (inbound || outbound) {
            const auto it = context.streams.constFind(static_cast<uint32_t>(report.values.value(QStringLiteral("ssrc")).toLongLong()));
            // The direction has to agree as well as the ssrc, so that an inbound report never
            // receives the counts of a stream we send.
            if (it != context.streams.constEnd() && it->outbound == outbound) {
                report.values.insert(QStringLiteral("kind"), mediaKindText(it->kind));
                if (it->kind == MediaKind::video && inbound) {
                    report.values.insert(QStringLiteral("framesDecoded"), QVariant::fromValue<qint64>(static_cast<qint64>(it->frames)));
                } else if (it->kind == MediaKind::video) {
                    report.values.insert(QStringLiteral("framesEncoded"), QVariant::fromValue<qint64>(static_cast<qint64>(it->frames)));
                    report.values.insert(QStringLiteral("framesSent"), QVariant::fromValue<qint64>(static_cast<qint64>(it->framesSent)));
                }
            } else if (inbound && report.values.value(QStringLiteral("kind")).toString() == QLatin1String("video")) {
                // A video stream no receiver decodes (yet): none of its frames were decoded.
                report.values.insert(QStringLiteral("framesDecoded"), QVariant::fromValue<qint64>(0));
            }
        } else if (report.type == QLatin1String("transport")) {
            // webrtcbin's own value wins, and the context's state only fills a gap. When both are
            // missing the key stays absent instead of being empty.
            if (!report.values.contains(QStringLiteral("dtlsState")) && !context.dtlsState.isEmpty()) {
                report.values.insert(QStringLiteral("dtlsState"), context.dtlsState);
            }
            // The first transport that names a pair decides; later ones are not asked.
            if (selectedPair.isEmpty()) {
                selectedPair = report.values.value(QStringLiteral("selectedCandidatePairId")).toString();
            }
        } else if (report.type == QLatin1String("remote-inbound-rtp") && !roundTrip) {
            const QVariant rtt = report.values.value(QStringLiteral("roundTripTime"));
            if (rtt.isValid()) {
                roundTrip = rtt.toDouble();
            }
        }
    }
    for (RtcStatsReport &report : reports) {
        if (report.type != QLatin1String("candidate-pair")) {
            continue;
        }
        // Without the empty check, a pair whose id is empty would count as selected when no
        // transport named one.
        const bool selected = !selectedPair.isEmpty() && report.id == selectedPair;
        report.values.insert(QStringLiteral("selected"), selected);
        // The round trip measured from RTCP stands in only for the selected pair, and only if
        // webrtcbin gave that pair no value.
        if (selected && roundTrip && !report.values.contains(QStringLiteral("currentRoundTripTime"))) {
            report.values.insert(QStringLiteral("currentRoundTripTime"), *roundTrip);
        }
    }
    return reports;
}

// Walks from transceiver to sender to transport. g_object_get hands out a new reference for each
// object, so each is released once it has been read, and a missing link ends the walk with an
// empty string.
QString dtlsStateText(GstWebRTCRTPTransceiver *transceiver)
{
    GstWebRTCRTPSender *sender = nullptr;
    g_object_get(transceiver, "sender", &sender, nullptr);
    if (!sender) {
        return {};
    }
    GstWebRTCDTLSTransport *transport = nullptr;
    g_object_get(sender, "transport", &transport, nullptr);
    gst_object_unref(sender);
    if (!transport) {
        return {};
    }
    GstWebRTCDTLSTransportState state = GST_WEBRTC_DTLS_TRANSPORT_STATE_NEW;
    g_object_get(transport, "state", &state, nullptr);
    gst_object_unref(transport);
    switch (state) {
    case GST_WEBRTC_DTLS_TRANSPORT_STATE_NEW:
        return QStringLiteral("new");
    case GST_WEBRTC_DTLS_TRANSPORT_STATE_CLOSED:
        return QStringLiteral("closed");
    case GST_WEBRTC_DTLS_TRANSPORT_STATE_FAILED:
        return QStringLiteral("failed");
    case GST_WEBRTC_DTLS_TRANSPORT_STATE_CONNECTING:
        return QStringLiteral("connecting");
    case GST_WEBRTC_DTLS_TRANSPORT_STATE_CONNECTED:
        return QStringLiteral("connected");
    }
    return {};
}

} // namespace webrtc::gst
