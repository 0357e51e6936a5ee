/*
 * Holds screen audio to stereo Opus at 48 kHz, both in SDP text and in a peer's codec preferences.
 * readAudio turns the text into lines plus one record per active audio section, and opusParameters
 * reads a payload type's format line from that. configureScreenAudioStereo uses both to write the
 * wanted settings into a description, while validateScreenAudioStereo checks that they are there.
 * Text that breaks the rules throws FormatError; text without active audio is accepted and left
 * alone.
 */
#include "features/screen_sharing/runtime/screen_audio_codec.h"

#include "features/screen_sharing/runtime/screen_sdp_text.h"
#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/text/utf16.h"
#include "shared/text/whole_text_pattern.h"

#include <QHash>
#include <QRegularExpression>

#include <cmath>
#include <utility>

namespace {

// One audio section that is neither disabled nor inactive. Lines are held as indexes into
// AudioSdp::lines, so that list must stay unchanged while sections are in use.
struct AudioSection {
    QList<int> payloadTypes;
    qsizetype mLine = 0;
    // Filled only when packet time is to be configured and the section receives; empty otherwise,
    // even if the text has such a line.
    std::optional<qsizetype> ptimeLine;
    bool sends = false;
    bool receives = false;
    QHash<int, qsizetype> rtpmapLines;
    QHash<int, qsizetype> fmtpLines;
};

struct AudioSdp {
    // The line ending found in the text, used again when the lines are joined.
    QString ending;
    QStringList lines;
    QList<AudioSection> sections;
};

using Parameters = QList<std::pair<QString, QString>>;

const QStringList &directionLines()
{
    static const QStringList lines{QStringLiteral("a=sendrecv"), QStringLiteral("a=sendonly"),
                                   QStringLiteral("a=recvonly"), QStringLiteral("a=inactive")};
    return lines;
}

// The one direction among the lines [from, to), `fallback` without one.
QString directionOf(const QStringList &lines, qsizetype from, qsizetype to, const QString &fallback)
{
    std::optional<QString> found;
    for (qsizetype i = from; i < to; ++i) {
        if (directionLines().contains(lines[i])) {
            // A second direction line is refused even if it repeats the first.
            if (found) {
                throw FormatError("Ambiguous screen audio direction.");
            }
            // Drops the "a=" prefix: "a=sendonly" becomes "sendonly".
            found = lines[i].mid(2);
        }
    }
    return found.value_or(fallback);
}

// A lenient look for an audio section: any line break counts.
bool mentionsAudio(const QString &sdp)
{
    static const QRegularExpression audioLine(QStringLiteral("(?:^|[\\r\\n])m=audio "));
    return audioLine.match(sdp).hasMatch();
}

// Reads the active audio sections and checks them on the way. With configurePacketTime the packet
// time lines of receiving sections are checked and located too; without it they are ignored.
AudioSdp readAudio(const QString &sdp, bool configurePacketTime)
{
    AudioSdp reading;
    // A single CRLF anywhere makes CRLF the ending for the whole text.
    reading.ending = sdp.contains(u"\r\n") ? QStringLiteral("\r\n") : QStringLiteral("\n");
    // Mixed endings are refused on the whole text first: a stray ending before "m=audio" would
    // otherwise hide the audio section from these rules while a lenient reader still sees it.
    if (mentionsAudio(sdp)) {
        // Removing the chosen ending must leave no break behind. In "v=0\r\nm=audio 9 ...\n" the
        // CRLF goes and the lone "\n" remains, so the text is refused.
        QString stripped = sdp;
        stripped.remove(reading.ending);
        if (stripped.contains(u'\r') || stripped.contains(u'\n')) {
            throw FormatError("Invalid screen audio SDP line ending.");
        }
    }
    // A final line ending yields an empty last entry, which makes a later join restore it.
    reading.lines = sdp.split(reading.ending);
    const QStringList &lines = reading.lines;
    QList<qsizetype> mLines;
    bool hasAudio = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].startsWith(u"m=")) {
            mLines.append(i);
            hasAudio = hasAudio || lines[i].startsWith(u"m=audio ");
        }
    }
    if (!hasAudio) {
        return reading;
    }
    // Direction lines before the first media line set the default for the sections; without one it
    // is sendrecv.
    const QString session = directionOf(lines, 0, mLines.first(), QStringLiteral("sendrecv"));

    static const QRegularExpression spaces(QStringLiteral(" +"));
    static const WholeTextPattern integer(u"-?[0-9]+");
    static const WholeTextPattern ptime(u"a=ptime:[0-9]+(?:\\.[0-9]+)?");
    static const WholeTextPattern rtpmap(u"a=rtpmap:([0-9]+) ([^ /]+)/([0-9]+)(?:/([0-9]+))?");
    static const WholeTextPattern fmtp(u"a=fmtp:([0-9]+) (.*)");
    for (qsizetype s = 0; s < mLines.size(); ++s) {
        const qsizetype start = mLines[s];
        // A section runs to the next media line of whatever kind, or to the end of the text.
        const qsizetype end = s + 1 < mLines.size() ? mLines[s + 1] : lines.size();
        if (!lines[start].startsWith(u"m=audio ")) {
            continue;
        }
        const QStringList fields = lines[start].split(spaces);
        // The port may carry a count: "9/2" gives "9".
        const QString portText = fields.size() > 1 ? fields[1].section(u'/', 0, 0) : QString();
        bool portOk = false;
        const qint64 port = integer.matches(portText) ? portText.toLongLong(&portOk) : -1;
        // Four fields are the least: media, port, protocol and one payload type, as in "m=audio 9
        // UDP/TLS/RTP/SAVPF 111".
        if (fields.size() < 4 || !portOk || port < 0 || port > 65535) {
            throw FormatError("Invalid screen audio media line.");
        }
        // Port 0 marks a section as switched off, so its payload types are not checked at all.
        if (port == 0) {
            continue;
        }
        const QString direction = directionOf(lines, start + 1, end, session);
        if (direction == u"inactive") {
            continue;
        }
        AudioSection section;
        section.mLine = start;
        // Seen from the side that wrote the text: sendrecv sets both flags, sendonly just this
        // one, recvonly just the next.
        section.sends = direction != u"recvonly";
        section.receives = direction != u"sendonly";
        for (qsizetype i = 3; i < fields.size(); ++i) {
            const auto type = screenSdpPayloadType(fields[i]);
            // A payload type listed twice is refused, which keeps the line maps below to one entry
            // per type.
            if (!type || section.payloadTypes.contains(*type)) {
                throw FormatError("Invalid screen audio payload list.");
            }
            section.payloadTypes.append(*type);
        }
        for (qsizetype i = start + 1; i < end; ++i) {
            const QString &line = lines[i];
            if (configurePacketTime && section.receives && line.startsWith(u"a=ptime:")) {
                bool ok = false;
                const double value = ptime.matches(line) ? line.mid(8).toDouble(&ok) : 0.0;
                // "a=ptime:20" gives 20 and is accepted; zero, an unreadable number or a second
                // such line is refused.
                if (section.ptimeLine || !ok || !std::isfinite(value) || value <= 0) {
                    throw FormatError("Invalid screen Opus packet time.");
                }
                section.ptimeLine = i;
                continue;
            }
            if (const auto map = rtpmap.match(line)) {
                const auto type = screenSdpPayloadType(map->captured(1));
                // Mappings for types the media line does not list have no effect and are passed
                // over.
                if (!type || !section.payloadTypes.contains(*type)) {
                    continue;
                }
                // Every listed type must be Opus, not just one of them. "a=rtpmap:111
                // opus/48000/2" passes, while a listed 0 with "PCMU/8000" fails the whole text.
                if (section.rtpmapLines.contains(*type) || map->captured(2).toLower() != u"opus"
                    || map->captured(3) != u"48000" || map->captured(4) != u"2") {
                    throw FormatError("Screen audio requires Opus 48000/2.");
                }
                section.rtpmapLines.insert(*type, i);
                continue;
            }
            if (const auto parameters = fmtp.match(line)) {
                const auto type = screenSdpPayloadType(parameters->captured(1));
                if (!type || !section.payloadTypes.contains(*type)) {
                    continue;
                }
                if (section.fmtpLines.contains(*type)) {
                    throw FormatError("Duplicate screen Opus fmtp line.");
                }
                section.fmtpLines.insert(*type, i);
            }
        }
        for (const int type : section.payloadTypes) {
            // Types without a mapping are refused, even well-known static ones.
            // configureScreenAudioStereo relies on this when it looks up the mapping line to
            // insert after.
            if (!section.rtpmapLines.contains(type)) {
                throw FormatError("Missing screen Opus payload mapping.");
            }
        }
        reading.sections.append(std::move(section));
    }
    return reading;
}

