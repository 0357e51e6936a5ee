/*
 * Reads the video sections of SDP texts and decides which codec a screen share can use. One parser
 * serves the choice of codec preferences, the rewriting of the local H264 description and the
 * check of an answer, so a malformed payload mapping raises FormatError in each of them. Local
 * capabilities may name either of two H264 profiles while a description on the wire must name
 * 42e02a, and the local rewrite bridges that gap. The registration probe builds on the same
 * preference choice and falls back to VP8 alone when it fails.
 */
#include "features/screen_sharing/runtime/screen_video_codec.h"

#include "base/async/scheduler.h"
#include "base/async/timeout.h"
#include "features/screen_sharing/runtime/screen_sdp_text.h"
#include "shared/errors/format_error.h"
#include "shared/text/whole_text_pattern.h"

#include <QHash>
#include <QMap>
#include <QRegularExpression>
#include <QSet>

#include <array>
#include <exception>

namespace {

// A clock rate of -1 stands for a number too large for qint64. It can't equal 90000, so the later
// clock checks refuse such a codec.
struct PayloadCodec {
    QString name; // lower case
    qint64 clockRate = -1;
};

// payloadTypes keeps the order of the m= line. The two maps are filled from attribute lines and
// may also hold payload types that the m= line doesn't list, so membership has to be tested on
// payloadTypes.
struct VideoSection {
    QList<int> payloadTypes;
    QHash<int, PayloadCodec> codecs;
    QHash<int, QString> fmtp;
};

constexpr qint64 kVideoClockRate = 90000;
// The names are compared exactly, so callers pass lower case text. These payloads accompany a
// primary codec and are never counted as the codec of the share.
const std::array<QStringView, 4> kRepairCodecs{u"rtx", u"red", u"ulpfec", u"flexfec-03"};

bool isRepairCodec(const QString &name)
{
    for (const QStringView repair : kRepairCodecs) {
        if (name == repair) {
            return true;
        }
    }
    return false;
}

QStringList sdpLines(const QString &sdp)
{
    static const QRegularExpression lineBreak(QStringLiteral("\r?\n"));
    return sdp.split(lineBreak);
}

// Walks the lines once, with `current` naming the video section that attributes belong to. It is
// null before the first m= line and inside other or rejected sections, whose attributes are
// therefore skipped. On return there is at least one section, and each listed payload type has a
// codec entry, which the helpers below rely on.
QList<VideoSection> videoSections(const QString &sdp)
{
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    static const WholeTextPattern integer(u"[0-9]+");
    static const WholeTextPattern rtpmap(u"a=rtpmap:([0-9]+) ([A-Za-z0-9._-]+)/([0-9]+)");
    static const WholeTextPattern fmtp(u"a=fmtp:([0-9]+) (.+)");
    QList<VideoSection> sections;
    VideoSection *current = nullptr;
    for (const QString &line : sdpLines(sdp)) {
        if (line.startsWith(u"m=")) {
            const QStringList fields = line.mid(2).split(whitespace);
            current = nullptr;
            if (fields.first() != u"video") {
                continue;
            }
            // For "m=video 9 UDP/TLS/RTP/SAVPF 96" the fields are the kind, port, protocol and
            // first payload type. That makes four the minimum and index 3 the start of the payload
            // types.
            if (fields.size() < 4 || !integer.matches(fields[1])) {
                throw FormatError("Invalid screen video media section.");
            }
            if (fields[1] == u"0") {
                continue; // a rejected section
            }
            VideoSection section;
            for (qsizetype i = 3; i < fields.size(); ++i) {
                const auto type = screenSdpPayloadType(fields[i]);
                if (!type || section.payloadTypes.contains(*type)) {
                    throw FormatError("Invalid screen video payload mapping.");
                }
                section.payloadTypes.append(*type);
            }
            sections.append(std::move(section));
            // The pointer aims into the list, and a later append may move the elements. It stays
            // valid because it is cleared at the next m= line and set anew after each append.
            current = &sections.last();
            continue;
        }
        if (!current) {
            continue;
        }
        if (line.startsWith(u"a=rtpmap:")) {
            const auto match = rtpmap.match(line);
            bool ok = false;
            // A line that doesn't match leaves `ok` false, and so does a number too large for int,
            // so one test covers both.
            const int type = match ? match->captured(1).toInt(&ok) : -1;
            if (!ok) {
                throw FormatError("Invalid screen video codec mapping.");
            }
            if (current->codecs.contains(type)) {
                throw FormatError("Duplicate screen video payload mapping.");
            }
            bool clockOk = false;
            const qint64 clock = match->captured(3).toLongLong(&clockOk);
            current->codecs.insert(type, PayloadCodec{match->captured(2).toLower(), clockOk ? clock : -1});
        } else if (line.startsWith(u"a=fmtp:")) {
            const auto match = fmtp.match(line);
            bool ok = false;
            const int type = match ? match->captured(1).toInt(&ok) : -1;
            if (!ok || current->fmtp.contains(type)) {
                throw FormatError("Invalid screen video codec parameters.");
            }
            current->fmtp.insert(type, match->captured(2));
        }
    }
    if (sections.isEmpty()) {
        throw FormatError("Screen answer has no admitted video payload.");
    }
    // This check has to wait for the end of the text, because the rtpmap lines come after the m=
    // line that lists their payload types.
    for (const VideoSection &section : sections) {
        for (const int type : section.payloadTypes) {
            if (!section.codecs.contains(type)) {
                throw FormatError("Screen answer has no admitted video payload.");
            }
        }
    }
    return sections;
}

// Keys and values are trimmed and put in lower case, so "Profile-Level-Id=42E01F;
// packetization-mode=1" yields profile-level-id 42e01f and packetization-mode 1. Parts without a
// key or an equals sign are skipped. A repeated key throws even when both values agree.
QMap<QString, QString> fmtpParameters(const QString &text)
{
    QMap<QString, QString> parameters;
    for (const QString &part : text.split(u';')) {
        const qsizetype equals = part.indexOf(u'=');
        if (part.trimmed().isEmpty() || equals <= 0) {
            continue;
        }
        const QString key = part.left(equals).trimmed().toLower();
        if (parameters.contains(key)) {
            throw FormatError("Duplicate screen codec parameter.");
        }
        parameters.insert(key, part.mid(equals + 1).trimmed().toLower());
    }
    return parameters;
}

// Packetization mode 1 and one of the given profiles are required, so a missing fmtp line fails.
// level-asymmetry-allowed may be absent, but when present it must be 0 or 1. A repeated parameter
// throws instead of returning false.
bool h264Fmtp(const std::optional<QString> &text, std::initializer_list<QStringView> profiles)
{
    const QMap<QString, QString> parameters = fmtpParameters(text.value_or(QString()));
    const QString profile = parameters.value(QStringLiteral("profile-level-id"));
    bool allowed = false;
    for (const QStringView candidate : profiles) {
        allowed = allowed || profile == candidate;
    }
    const auto asymmetry = parameters.constFind(QStringLiteral("level-asymmetry-allowed"));
    return parameters.value(QStringLiteral("packetization-mode")) == u"1" && allowed
        && (asymmetry == parameters.cend() || *asymmetry == u"0" || *asymmetry == u"1");
}

// The last two hex digits of profile-level-id are the level times ten: 1f is 31 for level 3.1, and
// 2a is 42 for level 4.2. Local capabilities may state either one.
bool h264FactoryFmtp(const std::optional<QString> &text)
{
    return h264Fmtp(text, {u"42e01f", u"42e02a"});
}

// Stricter than the factory check: a description still naming 42e01f fails here, which is why
// configureScreenLocalVideo rewrites it first.
bool h264WireFmtp(const std::optional<QString> &text)
{
    return h264Fmtp(text, {u"42e02a"});
}

std::optional<QString> fmtpOf(const VideoSection &section, int type)
{
    const auto found = section.fmtp.constFind(type);
    return found == section.fmtp.cend() ? std::nullopt : std::optional<QString>(*found);
}

// Callers that need one unambiguous codec demand exactly one entry here; with H264 on 96 and rtx
// on 97 the result is just 96.
QList<int> primaryPayloads(const VideoSection &section)
{
    QList<int> primaries;
    for (const int type : section.payloadTypes) {
        if (!isRepairCodec(section.codecs.value(type).name)) {
            primaries.append(type);
        }
    }
    return primaries;
}

// Checks that repair payloads refer to something the section really carries. An rtx payload must
// name, through apt, a listed h264 or vp8 payload or a listed red one. For ulpfec and flexfec-03
// only the clock rate is checked.
void validateRepairPayloads(const VideoSection &section)
{
    static const WholeTextPattern redList(u"[0-9]+(?:/[0-9]+)*");
    const auto primaryTarget = [&section](int type) {
        const QString &name = section.codecs.value(type).name;
        return section.payloadTypes.contains(type) && (name == u"h264" || name == u"vp8");
    };
    for (const int type : section.payloadTypes) {
        const PayloadCodec codec = section.codecs.value(type);
        if (!isRepairCodec(codec.name)) {
            continue;
        }
        if (codec.clockRate != kVideoClockRate) {
            throw FormatError("Invalid screen repair clock rate.");
        }
        const std::optional<QString> parameters = fmtpOf(section, type);
        if (codec.name == u"rtx") {
            const QString apt = fmtpParameters(parameters.value_or(QString())).value(QStringLiteral("apt"));
            const auto target = screenSdpPayloadType(apt);
            const bool valid = target
                && (primaryTarget(*target)
                    || (section.payloadTypes.contains(*target) && section.codecs.value(*target).name == u"red"));
            if (!valid) {
                throw FormatError("Invalid screen answer repair payload.");
            }
        } else if (codec.name == u"red" && parameters) {
            // RED may come without parameters. When it has them, they are a list such as "96/96",
            // and each element must be a listed h264 or vp8 payload.
            if (!redList.matches(*parameters)) {
                throw FormatError("Invalid screen RED primary payload.");
            }
            for (const QString &element : parameters->split(u'/')) {
                const auto target = screenSdpPayloadType(element);
                if (!target || !primaryTarget(*target)) {
                    throw FormatError("Invalid screen RED primary payload.");
                }
            }
        }
    }
}

// One matching payload is enough, because an offer may list several codecs; an answer is held to a
// single primary.
bool offerCarries(const VideoSection &section, ScreenVideoCodec codec)
{
    const QString name = screenVideoCodecName(codec);
    for (const int type : section.payloadTypes) {
        const PayloadCodec payload = section.codecs.value(type);
        if (payload.name == name && payload.clockRate == kVideoClockRate
            && (codec != ScreenVideoCodec::h264 || h264WireFmtp(fmtpOf(section, type)))) {
            return true;
        }
    }
    return false;
}

// The sender's track decides first; the receiver's kind serves transceivers that have no sender
// track.
std::optional<QString> mediaKind(const ScreenRtpTransceiver &transceiver)
{
    auto kind = transceiver.senderTrackKind();
    return kind ? kind : transceiver.receiverTrackKind();
}

} // namespace

