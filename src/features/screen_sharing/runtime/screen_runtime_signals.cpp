/*
 * Reads signals and viewer requests from JSON and, as a separate step, checks the payload of a
 * signal addressed to the publisher. Parsing covers the envelope: version, kind, identifiers,
 * epochs and that the payload is an object. What an answer or an ICE list contains is looked at
 * only by validateScreenPublisherPayload, which changes nothing and returns nothing. Refusals are
 * thrown, so a caller that gets past a call holds a value that met its checks.
 */
#include "features/screen_sharing/runtime/screen_runtime_signals.h"

#include "core/screen_sharing/screen_wire_readers.h"
#include "features/screen_sharing/runtime/screen_audio_codec.h"
#include "features/screen_sharing/runtime/screen_peer_ice.h"
#include "features/screen_sharing/runtime/screen_sdp_text.h"
#include "features/screen_sharing/runtime/screen_video_codec.h"
#include "shared/errors/format_error.h"

#include <QRegularExpression>

#include <array>

namespace {

const Json &objectWithTextKeys(const Json &value)
{
    // JSON object keys are always texts; anything else is no screen-sharing object.
    return screenMap(value);
}

// Size and presence together rule out extra keys: {"sdp": ...} passes, the same object with a
// second key does not.
bool onlyKey(const Json &payload, const char *key)
{
    return payload.is_object() && payload.size() == 1 && payload.contains(key);
}

// "12", "-3", "+0x1f": an optional sign, then decimal digits or 0x and hexadecimal digits.
bool integerToken(QStringView token)
{
    if (token.startsWith(u'+') || token.startsWith(u'-')) {
        token = token.mid(1);
    }
    // The base is fixed at ten unless 0x follows, so "010" reads as ten and not as an octal
    // number.
    int base = 10;
    if (token.startsWith(u"0x") || token.startsWith(u"0X")) {
        token = token.mid(2);
        base = 16;
    }
    // Catches an empty token and those with nothing after the prefix, such as "-" or "0x".
    if (token.isEmpty()) {
        return false;
    }
    // The number itself is dropped; only whether it fits 64 unsigned bits counts.
    bool ok = false;
    (void)token.toULongLong(&ok, base);
    // At most one sign was taken off above. A sign still in front, as in "++5" or "0x+1f", could
    // be accepted by the conversion, so it is refused here.
    return ok && !token.startsWith(u'+') && !token.startsWith(u'-');
}

[[noreturn]] void iceSyntax()
{
    throw FormatError("Remote ICE syntax.");
}

void checkCandidateLine(const QString &line)
{
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    // Skipping empty parts keeps the positions fixed when blanks are doubled. In "candidate:1 1
    // udp 2130706431 peer.local 50000 typ host" token 3 is the priority, 5 the port and 7 the
    // kind.
    const QStringList tokens = line.split(whitespace, Qt::SkipEmptyParts);
    // Eight tokens are the minimum, which also makes the fixed indexes below valid; extension
    // attributes may follow. Components 1 and 2 are RTP and RTCP.
    if (tokens.size() < 8 || !tokens[0].startsWith(u"candidate:") || (tokens[1] != u"1" && tokens[1] != u"2")) {
        iceSyntax();
    }
    // Only the protocol is compared without regard to case, so "UDP" passes while "TYP" or "HOST"
    // does not.
    const QString protocol = tokens[2].toLower();
    if ((protocol != u"udp" && protocol != u"tcp") || !integerToken(tokens[3]) || !integerToken(tokens[5])
        || tokens[6] != u"typ") {
        iceSyntax();
    }
    static const std::array<const char16_t *, 4> kTypes{u"host", u"srflx", u"prflx", u"relay"};
    if (std::none_of(kTypes.begin(), kTypes.end(), [&](const char16_t *type) { return tokens[7] == QStringView(type); })) {
        iceSyntax();
    }
}

void checkCandidate(const Json &entry)
{
    const Json &candidate = objectWithTextKeys(entry);
    static const std::array<const char *, 4> kKeys{"candidate", "sdpMid", "sdpMLineIndex", "usernameFragment"};
    // The set of keys is closed: one unknown key refuses the candidate before its values are read.
    for (const auto &item : candidate.items()) {
        if (std::none_of(kKeys.begin(), kKeys.end(), [&](const char *key) { return item.key() == key; })) {
            throw FormatError("Remote ICE shape.");
        }
    }
    const QString line = screenString(candidate, "candidate", kScreenIceCandidateMaxLength);
    checkCandidateLine(line);
    const Json &mid = screenField(candidate, "sdpMid");
    const Json &index = screenField(candidate, "sdpMLineIndex");
    const Json &fragment = screenField(candidate, "usernameFragment");
    // Read before the null test, but looked at only for an index that is not null. Here -1 is
    // refused and 0 passes; the upper bound is applied in screenIceCandidate.
    const auto lineIndex = screenIntegerValue(index);
    if ((!mid.is_null() && !mid.is_string()) || (!index.is_null() && (!lineIndex || *lineIndex < 0))
        || (!fragment.is_null() && !fragment.is_string())) {
        iceSyntax();
    }
}

} // namespace

