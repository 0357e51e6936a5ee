/*
 * Reads a session description into one SdpSection per media line, and offers small text rewrites
 * and lookups on descriptions and fmtp values. parseSdpSections is the strict path: it checks
 * size, version line and line form, opens a section at each "m=" line and hands the "a=" lines
 * after it to readAttribute. Bad input leaves it as a MediaError, with syntax for malformed text
 * and invalidArgument for exceeded limits. The rewrites withoutBundleOnly and withoutRepeatedFmtp
 * work on the lines alone and do not validate them, and neither do repairSsrcs and fmtpParameter,
 * which skip what they cannot read.
 */
#include "platform/webrtc/gst/sdp_sections.h"

#include "platform/webrtc/media_error.h"


namespace webrtc::gst {

namespace {

[[noreturn]] void malformed(const char *what)
{
    throw MediaError(MediaErrorKind::syntax, std::string("The session description is malformed: ") + what + ".");
}

// Accepts both CRLF and LF endings. Empty lines at the end are dropped, since the final line break
// would otherwise leave one that fails the x=value check; an empty line in the middle stays and is
// malformed to parseSdpSections.
QStringList sdpLines(const QString &sdp)
{
    QStringList lines = sdp.split(QLatin1Char('\n'));
    for (QString &line : lines) {
        if (line.endsWith(QLatin1Char('\r'))) {
            line.chop(1);
        }
    }
    while (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

// Both bounds are inclusive. Empty text, stray characters and numbers too big for an int all end
// in the same syntax error, named by `what`.
int parseNumber(QStringView text, int low, int high, const char *what)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < low || value > high) {
        malformed(what);
    }
    return value;
}

// "111 opus/48000/2" names payload type 111 opus, with clock rate 48000 and 2 channels. Without
// the third part, channels keeps the value it had.
void readRtpmap(SdpSection &section, QStringView value)
{
    // "<pt> <name>/<clock>[/<channels>]"
    const qsizetype space = value.indexOf(QLatin1Char(' '));
    if (space <= 0) {
        malformed("rtpmap");
    }
    const int pt = parseNumber(value.left(space), 0, 127, "rtpmap payload type");
    const QList<QStringView> parts = value.mid(space + 1).trimmed().split(QLatin1Char('/'));
    if (parts.size() < 2 || parts.size() > 3 || parts[0].isEmpty()) {
        malformed("rtpmap");
    }
    // Only formats listed on the media line have an entry, so a mapping for any other payload type
    // changes nothing. The loop does not stop at a match, which covers a payload type listed
    // twice.
    for (SdpCodec &codec : section.codecs) {
        if (codec.payloadType == pt) {
            codec.name = parts[0].toString();
            codec.clockRate = parseNumber(parts[1], 1, 10'000'000, "rtpmap clock rate");
            if (parts.size() == 3) {
                codec.channels = parseNumber(parts[2], 1, 255, "rtpmap channels");
            }
        }
    }
}

// Stores the parameters as one string, which fmtpParameter can take apart later. A second fmtp
// line for the same payload type replaces the first.
void readFmtp(SdpSection &section, QStringView value)
{
    const qsizetype space = value.indexOf(QLatin1Char(' '));
    if (space <= 0) {
        malformed("fmtp");
    }
    const int pt = parseNumber(value.left(space), 0, 127, "fmtp payload type");
    for (SdpCodec &codec : section.codecs) {
        if (codec.payloadType == pt) {
            codec.fmtp = value.mid(space + 1).trimmed().toString();
        }
    }
}

// Serves both the media-level msid and the form on ssrc lines, so the same ids may come several
// times: a stream is added once and the first track id stays. "-" stands for no stream, yet the
// track after it is still read. A stream id over 256 characters makes the whole value ignored,
// while a long track id is cut.
void readMsid(SdpSection &section, QStringView value)
{
    const QList<QStringView> parts = value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.isEmpty() || parts[0].size() > 256) {
        return;
    }
    if (parts[0] != QLatin1String("-") && !section.streamIds.contains(parts[0].toString())) {
        section.streamIds.append(parts[0].toString());
    }
    if (parts.size() > 1 && section.trackId.isEmpty()) {
        section.trackId = parts[1].left(256).toString();
    }
}

void readAttribute(SdpSection &section, QStringView attribute)
{
    // Splits at the first colon only, so the value may hold more of them. Flags such as "sendrecv"
    // have no colon and get an empty value.
    const qsizetype colon = attribute.indexOf(QLatin1Char(':'));
    const QStringView name = colon < 0 ? attribute : attribute.left(colon);
    const QStringView value = colon < 0 ? QStringView() : attribute.mid(colon + 1);
    if (name == QLatin1String("mid")) {
        if (value.isEmpty() || value.size() > 256) {
            malformed("mid");
        }
        section.mid = value.toString();
    } else if (name == QLatin1String("rtpmap")) {
        readRtpmap(section, value);
    } else if (name == QLatin1String("fmtp")) {
        readFmtp(section, value);
    } else if (name == QLatin1String("sendrecv")) {
        // When a section has several direction lines, the last one holds.
        section.direction = TransceiverDirection::sendrecv;
    } else if (name == QLatin1String("sendonly")) {
        section.direction = TransceiverDirection::sendonly;
    } else if (name == QLatin1String("recvonly")) {
        section.direction = TransceiverDirection::recvonly;
    } else if (name == QLatin1String("inactive")) {
        section.direction = TransceiverDirection::inactive;
    } else if (name == QLatin1String("msid")) {
        readMsid(section, value);
    } else if (name == QLatin1String("ssrc")) {
        // "<ssrc> msid:<stream> <track>", the form without a media-level msid
        const qsizetype at = value.indexOf(QLatin1String(" msid:"));
        // In "1234 msid:s t" the match is at 4, and skipping the 6 characters of " msid:" leaves
        // "s t". Other ssrc attributes, such as cname, do not match and are ignored.
        if (at > 0) {
            readMsid(section, value.mid(at + 6));
        }
    } else if (name == QLatin1String("bundle-only")) {
        section.bundleOnly = true;
    }
}

SdpSection readMediaLine(QStringView value)
{
    // "<media> <port>[/<count>] <proto> <fmt> ..."
    const QList<QStringView> parts = value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() < 4) {
        malformed("media line");
    }
    // The first three parts are media, port and protocol, so the rest is the number of formats.
    if (parts.size() - 3 > kMaxSdpFormats) {
        throw MediaError(MediaErrorKind::invalidArgument, "The session description has too many formats.");
    }
    SdpSection section;
    section.media = parts[0].toString();
    // For "9/2" only the 9 counts; the port count after the slash is dropped.
    section.port = parseNumber(parts[1].split(QLatin1Char('/')).first(), 0, 65535, "port");
    // Formats are payload numbers only under an RTP protocol. A data channel section lists a word
    // there, which parseNumber would reject, so its codecs stay empty.
    const bool rtp = parts[2].contains(QLatin1String("RTP"));
    for (qsizetype i = 3; rtp && i < parts.size(); ++i) {
        section.codecs.append(SdpCodec{.payloadType = parseNumber(parts[i], 0, 127, "payload type")});
    }
    return section;
}

} // namespace