// Returns the first capability that fits the codec, followed by the video repair capabilities in
// their given order. From VP8, H264 with 42e01f and rtx, a request for H264 yields H264 and rtx,
// and VP8 is left out. If nothing fits, it throws instead of returning an empty list.
QList<ScreenRtpCodecCapability> screenVideoCodecPreferences(const QList<ScreenRtpCodecCapability> &capabilities,
                                                           ScreenVideoCodec codec,
                                                           const std::optional<QString> &remoteOffer)
{
    // Without a remote offer only the local capabilities decide. With one, it must hold exactly
    // one accepted video section, and the codec must be in it.
    std::optional<VideoSection> offered;
    if (remoteOffer) {
        const QList<VideoSection> sections = videoSections(*remoteOffer);
        if (sections.size() != 1) {
            throw FormatError("Multiple screen video inputs.");
        }
        offered = sections.first();
    }
    const QString mime = QStringLiteral("video/") + screenVideoCodecName(codec);
    const ScreenRtpCodecCapability *primary = nullptr;
    for (const ScreenRtpCodecCapability &capability : capabilities) {
        if (capability.mimeType.toLower() != mime || capability.clockRate != kVideoClockRate) {
            continue;
        }
        if (codec == ScreenVideoCodec::h264 && !h264FactoryFmtp(capability.sdpFmtpLine)) {
            continue;
        }
        if (offered && !offerCarries(*offered, codec)) {
            continue;
        }
        primary = &capability;
        break;
    }
    if (!primary) {
        throw FormatError("No common supported screen video codec.");
    }
    QList<ScreenRtpCodecCapability> preferences{*primary};
    for (const ScreenRtpCodecCapability &capability : capabilities) {
        const QString lower = capability.mimeType.toLower();
        // Six is the length of "video/", so the rest is the bare codec name that isRepairCodec
        // expects.
        if (capability.clockRate == kVideoClockRate && lower.startsWith(u"video/") && isRepairCodec(lower.mid(6))) {
            preferences.append(capability);
        }
    }
    return preferences;
}

