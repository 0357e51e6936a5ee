#pragma once

#include "platform/webrtc/media_types.h"

#include <QString>
#include <QStringList>

// The ICE texts the engine takes from callers and peers: server URLs as webrtcbin wants them, and
// candidate lines checked before libnice parses them.
namespace webrtc::gst {

inline constexpr int kMaxCandidateCharacters = 4096;

struct WebrtcbinIceServers {
    QString stun;     // "stun://host:port": webrtcbin takes one
    QStringList turn; // "turn://user:credential@host:port?transport=udp", "turns://..."
};

// Throws MediaError: syntax for a URL that does not parse, invalidAccess for a TURN server
// without a username and credential.
[[nodiscard]] WebrtcbinIceServers webrtcbinIceServers(const QList<IceServer> &servers);

// The "candidate:..." text of a candidate line (without "a=", empty for the end of candidates).
// Throws MediaError (syntax) for a line that is too long or not a candidate.
[[nodiscard]] QString checkedCandidateLine(const QString &line);

// The type of a candidate line ("host", "srflx", "prflx", "relay"), empty when it has none.
[[nodiscard]] QString candidateType(const QString &candidate);

} // namespace webrtc::gst