// Accepts plain digits from 8000 to 48000, both included. A number too large for 64 bits leaves ok
// false and is refused.
bool rateHint(const QString &value)
{
    static const WholeTextPattern digits(u"[0-9]+");
    bool ok = false;
    const qint64 rate = digits.matches(value) ? value.toLongLong(&ok) : 0;
    return ok && rate >= 8000 && rate <= 48000;
}

// Gives a null string for a missing key. That cannot be mistaken for a real value, because
// opusParameters refuses empty ones.
QString parameter(const Parameters &parameters, QStringView key)
{
    for (const auto &[name, value] : parameters) {
        if (name == key) {
            return value;
        }
    }
    return {};
}

bool hasParameter(const Parameters &parameters, QStringView key)
{
    for (const auto &entry : parameters) {
        if (entry.first == key) {
            return true;
        }
    }
    return false;
}

// Splits the type's format line into pairs, in their written order and with keys in lower case.
// "a=fmtp:111 minptime=10;useinbandfec=1" gives minptime 10 and useinbandfec 1; a type without
// such a line gives an empty list.
Parameters opusParameters(const AudioSdp &reading, const AudioSection &section, int type)
{
    Parameters parameters;
    const auto found = section.fmtpLines.constFind(type);
    if (found == section.fmtpLines.cend()) {
        return parameters;
    }
    const QString &line = reading.lines[*found];
    const qsizetype space = line.indexOf(u' ');
    const QString text = space < 0 ? QString() : line.mid(space + 1);
    for (const QString &part : text.split(u';')) {
        // Empty parts are tolerated, so a trailing semicolon does no harm.
        if (part.trimmed().isEmpty()) {
            continue;
        }
        const QStringList pieces = part.split(u'=');
        if (pieces.size() != 2 || pieces[0].trimmed().isEmpty() || pieces[1].trimmed().isEmpty()) {
            throw FormatError("Invalid screen Opus parameter.");
        }
        const QString key = pieces[0].trimmed().toLower();
        // Compared after lowering the case, so "Stereo=1;stereo=0" is a duplicate and not two
        // settings.
        if (hasParameter(parameters, key)) {
            throw FormatError("Duplicate screen Opus parameter.");
        }
        parameters.append({key, pieces[1].trimmed()});
    }
    for (const QStringView key : {QStringView(u"stereo"), QStringView(u"sprop-stereo")}) {
        if (hasParameter(parameters, key) && parameter(parameters, key) != u"0" && parameter(parameters, key) != u"1") {
            throw FormatError("Invalid screen Opus stereo parameter.");
        }
    }
    for (const QStringView key : {QStringView(u"maxplaybackrate"), QStringView(u"sprop-maxcapturerate")}) {
        // A missing rate hint counts as 48000 and passes; only a written one can fail.
        if (!rateHint(hasParameter(parameters, key) ? parameter(parameters, key) : QStringLiteral("48000"))) {
            throw FormatError("Invalid screen Opus rate hint.");
        }
    }
    return parameters;
}