ScreenSignal ScreenSignal::fromJson(const Json &map)
{
    const Json &value = screenMap(map);
    const Json &kind = screenField(value, "kind");
    // Compared as JSON values, so a kind that is a number or null is simply unequal and ends in
    // the same error as an unknown text.
    const bool knownKind = kind == Json("offer") || kind == Json("answer") || kind == Json("ice");
    if (!screenIntegerIs(screenField(value, "protocolVersion"), 1) || !knownKind) {
        throw FormatError("Invalid screen signal.");
    }
    ScreenSignal signal;
    signal.shareId = screenString(value, "shareId");
    signal.watchSessionId = screenString(value, "watchSessionId");
    signal.routeEpoch = screenInt(value, "routeEpoch");
    signal.senderDeviceId = screenString(value, "senderDeviceId");
    signal.keyEpoch = screenInt(value, "keyEpoch");
    signal.publisherDeviceId = screenString(value, "publisherDeviceId");
    signal.kind = screenString(value, "kind");
    signal.payload = objectWithTextKeys(screenField(value, "payload"));
    return signal;
}

ScreenViewerRequest ScreenViewerRequest::fromJson(const Json &map, std::optional<std::int64_t> keyEpoch,
                                                  std::optional<std::int64_t> routeEpoch)
{
    const Json &value = screenMap(map);
    ScreenViewerRequest request;
    request.watchSessionId = screenString(value, "watchSessionId");
    request.deviceId = screenString(value, "deviceId");
    request.keyAgreementPublicKey = screenString(value, "keyAgreementPublicKey", 512);
    // A given epoch wins and the map's field is then not read, so it may be absent. Presence
    // decides, not the value: a given 0 is used as it is.
    request.keyEpoch = keyEpoch ? *keyEpoch : screenInt(value, "keyEpoch");
    request.routeEpoch = routeEpoch ? *routeEpoch : screenInt(value, "routeEpoch");
    return request;
}

// A publisher takes answers and ICE only. An "offer" falls past the first branch and fails with
// the kind error.
void validateScreenPublisherPayload(const ScreenSignal &signal, ScreenVideoCodec shareCodec)
{
    const Json &payload = signal.payload;
    if (signal.kind == u"answer") {
        if (!onlyKey(payload, "sdp")) {
            throw FormatError("Remote answer shape.");
        }
        const QString sdp = screenSdpField(payload);
        // Cheap text tests come before the two deeper checks. Those run for the exceptions they
        // may raise; their results are dropped.
        if (!sdp.startsWith(u"v=0") || !sdp.contains(u"m=video")) {
            throw FormatError("Remote answer syntax.");
        }
        (void)validateScreenAudioStereo(sdp);
        (void)screenVideoCodecFromAnswer(sdp, shareCodec);
        return;
    }
    // The order matters: at() is reached only after onlyKey has shown that the payload is an
    // object with that key.
    if (signal.kind != u"ice" || !onlyKey(payload, "candidates") || !payload.at("candidates").is_array()) {
        throw FormatError("Remote signal kind.");
    }
    const Json &candidates = payload.at("candidates");
    // Refuses an oversized list before any entry is parsed. Eight entries pass, and so does an
    // empty list.
    if (candidates.size() > kScreenIceEntriesPerMessage) {
        throw FormatError("Remote ICE bound.");
    }
    for (const Json &entry : candidates) {
        // The first bad entry throws, which refuses the whole message.
        checkCandidate(entry);
    }
}