// Empty for sections that are neither audio nor video, such as "application".
std::optional<MediaKind> SdpSection::kind() const
{
    if (media == QLatin1String("audio")) {
        return MediaKind::audio;
    }
    if (media == QLatin1String("video")) {
        return MediaKind::video;
    }
    return std::nullopt;
}

// Port 0 normally marks a rejected section, but a bundle-only one is also written with port 0 and
// is still in use.
bool SdpSection::carriesMedia() const
{
    return kind().has_value() && (port != 0 || bundleOnly);
}

// Returns the sections in the order of their media lines. A description with only a session part
// is valid and gives an empty list.
QList<SdpSection> parseSdpSections(const QString &sdp)
{
    // The size is tested before the text is split, so an oversized description costs no further
    // work.
    if (sdp.size() > kMaxSdpCharacters) {
        throw MediaError(MediaErrorKind::invalidArgument, "The session description is too long.");
    }
    const QStringList lines = sdpLines(sdp);
    if (lines.isEmpty() || lines.first() != QLatin1String("v=0")) {
        malformed("no version line");
    }
    bool origin = false;
    bool name = false;
    QList<SdpSection> sections;
    for (const QString &line : lines) {
        if (line.size() < 2 || line[1] != QLatin1Char('=') || line[0] < QLatin1Char('a') || line[0] > QLatin1Char('z')) {
            malformed("a line is not of the form x=value");
        }
        const QStringView value = QStringView(line).mid(2);
        switch (line[0].toLatin1()) {
        case 'o':
            origin = true;
            break;
        case 's':
            name = true;
            break;
        case 'm':
            // Testing before the append lets exactly kMaxSdpSections through.
            if (sections.size() == kMaxSdpSections) {
                throw MediaError(MediaErrorKind::invalidArgument, "The session description has too many media sections.");
            }
            sections.append(readMediaLine(value));
            break;
        case 'a':
            // Attributes before the first media line belong to the session and are not read, so a
            // direction given there does not reach the sections.
            if (!sections.isEmpty()) {
                readAttribute(sections.last(), value);
            }
            break;
        default:
            break;
        }
    }
    // Only the presence of the two lines is required; their position is not checked.
    if (!origin || !name) {
        malformed("no origin or session name");
    }
    // The media line creates codecs without names and the rtpmap lines name them later, so the
    // nameless ones can be removed only after all lines are read.
    for (SdpSection &section : sections) {
        // Formats without an rtpmap (static payload types) are none this engine sends.
        section.codecs.removeIf([](const SdpCodec &codec) { return codec.name.isEmpty(); });
    }
    return sections;
}

