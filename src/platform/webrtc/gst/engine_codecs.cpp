/*
 * Works out which codecs this engine can use and translates between their descriptions:
 * capabilities, SDP entries and caps for webrtcbin. engineCodecs is the root: engineCodec and
 * negotiatedCodec search the list it builds, so a codec whose elements are not installed is not
 * matched either. The NegotiatedCodec that comes from an offer or answer, or from offeredCodec, is
 * what codecPreferenceCaps writes out. Nothing is cached; each call looks the elements up again.
 */
#include "platform/webrtc/gst/engine_codecs.h"

#include "platform/webrtc/gst/gst_runtime.h"

#include <gst/gst.h>

namespace webrtc::gst {

namespace {

// engineCodec compares these lines as whole strings, so a change of order or spacing here stops
// capabilities that carry the former text from matching.
const QString kH264Fmtp = QStringLiteral("level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f");
const QString kOpusFmtp = QStringLiteral("minptime=10;useinbandfec=1");

bool hasAll(std::initializer_list<const char *> factories)
{
    for (const char *factory : factories) {
        if (!hasElementFactory(factory)) {
            return false;
        }
    }
    return true;
}

// Expects a key already in lower case, as upper case letters are refused. An empty key would pass,
// so the caller tests for that itself.
bool isFieldName(const QString &key)
{
    for (const QChar c : key) {
        if (!((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
              || c == QLatin1Char('-') || c == QLatin1Char('_'))) {
            return false;
        }
    }
    return true;
}

// Caps compare strings by case, and RTP caps in GStreamer carry these names in capitals, unlike
// the MIME types below.
const char *encodingName(CodecId id)
{
    switch (id) {
    case CodecId::vp8:
        return "VP8";
    case CodecId::h264:
        return "H264";
    case CodecId::opus:
        return "OPUS";
    }
    return "";
}

} // namespace

// A codec needs all four of its elements, since the engine both sends and receives it: with vp8enc
// but no vp8dec, VP8 is left out. The list may be empty.
QList<EngineCodec> engineCodecs(MediaKind kind)
{
    QList<EngineCodec> codecs;
    if (kind == MediaKind::video) {
        if (hasAll({"vp8enc", "vp8dec", "rtpvp8pay", "rtpvp8depay"})) {
            codecs.append({CodecId::vp8, {QStringLiteral("video/VP8"), 90000, std::nullopt, QString()}, 96});
        }
        if (hasAll({"x264enc", "avdec_h264", "rtph264pay", "rtph264depay"})) {
            codecs.append({CodecId::h264, {QStringLiteral("video/H264"), 90000, std::nullopt, kH264Fmtp}, 102});
        }
    } else if (hasAll({"opusenc", "opusdec", "rtpopuspay", "rtpopusdepay"})) {
        codecs.append({CodecId::opus, {QStringLiteral("audio/opus"), 48000, 2, kOpusFmtp}, 111});
    }
    return codecs;
}

std::optional<EngineCodec> engineCodec(const RtpCodecCapability &capability)
{
    // A type that does not begin with "audio/" is looked up among the video codecs, where an
    // unknown one finds no match and gives nullopt.
    const MediaKind kind = capability.mimeType.startsWith(QLatin1String("audio/"), Qt::CaseInsensitive) ? MediaKind::audio
                                                                                                         : MediaKind::video;
    for (const EngineCodec &codec : engineCodecs(kind)) {
        if (codec.capability.mimeType.compare(capability.mimeType, Qt::CaseInsensitive) == 0
            && codec.capability.clockRate == capability.clockRate && codec.capability.channels == capability.channels
            && codec.capability.sdpFmtpLine == capability.sdpFmtpLine) {
            return codec;
        }
    }
    return std::nullopt;
}

std::optional<NegotiatedCodec> negotiatedCodec(MediaKind kind, const SdpCodec &codec)
{
    for (const EngineCodec &own : engineCodecs(kind)) {
        // The part after the slash is the SDP name: "video/VP8" gives "VP8".
        const QString name = own.capability.mimeType.section(QLatin1Char('/'), 1);
        if (name.compare(codec.name, Qt::CaseInsensitive) != 0 || own.capability.clockRate != codec.clockRate) {
            continue;
        }
        // H.264 only in the packetisation mode the payloader and depayloader share (any profile
        // decodes); Opus always with its two channels.
        if (own.id == CodecId::h264 && fmtpParameter(codec.fmtp, QStringLiteral("packetization-mode")) != QStringLiteral("1")) {
            continue;
        }
        if (own.id == CodecId::opus && codec.channels != 2) {
            continue;
        }
        // The payload type and parameters are those of the session, not the engine's defaults:
        // H.264 offered as 125 in packetisation mode 1 stays 125, not 102.
        return NegotiatedCodec{own.id, codec.payloadType, codec.clockRate, codec.channels, codec.fmtp};
    }
    return std::nullopt;
}

NegotiatedCodec offeredCodec(const EngineCodec &codec)
{
    return {codec.id, codec.defaultPayloadType, codec.capability.clockRate, codec.capability.channels, codec.capability.sdpFmtpLine};
}

GstCaps *codecPreferenceCaps(MediaKind kind, const QList<NegotiatedCodec> &codecs, uint32_t ssrc)
{
    // One structure per codec in the list's order, which in caps is the order of preference. An
    // empty list gives empty caps.
    GstCaps *caps = gst_caps_new_empty();
    for (const NegotiatedCodec &codec : codecs) {
        GstStructure *structure = gst_structure_new("application/x-rtp", "media", G_TYPE_STRING,
                                                    kind == MediaKind::audio ? "audio" : "video", "encoding-name",
                                                    G_TYPE_STRING, encodingName(codec.id), "clock-rate", G_TYPE_INT,
                                                    codec.clockRate, "payload", G_TYPE_INT, codec.payloadType, "ssrc",
                                                    G_TYPE_UINT, ssrc, nullptr);
        if (codec.channels) {
            // The structure copies the string, so the temporary byte array need only last for this
            // call.
            gst_structure_set(structure, "encoding-params", G_TYPE_STRING, QByteArray::number(*codec.channels).constData(), nullptr);
        }
        // webrtcbin writes the string fields it does not know into the fmtp line.
        for (const QString &parameter : codec.fmtp.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            // Split at the first equals sign only, so a value may contain more of them: "
            // Key=ab==" gives the key "key" and the value "ab==".
            const QString key = parameter.section(QLatin1Char('='), 0, 0).trimmed().toLower();
            const QString value = parameter.section(QLatin1Char('='), 1).trimmed();
            // A parameter that fails a test, such as one without a value, is left out alone; the
            // codec keeps its other fields.
            if (!key.isEmpty() && !value.isEmpty() && key.size() <= 64 && value.size() <= 256
                && isFieldName(key)) {
                gst_structure_set(structure, key.toUtf8().constData(), G_TYPE_STRING, value.toUtf8().constData(), nullptr);
            }
        }
        gst_caps_append_structure(caps, structure);
    }
    return caps;
}

} // namespace webrtc::gst
