#pragma once

#include "support/voice_frames.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace vantrel::test {

// Two client processes in a voice call over a network bed (NetworkBed): the local service and
// each client on a test host of their own, the builder's process (A, 440 Hz) and the owner's (B,
// 880 Hz) each under a sound server of its own. Faults go on A's link; both record what they play
// in 20 ms frames while a scenario runs. A third person may join them from a host of its own:
// the conferencing service's own node client (C, 660 Hz), which A and B hear beside each other.
// The service decodes each voice and encodes it anew for each listener, so what A hears of B
// comes from the service's encoder, which follows A's receiver reports, not from B's: once A
// reports about 20 % lost it codes hybrid frames without in-band copies of the ones before
// (decoding a packet's copy gives what concealment gives), which A's decoder conceals worse
// than the CELT frames it sent before (B at A 62-74 % of the frames against 96-100 %).

// One scenario of a call: random loss on A's link (both ways), or a partition of A of
// `partitionMs` starting 2 s into the recording.
struct VoiceNetworkScenario {
    QString name;
    int lossPercent = 0;
    int partitionMs = 0;
    int recordMs = 6000;
};

// For the whole call: delay and jitter on A's link (both ways).
struct VoiceNetworkLink {
    int delayMs = 0;
    int jitterMs = 0;
    bool thirdPerson = false;
};

struct VoiceNetworkResult {
    QString scenario;
    VoiceFigures toB; // A's tone at B
    VoiceFigures toA; // B's tone at A
    // With a third person: C's tone at A and at B.
    VoiceFigures thirdToA;
    VoiceFigures thirdToB;
    // What A (on the faulty link) and B sent the service while the scenario ran: socket.io
    // handshakes (the realtime channel's reconnects), writes, the events by name, and the writes
    // that came more than once with the same content.
    struct Sent {
        int handshakes = 0;
        int writes = 0;
        QString events;
        QStringList repeated;
    };
    Sent sentByA;
    Sent sentByB;
    // The connection texts each client showed while the scenario ran, " | " between them.
    QByteArray shownAtA;
    QByteArray shownAtB;
};

// In a client process: true when this process was started as one by runVoiceNetworkCall.
[[nodiscard]] bool isVoiceNetworkPeer();
// The client: enters the room and does what the parent asks until it is told to leave
// (GoogleTest assertions report its failures).
void runVoiceNetworkPeer();

// Runs `scenarios` in order over one call, the first one the clean reference (a frame holds the
// tone from a third of that run's steady level on); `peerFilter` is the GoogleTest filter that
// runs runVoiceNetworkPeer in this executable. Prints each result as "NETWORK-FAULTS voice ..."
// lines, checks that the clients and the service end and that the bed is gone, and gives the
// results (fewer when the call failed).
void runVoiceNetworkCall(const VoiceNetworkLink &link, const std::vector<VoiceNetworkScenario> &scenarios,
                         const QString &peerFilter, std::vector<VoiceNetworkResult> &results);

} // namespace vantrel::test