// Rewrites bundle-only sections as ordinary ones: the attribute goes, and "m=video 0 ..." becomes
// "m=video 9 ...". If the text holds any CRLF, every line of the result ends in CRLF, otherwise in
// LF.
QString withoutBundleOnly(const QString &sdp)
{
    const QString separator = sdp.contains(QLatin1String("\r\n")) ? QStringLiteral("\r\n") : QStringLiteral("\n");
    const QStringList lines = sdpLines(sdp);
    // Each section's lines, the session part first.
    QList<QStringList> parts{{}};
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("m="))) {
            parts.append(QStringList());
        }
        parts.last().append(line);
    }
    // Index 0 is the session part and 1 the first media section; both pass through unchanged.
    for (qsizetype i = 2; i < parts.size(); ++i) {
        QStringList &section = parts[i];
        if (section.removeAll(QStringLiteral("a=bundle-only")) == 0) {
            continue;
        }
        QStringList media = section.first().split(QLatin1Char(' '));
        // Once the attribute is gone, port 0 would read as a rejected section, as carriesMedia
        // shows. Sections that had port 0 without the attribute never get here and stay rejected.
        if (media.size() > 1 && media[1] == QLatin1String("0")) {
            media[1] = QStringLiteral("9");
            section.first() = media.join(QLatin1Char(' '));
        }
    }
    QString result;
    for (const QStringList &part : parts) {
        for (const QString &line : part) {
            result += line + separator;
        }
    }
    return result;
}

// Turns "a=fmtp:96 apt=95;APT=95" into "a=fmtp:96 apt=95". Other lines, and fmtp lines without a
// space, keep their text; line endings are made uniform.
QString withoutRepeatedFmtp(const QString &sdp)
{
    const QString separator = sdp.contains(QLatin1String("\r\n")) ? QStringLiteral("\r\n") : QStringLiteral("\n");
    QString result;
    for (const QString &line : sdpLines(sdp)) {
        const qsizetype space = line.indexOf(QLatin1Char(' '));
        if (!line.startsWith(QLatin1String("a=fmtp:")) || space < 0) {
            result += line + separator;
            continue;
        }
        QStringList kept;
        QStringList seen;
        for (const QString &part : line.mid(space + 1).split(QLatin1Char(';'))) {
            // Case and outer spaces are ignored for the comparison only, and the kept part retains
            // its spelling. The whole key=value is compared, so one key with two different values
            // stays twice, as do repeated parts without '='.
            const QString normalised = part.trimmed().toLower();
            if (normalised.contains(QLatin1Char('=')) && seen.contains(normalised)) {
                continue;
            }
            seen.append(normalised);
            kept.append(part);
        }
        result += line.left(space + 1) + kept.join(QLatin1Char(';')) + separator;
    }
    return result;
}

// "a=ssrc-group:FID 111 222" yields 222, the source that repeats the packets of 111. The result
// has the form StatsContext::repairStreams takes.
QSet<uint32_t> repairSsrcs(const QString &sdp)
{
    QSet<uint32_t> repairs;
    for (const QString &line : sdpLines(sdp)) {
        if (!line.startsWith(QLatin1String("a=ssrc-group:FID "))) {
            continue;
        }
        // 17 is the length of the prefix tested above. A group without exactly two sources leaves
        // `ok` false and is skipped, as is a second source that is not a 32-bit number.
        const QStringList sources = line.mid(17).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        bool ok = false;
        const uint32_t repair = sources.size() == 2 ? sources[1].toUInt(&ok) : 0;
        if (ok) {
            repairs.insert(repair);
        }
    }
    return repairs;
}

// The key matches in any case and the first match wins. With "a=1;b=", "b" gives an empty string
// while "c" gives nullopt, so callers can tell an empty value from a missing one. The value runs
// from the first '=' and may contain others.
std::optional<QString> fmtpParameter(const QString &fmtp, const QString &key)
{
    for (const QStringView part : QStringView(fmtp).split(QLatin1Char(';'))) {
        const QStringView trimmed = part.trimmed();
        const qsizetype equals = trimmed.indexOf(QLatin1Char('='));
        if (equals > 0 && trimmed.left(equals).compare(key, Qt::CaseInsensitive) == 0) {
            return trimmed.mid(equals + 1).toString();
        }
    }
    return std::nullopt;
}

} // namespace webrtc::gst