// Overwrites in place or appends, so other parameters keep their order and no key appears twice.
void setParameter(Parameters &parameters, const QString &key, const QString &value)
{
    for (auto &entry : parameters) {
        if (entry.first == key) {
            entry.second = value;
            return;
        }
    }
    parameters.append({key, value});
}

} // namespace

Json ScreenAudioCapability::toMap() const
{
    // An unknown channel count is written as null, so the key is present either way.
    return Json{
        {"channels", capability.channels ? Json(*capability.channels) : Json(nullptr)},
        {"clockRate", capability.clockRate},
        {"mimeType", utf16::toUtf8(capability.mimeType)},
        {"sdpFmtpLine", utf16::toUtf8(capability.sdpFmtpLine)},
        {"numChannels", numChannels},
    };
}

QList<ScreenAudioCapability> screenAudioCodecPreferences(const QList<ScreenRtpCodecCapability> &capabilities)
{
    QList<ScreenAudioCapability> opus;
    for (const ScreenRtpCodecCapability &capability : capabilities) {
        // The type name is compared without regard to case, rate and channels exactly. A
        // capability with no channel count does not equal 2 and is left out.
        if (capability.mimeType.toLower() == u"audio/opus" && capability.clockRate == 48000
            && capability.channels == 2) {
            opus.append(ScreenAudioCapability{capability, 2});
        }
    }
    return opus;
}

// Limits the peer's audio transceivers to the Opus capabilities that qualify. Does nothing if a
// given offer has no active audio or the peer has no audio transceiver; a malformed offer throws
// before the peer is touched.
QCoro::Task<void> preferScreenAudioCodec(std::shared_ptr<ScreenPeerCodecControl> peer,
                                         std::optional<QString> remoteOffer)
{
    if (remoteOffer && readAudio(*remoteOffer, false).sections.isEmpty()) {
        co_return;
    }
    QList<std::shared_ptr<ScreenRtpTransceiver>> audio;
    for (const auto &transceiver : peer->transceivers()) {
        // Either track kind is enough, so a transceiver that only receives audio is included.
        if (transceiver->senderTrackKind() == QStringLiteral("audio")
            || transceiver->receiverTrackKind() == QStringLiteral("audio")) {
            audio.append(transceiver);
        }
    }
    if (audio.isEmpty()) {
        co_return;
    }
    // Both queries are started before the first is awaited, so they can overlap.
    auto senderRead = peer->senderCapabilities(QStringLiteral("audio"));
    auto receiverRead = peer->receiverCapabilities(QStringLiteral("audio"));
    const QList<ScreenRtpCodecCapability> sender = co_await std::move(senderRead);
    const QList<ScreenRtpCodecCapability> receiver = co_await std::move(receiverRead);
    for (const auto &transceiver : audio) {
        const bool sends = transceiver->senderTrackKind() == QStringLiteral("audio");
        // A transceiver with an audio sender is matched against what can be sent, the others
        // against what can be received.
        const QList<ScreenAudioCapability> preferences = screenAudioCodecPreferences(sends ? sender : receiver);
        // In WebRTC an empty preference list means the default codecs, which would let others in,
        // so it is refused here.
        if (preferences.isEmpty()) {
            throw FormatError("Screen audio requires supported Opus 48000/2.");
        }
        QList<ScreenRtpCodecCapability> list;
        for (const ScreenAudioCapability &capability : preferences) {
            list.append(capability.capability);
        }
        co_await transceiver->setCodecPreferences(std::move(list));
    }
}