// The arguments are taken by value so that the peer and the offer outlive the suspensions.
// Transceivers are changed one at a time, and an exception leaves the earlier ones with their new
// preferences.
QCoro::Task<void> preferScreenVideoCodecs(std::shared_ptr<ScreenPeerCodecControl> peer, ScreenVideoCodec codec,
                                          std::optional<QString> remoteOffer)
{
    auto senderRead = peer->senderCapabilities(QStringLiteral("video"));
    auto receiverRead = peer->receiverCapabilities(QStringLiteral("video"));
    const QList<ScreenRtpCodecCapability> sender = co_await std::move(senderRead);
    const QList<ScreenRtpCodecCapability> receiver = co_await std::move(receiverRead);
    for (const auto &transceiver : peer->transceivers()) {
        if (mediaKind(*transceiver) != QStringLiteral("video")) {
            continue;
        }
        // A transceiver that sends video has to be given sender capabilities; the receiver list
        // serves those that only receive it.
        const bool sends = transceiver->senderTrackKind() == QStringLiteral("video");
        co_await transceiver->setCodecPreferences(screenVideoCodecPreferences(sends ? sender : receiver, codec, remoteOffer));
    }
}

// VP8 text is returned unread and unchanged. For H264 the text must hold one accepted video
// section with one primary payload in an accepted profile. Its 42e01f then becomes 42e02a, while a
// text that already names 42e02a keeps its parameters.
QString configureScreenLocalVideo(const QString &sdp, ScreenVideoCodec codec)
{
    if (codec == ScreenVideoCodec::vp8) {
        return sdp;
    }
    const QList<VideoSection> sections = videoSections(sdp);
    if (sections.size() != 1) {
        throw FormatError("Multiple screen video inputs.");
    }
    const VideoSection &section = sections.first();
    const QList<int> primaries = primaryPayloads(section);
    if (primaries.size() != 1) {
        throw FormatError("Unsupported local screen H264 format.");
    }
    const int primary = primaries.first();
    const PayloadCodec payload = section.codecs.value(primary);
    if (payload.name != u"h264" || payload.clockRate != kVideoClockRate || !h264FactoryFmtp(fmtpOf(section, primary))) {
        throw FormatError("Unsupported local screen H264 format.");
    }

    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    // The two groups keep the separator and the spacing before the value. The lookahead demands
    // that the value ends there, so a longer value that merely begins with 42e01f is not touched.
    static const QRegularExpression factoryProfile(
        QStringLiteral("(^|;)(\\s*profile-level-id\\s*=\\s*)42e01f(?=\\s*(?:;|$))"),
        QRegularExpression::CaseInsensitiveOption);
    const QString fmtpPrefix = QStringLiteral("a=fmtp:%1 ").arg(primary);
    // Splitting at the line feed alone leaves a carriage return at the end of its line, so joining
    // restores the original line endings. The pattern above accepts that trailing character as
    // whitespace.
    QStringList lines = sdp.split(u'\n');
    bool inVideo = false;
    for (QString &line : lines) {
        if (line.startsWith(u"m=")) {
            const QStringList fields = line.trimmed().split(whitespace);
            // Sections with port 0 are passed over as in the parser, so a rejected section that
            // uses the same payload number is not rewritten.
            inVideo = fields.size() > 1 && fields[0] == u"m=video" && fields[1] != u"0";
            continue;
        }
        if (inVideo && line.startsWith(fmtpPrefix)) {
            QString parameters = line.mid(fmtpPrefix.size());
            parameters.replace(factoryProfile, QStringLiteral("\\1\\2") + QStringLiteral("42e02a"));
            line = fmtpPrefix + parameters;
        }
    }
    // The joined text then goes through the answer check, which demands 42e02a and valid repair
    // payloads, so a rewrite that did not take effect throws here instead of being returned.
    const QString result = lines.join(u'\n');
    (void)screenVideoCodecFromAnswer(result, ScreenVideoCodec::h264);
    return result;
}

// Confirms an expected codec rather than detecting one: the returned value is the argument. The
// answer must have one accepted video section with one primary payload, so VP8 and H264 side by
// side are refused as ambiguous.
ScreenVideoCodec screenVideoCodecFromAnswer(const QString &sdp, ScreenVideoCodec codec)
{
    const QList<VideoSection> sections = videoSections(sdp);
    if (sections.size() != 1) {
        throw FormatError("Ambiguous screen answer video codec.");
    }
    const VideoSection &section = sections.first();
    const QList<int> primaries = primaryPayloads(section);
    if (primaries.size() != 1) {
        throw FormatError("Ambiguous screen answer video codec.");
    }
    const int primary = primaries.first();
    const PayloadCodec payload = section.codecs.value(primary);
    if (payload.clockRate != kVideoClockRate || payload.name != screenVideoCodecName(codec)
        || (codec == ScreenVideoCodec::h264 && !h264WireFmtp(fmtpOf(section, primary)))) {
        throw FormatError("Unsupported screen answer video codec.");
    }
    validateRepairPayloads(section);
    return codec;
}

// Either profile accepted by h264FactoryFmtp counts as support. An unsuitable list gives false,
// while a failure of the read itself leaves the coroutine as an exception.
QCoro::Task<bool> screenH264Level42Supported(std::shared_ptr<ScreenRtpCapabilitySource> source, bool sending)
{
    const QString kind = QStringLiteral("video");
    auto read = sending ? source->senderCapabilities(kind) : source->receiverCapabilities(kind);
    const QList<ScreenRtpCodecCapability> capabilities = co_await std::move(read);
    const auto fitting = async::attemptNow([&] { return screenVideoCodecPreferences(capabilities, ScreenVideoCodec::h264); });
    co_return fitting.succeeded();
}