// Asks for 10 ms packets and stereo in the active audio sections and returns the new text; without
// such sections the input comes back as it was. A sendrecv line "a=fmtp:111 minptime=10" becomes
// "a=fmtp:111
// minptime=10;stereo=1;maxplaybackrate=48000;sprop-stereo=1;sprop-maxcapturerate=48000".
QString configureScreenAudioStereo(const QString &sdp)
{
    const AudioSdp reading = readAudio(sdp, true);
    if (reading.sections.isEmpty()) {
        return sdp;
    }
    // Edits are collected by line index and applied in one pass at the end. Changing the list
    // straight away would shift the indexes the sections hold.
    QHash<qsizetype, QString> replaced;
    QHash<qsizetype, QStringList> insertedAfter;
    for (const AudioSection &section : reading.sections) {
        if (section.receives) {
            if (section.ptimeLine) {
                replaced.insert(*section.ptimeLine, QStringLiteral("a=ptime:10"));
            } else {
                insertedAfter[section.mLine].append(QStringLiteral("a=ptime:10"));
            }
        }
        for (const int type : section.payloadTypes) {
            Parameters parameters = opusParameters(reading, section, type);
            // These two describe what this side wants to receive, the sprop- pair what it sends. A
            // sendonly section therefore gets only the latter.
            if (section.receives) {
                setParameter(parameters, QStringLiteral("stereo"), QStringLiteral("1"));
                setParameter(parameters, QStringLiteral("maxplaybackrate"), QStringLiteral("48000"));
            }
            if (section.sends) {
                setParameter(parameters, QStringLiteral("sprop-stereo"), QStringLiteral("1"));
                setParameter(parameters, QStringLiteral("sprop-maxcapturerate"), QStringLiteral("48000"));
            }
            QStringList written;
            for (const auto &[key, value] : parameters) {
                written.append(key + u'=' + value);
            }
            const QString line = QStringLiteral("a=fmtp:%1 ").arg(type) + written.join(u';');
            if (const auto fmtp = section.fmtpLines.constFind(type); fmtp != section.fmtpLines.cend()) {
                replaced.insert(*fmtp, line);
            } else {
                // The mapping line exists for each listed type, since readAudio refuses a section
                // that lacks one.
                insertedAfter[section.rtpmapLines.value(type)].append(line);
            }
        }
    }
    QStringList out;
    out.reserve(reading.lines.size() + insertedAfter.size() * 2);
    for (qsizetype i = 0; i < reading.lines.size(); ++i) {
        // Lines without an edit fall back to their own text, and insertions follow the line they
        // belong to.
        out.append(replaced.value(i, reading.lines[i]));
        out.append(insertedAfter.value(i));
    }
    return out.join(reading.ending);
}

// Returns false when there is no active audio, true when every payload type asks for stereo in the
// section's directions, and throws otherwise. A recvonly section needs just stereo=1; a sendrecv
// one needs sprop-stereo=1 as well. A type with no format line fails.
bool validateScreenAudioStereo(const QString &sdp)
{
    const AudioSdp reading = readAudio(sdp, false);
    for (const AudioSection &section : reading.sections) {
        for (const int type : section.payloadTypes) {
            const Parameters parameters = opusParameters(reading, section, type);
            if ((section.receives && parameter(parameters, u"stereo") != u"1")
                || (section.sends && parameter(parameters, u"sprop-stereo") != u"1")) {
                throw FormatError("Screen Opus stereo was not negotiated.");
            }
        }
    }
    return !reading.sections.isEmpty();
}

// Tells whether the writer of the text sends audio in at least one active section. Disabled and
// inactive sections do not count, and malformed audio throws instead of giving false.
bool screenSdpSendsAudio(const QString &sdp)
{
    const AudioSdp reading = readAudio(sdp, false);
    for (const AudioSection &section : reading.sections) {
        if (section.sends) {
            return true;
        }
    }
    return false;
}