namespace {

using CapabilityList = QList<ScreenRtpCodecCapability>;

// The result is either true or an exception: a list without usable H264 makes the preference
// choice throw, and the chosen preferences themselves are not needed.
QCoro::Task<bool> bothListH264(async::SharedFuture<CapabilityList> sender, async::SharedFuture<CapabilityList> receiver)
{
    const CapabilityList senderList = co_await sender;
    const CapabilityList receiverList = co_await receiver;
    (void)screenVideoCodecPreferences(senderList, ScreenVideoCodec::h264);
    (void)screenVideoCodecPreferences(receiverList, ScreenVideoCodec::h264);
    co_return true;
}

// Holds the source until its read ends, also when the caller stopped waiting for it.
QCoro::Task<CapabilityList> readCapabilities(std::shared_ptr<ScreenRtpCapabilitySource> source, bool sender)
{
    const QString kind = QStringLiteral("video");
    auto read = sender ? source->senderCapabilities(kind) : source->receiverCapabilities(kind);
    co_return co_await std::move(read);
}

QCoro::Task<bool> windowsSupportsH264(std::shared_ptr<ScreenRtpCapabilitySource> source,
                                      std::shared_ptr<async::Scheduler> scheduler)
{
    constexpr async::Millis kStep{2000};
    // Both lists are read together under one 2 s allowance, then the level probe gets its own.
    auto sender = async::SharedFuture<CapabilityList>::fromTask(readCapabilities(source, true));
    auto receiver = async::SharedFuture<CapabilityList>::fromTask(readCapabilities(source, false));
    auto listed = async::withTimeout<bool>(*scheduler, bothListH264(sender, receiver), kStep);
    const bool lists = co_await listed;
    if (!lists) {
        co_return false;
    }
    // The level probe reads the sender list afresh and starts only after both lists have passed,
    // so a failed first step costs no second wait.
    auto level = async::withTimeout<bool>(*scheduler, screenH264Level42Supported(source, true), kStep);
    const bool supported = co_await level;
    co_return supported;
}

} // namespace

// VP8 is in the result on each path, and H264 is put before it only after a successful probe.
// Other platforms, a missing source or a missing scheduler end before any capability is read.
QCoro::Task<QList<ScreenVideoCodec>> screenRegistrationVideoCodecs(VantrelClientPlatform platform,
                                                                   std::shared_ptr<ScreenRtpCapabilitySource> source,
                                                                   std::shared_ptr<async::Scheduler> scheduler)
{
    const QList<ScreenVideoCodec> vp8Only{ScreenVideoCodec::vp8};
    if (platform != VantrelClientPlatform::windows || !source || !scheduler) {
        co_return vp8Only;
    }
    auto probe = async::invokeTask(windowsSupportsH264, source, scheduler);
    // The attempt holds a failure as a value, so a timeout or a format error means VP8 only and
    // doesn't fail the registration. value() is read only once failed() has returned false.
    const auto outcome = co_await async::attempt(std::move(probe));
    if (outcome.failed() || !outcome.value()) {
        co_return vp8Only;
    }
    co_return QList<ScreenVideoCodec>{ScreenVideoCodec::h264, ScreenVideoCodec::vp8};
}
