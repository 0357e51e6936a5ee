// The strict decoders of the screen-share records: one valid document per record, read from JSON
// text, then tables of single changes, each with the message only its fault produces.

#include "features/screen_sharing/domain/screen_assistance_models.h"
#include "features/screen_sharing/domain/screen_route_models.h"
#include "features/screen_sharing/domain/screen_share_models.h"
#include "shared/errors/format_error.h"
#include "shared/errors/state_error.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using vantrel::test::asReceived;
using vantrel::test::parseJsonText;

// One change to a valid document and its expected outcome. message is the complete text of the
// error, not a part of it, so a row cannot pass because some other check failed first.
struct Row {
    const char *name;
    std::function<void(Json &)> edit;
    const char *message; // nullptr: the edited document decodes
};

// Runs each row by itself on a fresh copy of the baseline, so the changes never add up. Decode is
// whatever callable takes the JSON, which lets one function serve all the records. An exception
// other than FormatError is not caught here; it fails the test and ends the table at that row.
template <typename Decode>
void expectRows(const Json &baseline, const std::vector<Row> &rows, Decode decode)
{
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Json document = baseline;
        row.edit(document);
        const Json received = asReceived(document);
        if (!row.message) {
            EXPECT_NO_THROW((void)decode(received));
            continue;
        }
        try {
            (void)decode(received);
            // Reached when decode returned although the row names a message. ADD_FAILURE() records
            // this without leaving the function, so the remaining rows still run.
            ADD_FAILURE() << "decoded";
        } catch (const FormatError &error) {
            // The std::string makes this a comparison of text; two char pointers would be compared
            // by address.
            EXPECT_EQ(std::string(error.what()), row.message);
        }
    }
}

// Has to decode as it stands, since each row changes one thing in it. leaseMs already sits on its
// upper bound: 45000 is accepted here, and 45001 is refused in the table.
const Json kConfig = parseJsonText(R"({
  "protocolVersion": 1, "maxViewers": 4, "enabled": true, "screeningRoomsEnabled": true,
  "meshEnabled": false, "relayEnabled": true,
  "iceServers": [{"urls": ["stun:stun.vantrel.test:3478", "stuns:stun.vantrel.test?transport=udp"],
                  "username": "u", "credential": "c"}],
  "reservationMs": 15000, "renewAfterMs": 5000, "leaseMs": 45000
})");

// Replaces the first url of the first server and leaves the second one valid. A row that uses it
// and is refused therefore shows that one bad url is enough to reject the whole configuration.
void setUrl(Json &config, const char *url)
{
    config["iceServers"][0]["urls"][0] = url;
}

// Flags and urls are treated differently: a flag that is malformed or absent quietly reads as off,
// whereas a url that is not acceptable makes the decoder throw, as the next test shows.
TEST(ScreenShareConfigTest, KeepsOnlyStunUrlsAndTheExactFlags)
{
    const ScreenShareConfig config = ScreenShareConfig::fromJson(kConfig);
    EXPECT_TRUE(config.enabled);
    EXPECT_TRUE(config.relayEnabled);
    EXPECT_FALSE(config.meshEnabled);
    EXPECT_EQ(config.renewAfterMs, 5000);
    ASSERT_EQ(config.iceServers.size(), 1);
    // Both schemes, stun and stuns, are accepted, and the urls are kept as written, with the port
    // and the query.
    EXPECT_EQ(config.iceServers[0].urls,
              (QStringList{"stun:stun.vantrel.test:3478", "stuns:stun.vantrel.test?transport=udp"}));

    // The text "true" is not the boolean true, and an absent key is no error either. Both flags
    // are true in the baseline, so the two false values below can only come from these edits.
    Json loose = kConfig;
    loose["relayEnabled"] = "true";
    loose.erase("enabled");
    const ScreenShareConfig read = ScreenShareConfig::fromJson(asReceived(loose));
    EXPECT_FALSE(read.relayEnabled);
    EXPECT_FALSE(read.enabled);
}

// An accepted url has the scheme stun or stuns, a host or a bracketed IPv6 literal, an optional
// port and, as its query, transport=udp. The brackets matter: without them the colons of an IPv6
// address cannot be told from the one before the port, so stun:2001:db8::1 is refused.
TEST(ScreenShareConfigTest, RefusesAnythingButStunDiscovery)
{
    // Shared by the faults within one server's urls, their number and type included. The number of
    // servers and the numeric fields have messages of their own.
    const char *stunOnly = "Screen sharing permits STUN discovery only.";
    expectRows(kConfig,
               {
                   {"turn", [](Json &c) { setUrl(c, "turn:relay.vantrel.test:3478"); }, stunOnly},
                   {"turns", [](Json &c) { setUrl(c, "turns:relay.vantrel.test"); }, stunOnly},
                   {"user part", [](Json &c) { setUrl(c, "stun:user@stun.vantrel.test"); }, stunOnly},
                   {"path", [](Json &c) { setUrl(c, "stun:stun.vantrel.test/path"); }, stunOnly},
                   {"tcp query", [](Json &c) { setUrl(c, "stun:stun.vantrel.test?transport=tcp"); }, stunOnly},
                   {"second port", [](Json &c) { setUrl(c, "stun:stun.vantrel.test:3478:9"); }, stunOnly},
                   {"query in the host", [](Json &c) { setUrl(c, "stun:stun.vantrel.test?x=1"); }, stunOnly},
                   {"fragment", [](Json &c) { setUrl(c, "stun:stun.vantrel.test#f"); }, stunOnly},
                   {"final line feed", [](Json &c) { setUrl(c, "stun:stun.vantrel.test:3478\n"); }, stunOnly},
                   {"an IPv6 literal", [](Json &c) { setUrl(c, "stun:[2001:db8::1]:3478?transport=udp"); }, nullptr},
                   {"an IPv6 literal without a port", [](Json &c) { setUrl(c, "stuns:[::1]"); }, nullptr},
                   {"an unclosed IPv6 literal", [](Json &c) { setUrl(c, "stun:[::1:3478"); }, stunOnly},
                   {"a bare IPv6 address", [](Json &c) { setUrl(c, "stun:2001:db8::1"); }, stunOnly},
                   {"url not text", [](Json &c) { c["iceServers"][0]["urls"][0] = 5; }, stunOnly},
                   {"no urls", [](Json &c) { c["iceServers"][0]["urls"] = Json::array(); }, stunOnly},
                   {"five urls",
                    [](Json &c) {
                        // The baseline has two urls, so three more make five. The added ones are
                        // valid by themselves, which leaves the count as the only fault.
                        for (int i = 0; i < 3; ++i)
                            c["iceServers"][0]["urls"].push_back("stun:s.vantrel.test");
                    },
                    stunOnly},
                   {"five servers",
                    [](Json &c) {
                        // One server and four copies of it make five, one more than is allowed.
                        // The copies are valid, so just their number is refused.
                        for (int i = 0; i < 4; ++i)
                            c["iceServers"].push_back(c["iceServers"][0]);
                    },
                    "Invalid screen STUN configuration."},
                   {"four servers",
                    [](Json &c) {
                        // One server and three copies make four, the largest number that decodes.
                        for (int i = 0; i < 3; ++i)
                            c["iceServers"].push_back(c["iceServers"][0]);
                    },
                    nullptr},
                   {"servers missing", [](Json &c) { c.erase("iceServers"); }, "Invalid screen STUN configuration."},
                   {"server not an object", [](Json &c) { c["iceServers"][0] = "stun:x"; },
                    "Expected screen-sharing object."},
                   {"protocol 2", [](Json &c) { c["protocolVersion"] = 2; }, "Unsupported screen configuration."},
                   {"protocol 1.0", [](Json &c) { c["protocolVersion"] = 1.5; }, "Unsupported screen configuration."},
                   {"three viewers", [](Json &c) { c["maxViewers"] = 3; }, "Unsupported screen configuration."},
                   {"reservation 0", [](Json &c) { c["reservationMs"] = 0; }, "Invalid screen-sharing reservationMs."},
                   {"renewal 999", [](Json &c) { c["renewAfterMs"] = 999; }, "Invalid screen-sharing renewAfterMs."},
                   {"renewal as real", [](Json &c) { c["renewAfterMs"] = 5000.5; },
                    "Invalid screen-sharing renewAfterMs."},
                   {"lease 45001", [](Json &c) { c["leaseMs"] = 45001; }, "Invalid screen-sharing leaseMs."},
               },
               [](const Json &json) { return ScreenShareConfig::fromJson(json); });
}

// A running share: both end fields are present but null, which is accepted. startedAt carries an
// offset other than UTC, and the viewer count of 2 lies within the limit of 4, which a row below
// exceeds with 5.
const Json kShare = parseJsonText(R"({
  "id": "shr_1", "islandId": "isl_1", "voiceRoomId": "vr_1", "publisherMemberId": "mem_1",
  "status": "LIVE", "viewerCount": 2, "protocolVersion": 1, "maxViewers": 4,
  "startedAt": "2026-05-01T10:00:00+08:00", "endedAt": null, "endReason": null, "videoCodec": "H264"
})");

TEST(ScreenShareTest, ReadsAShareAndItsCodec)
{
    const ScreenShare share = ScreenShare::fromJson(kShare);
    EXPECT_EQ(share.id, "shr_1");
    EXPECT_EQ(share.status, ScreenShareStatus::live);
    EXPECT_EQ(share.viewerCount, 2);
    EXPECT_EQ(share.videoCodec, ScreenVideoCodec::h264);
    // A share without the field is read as VP8, while the table below refuses a field that is
    // there but null. Absence and null are therefore not interchangeable for the codec.
    Json noCodec = kShare;
    noCodec.erase("videoCodec");
    EXPECT_EQ(ScreenShare::fromJson(asReceived(noCodec)).videoCodec, ScreenVideoCodec::vp8);

    // A time needs a zone, because without one it names no definite instant. State and codec names
    // have to match exactly, so vp8 in lower case is refused. The count of 1e300 fits no integer
    // type and must be turned away before it is converted, since converting an out-of-range
    // floating-point value is undefined in C++.
    expectRows(kShare,
               {
                   {"three viewers at most", [](Json &s) { s["maxViewers"] = 3; }, "Unsupported screen-sharing protocol."},
                   {"protocol missing", [](Json &s) { s.erase("protocolVersion"); },
                    "Unsupported screen-sharing protocol."},
                   {"empty id", [](Json &s) { s["id"] = ""; }, "Invalid screen-sharing id."},
                   {"long island id", [](Json &s) { s["islandId"] = std::string(129, 'a'); },
                    "Invalid screen-sharing islandId."},
                   {"unknown state", [](Json &s) { s["status"] = "PAUSED"; }, "Unknown screen-sharing state."},
                   {"five viewers", [](Json &s) { s["viewerCount"] = 5; }, "Invalid screen-sharing viewerCount."},
                   {"huge viewer count", [](Json &s) { s["viewerCount"] = 1e300; }, "Invalid screen-sharing viewerCount."},
                   {"start without a zone", [](Json &s) { s["startedAt"] = "2026-05-01T10:00:00"; },
                    "Invalid screen-sharing startedAt."},
                   {"start not a date", [](Json &s) { s["startedAt"] = "soon"; }, "Invalid screen-sharing startedAt."},
                   {"end without a zone", [](Json &s) { s["endedAt"] = "2026-05-01 10:00"; },
                    "Invalid screen-sharing endedAt."},
                   {"end reason a number", [](Json &s) { s["endReason"] = 3; }, "Invalid screen-sharing endReason."},
                   {"codec AV1", [](Json &s) { s["videoCodec"] = "AV1"; }, "Unsupported screen video codec."},
                   {"codec null", [](Json &s) { s["videoCodec"] = nullptr; }, "Unsupported screen video codec."},
                   {"codec lower case", [](Json &s) { s["videoCodec"] = "vp8"; }, "Unsupported screen video codec."},
               },
               [](const Json &json) { return ScreenShare::fromJson(json); });
}

// The times arrive with varying offsets, so the decoder brings them to UTC. Code that uses a grant
// can then compare or print an expiry without asking which zone it came in.
TEST(ScreenShareTest, HoldsZonedTimesInUtc)
{
    Json publisher = parseJsonText(R"({"share": {}, "publisher": {"deviceId": "dev_p", "entryAttemptId": "att_1",
        "expiresAt": "2026-05-01T10:00:45.250+08:00", "keyEpoch": 1, "routeEpoch": 3}})");
    // The empty object in the text only marks the place. It would not decode, since a share
    // without protocolVersion is refused.
    publisher["share"] = kShare;
    const ScreenPublisherGrant grant = ScreenPublisherGrant::fromJson(asReceived(publisher));
    // QDateTime compares instants, so the equality below would also hold for a value kept in
    // another zone. The time spec therefore needs a check of its own.
    EXPECT_EQ(grant.expiresAt.timeSpec(), Qt::UTC);
    // 10:00:45.250 at +08:00 is eight hours earlier in UTC, 02:00:45.250, and the milliseconds
    // have to survive the conversion.
    EXPECT_EQ(grant.expiresAt, QDateTime::fromString("2026-05-01T02:00:45.250Z", Qt::ISODateWithMs));
    EXPECT_EQ(grant.publisher, (ScreenParticipantBinding{"dev_p", "att_1"}));
    EXPECT_EQ(grant.routeEpoch, 3);

    // The message names the last field and not the path to it. A missing publisher and a share
    // that is a number even give the same text, as both fail because an object was expected.
    expectRows(asReceived(publisher),
               {
                   {"publisher missing", [](Json &g) { g.erase("publisher"); }, "Expected screen-sharing object."},
                   {"share a number", [](Json &g) { g["share"] = 3; }, "Expected screen-sharing object."},
                   {"key epoch 0", [](Json &g) { g["publisher"]["keyEpoch"] = 0; }, "Invalid screen-sharing keyEpoch."},
                   {"expiry without zone", [](Json &g) { g["publisher"]["expiresAt"] = "2026-05-01T10:00:45"; },
                    "Invalid screen-sharing expiresAt."},
               },
               [](const Json &json) { return ScreenPublisherGrant::fromJson(json); });
}

// A function, since the share is filled in from kShare after parsing. Two pairs of values have to
// agree for the grant to decode: publisher.deviceId with the device of the single binding, both
// dev_p, and viewerSession.shareId with the id of the share, both shr_1.
Json viewerGrant()
{
    Json grant = parseJsonText(R"({
      "publisher": {"deviceId": "dev_p", "memberId": "mem_1"},
      "peerBindings": [{"deviceId": "dev_p", "role": "PUBLISHER"}],
      "share": {},
      "viewerSession": {"id": "ws_1", "shareId": "shr_1", "deviceId": "dev_v", "status": "RESERVED",
                        "expiresAt": "2026-05-01T02:00:45Z", "reservationExpiresAt": "2026-05-01T02:00:15Z",
                        "keyEpoch": 1, "routeEpoch": 1}
    })");
    grant["share"] = kShare;
    return asReceived(grant);
}

// A viewer may connect to one device, the publisher. The decoder therefore checks the parts of the
// grant against each other, and not just each field for itself, before it hands out
// publisherDeviceId.
TEST(ScreenViewerGrantTest, NeedsTheOnePublisherEdgeAndItsOwnShare)
{
    const ScreenViewerGrant grant = ScreenViewerGrant::fromJson(viewerGrant());
    EXPECT_EQ(grant.publisherDeviceId, "dev_p");
    EXPECT_EQ(grant.viewerSession.id, "ws_1");
    ASSERT_TRUE(grant.viewerSession.reservationExpiresAt);

    // One message covers the ways in which the binding can be wrong: its number, role, device or
    // type, or its absence altogether.
    const char *edge = "Missing authorized publisher edge.";
    // The row without a reservation is the one that decodes: reservationExpiresAt may be null, so
    // code that uses the session has to test it first. A session with the right form but the id of
    // another share is refused with a message of its own.
    expectRows(viewerGrant(),
               {
                   {"two bindings", [](Json &g) { g["peerBindings"].push_back(g["peerBindings"][0]); }, edge},
                   {"viewer role", [](Json &g) { g["peerBindings"][0]["role"] = "VIEWER"; }, edge},
                   {"another device", [](Json &g) { g["peerBindings"][0]["deviceId"] = "dev_x"; }, edge},
                   {"binding not an object", [](Json &g) { g["peerBindings"][0] = "dev_p"; }, edge},
                   {"no bindings", [](Json &g) { g.erase("peerBindings"); }, edge},
                   {"another share", [](Json &g) { g["viewerSession"]["shareId"] = "shr_2"; },
                    "Viewer belongs to another share."},
                   {"unknown viewer state", [](Json &g) { g["viewerSession"]["status"] = "ENDED"; },
                    "Unknown viewer state."},
                   {"no reservation", [](Json &g) { g["viewerSession"]["reservationExpiresAt"] = nullptr; }, nullptr},
                   {"publisher member missing", [](Json &g) { g["publisher"].erase("memberId"); },
                    "Invalid screen-sharing memberId."},
               },
               [](const Json &json) { return ScreenViewerGrant::fromJson(json); });
}

// The shortest path, one edge from publisher to viewer, whose transport equals both the upstream
// and the downstream one. Its lease ends at the same second as the route, 02:00:45, which is the
// latest allowed; the table below refuses 02:00:46.
const Json kDirect = parseJsonText(R"({
  "shareId": "shr_1", "voiceRoomId": "vr_1", "watchSessionId": "ws_1", "routeEpoch": 2, "keyEpoch": 1,
  "route": "DIRECT", "videoCodec": "VP8", "publisherDeviceId": "dev_p", "viewerDeviceId": "dev_v",
  "upstreamTransport": "public", "downstreamTransport": "public", "expiresAt": "2026-05-01T02:00:45Z",
  "edges": [{"id": "edge_1", "fromDeviceId": "dev_p", "toDeviceId": "dev_v", "transport": "public",
             "fromPeerRole": "viewer", "toPeerRole": "source", "leaseExpiresAt": "2026-05-01T02:00:45Z"}]
})");

// Two edges that meet at the relay: dev_p to dev_r over tailnet, then dev_r to dev_v over public,
// in step with the upstream and downstream transports. The first lease ends at 02:00:40, five
// seconds before the route, since an edge may end earlier than its route but not later.
const Json kAssisted = parseJsonText(R"({
  "shareId": "shr_1", "voiceRoomId": "vr_1", "watchSessionId": "ws_1", "routeEpoch": 3, "keyEpoch": 2,
  "route": "ASSISTED", "videoCodec": "H264", "publisherDeviceId": "dev_p", "viewerDeviceId": "dev_v",
  "relayDeviceId": "dev_r", "relayLeaseId": "rl_1", "relayState": "ACTIVE", "relayMaxOutboundBitsPerSecond": 8000000,
  "relayFanout": 2, "allocationEpoch": 4, "relaySourceMaxBitsPerSecond": 3000000, "sourceMaxBitsPerSecond": null,
  "upstreamTransport": "tailnet", "downstreamTransport": "public", "expiresAt": "2026-05-01T02:00:45Z",
  "edges": [{"id": "edge_1", "fromDeviceId": "dev_p", "toDeviceId": "dev_r", "transport": "tailnet",
             "fromPeerRole": "viewer", "toPeerRole": "source", "leaseExpiresAt": "2026-05-01T02:00:40Z"},
            {"id": "edge_2", "fromDeviceId": "dev_r", "toDeviceId": "dev_v", "transport": "public",
             "fromPeerRole": "viewer", "toPeerRole": "source", "leaseExpiresAt": "2026-05-01T02:00:45Z"}]
})");

// Wraps fromJson as a callable for expectRows(); both tables of the refusal test use it.
const auto decodeRoute = [](const Json &json) { return ScreenRouteAssignment::fromJson(json); };

TEST(ScreenRouteAssignmentTest, ReadsBothPathShapes)
{
    const ScreenRouteAssignment direct = ScreenRouteAssignment::fromJson(kDirect);
    EXPECT_EQ(direct.route, ScreenRoute::direct);
    // The direct document has none of the relay fields. The fan-out then reads as 0 and the
    // allocation epoch as 1, although an assisted route without these two fields is refused.
    EXPECT_EQ(direct.relayFanout, 0);
    EXPECT_EQ(direct.allocationEpoch, 1);
    EXPECT_FALSE(direct.relayDeviceId);

    const ScreenRouteAssignment assisted = ScreenRouteAssignment::fromJson(kAssisted);
    EXPECT_EQ(assisted.relayDeviceId, QString("dev_r"));
    EXPECT_EQ(assisted.relayFanout, 2);
    EXPECT_EQ(assisted.allocationEpoch, 4);
    EXPECT_EQ(assisted.relaySourceMaxBitsPerSecond, 3000000);
    // The document has null here, which is read as an empty optional and not as a rate of 0.
    EXPECT_FALSE(assisted.sourceMaxBitsPerSecond);
    ASSERT_EQ(assisted.edges.size(), 2);
    EXPECT_EQ(assisted.edges[1].fromDeviceId, "dev_r");
}

// The two baselines cover different rules. The direct one is altered to break the agreement
// between an edge and the route around it, the assisted one to take away or confuse what only a
// relay needs.
TEST(ScreenRouteAssignmentTest, RefusesPathsTheAdmissionDidNotGrant)
{
    // Stands for a path of the wrong shape: edges that do not suit the kind of route, relay fields
    // that are out of place or lacking, or two ends that are the same device. An edge count of 0
    // or 3, which no route can have, gets a message of its own.
    const char *path = "Invalid admitted screen path.";
    // Stands for an edge that contradicts the fields around it, in its device, its lease or its
    // transport.
    const char *edge = "Screen route edge does not match its admission.";
    expectRows(kDirect,
               {
                   {"unknown route", [](Json &r) { r["route"] = "MESH"; }, "Unknown screen route."},
                   {"no edges", [](Json &r) { r["edges"] = Json::array(); }, "Invalid screen route edges."},
                   {"three edges",
                    [](Json &r) {
                        // The baseline has one edge, so two more make three. A direct route has
                        // one edge and an assisted route two.
                        for (int i = 0; i < 2; ++i)
                            r["edges"].push_back(r["edges"][0]);
                    },
                    "Invalid screen route edges."},
                   {"direct with two edges", [](Json &r) { r["edges"].push_back(r["edges"][0]); }, path},
                   {"direct through a relay", [](Json &r) { r["relayDeviceId"] = "dev_r"; }, path},
                   {"direct with a relay lease", [](Json &r) { r["relayLeaseId"] = "rl_1"; }, path},
                   {"viewer is the publisher",
                    [](Json &r) {
                        // The edge is changed along with viewerDeviceId so that the two still
                        // agree. What is left to refuse is a publisher that would be watching
                        // itself.
                        r["viewerDeviceId"] = "dev_p";
                        r["edges"][0]["toDeviceId"] = "dev_p";
                    },
                    path},
                   {"edge from another device", [](Json &r) { r["edges"][0]["fromDeviceId"] = "dev_x"; }, edge},
                   {"edge outlives the route", [](Json &r) { r["edges"][0]["leaseExpiresAt"] = "2026-05-01T02:00:46Z"; },
                    edge},
                   {"direct over tailnet",
                    [](Json &r) {
                        // Both values are changed so that the refusal does not rest on a
                        // difference between the edge and upstreamTransport; a row further down
                        // covers that difference.
                        r["edges"][0]["transport"] = "tailnet";
                        r["upstreamTransport"] = "tailnet";
                    },
                    edge},
                   {"tailnet edge over public", [](Json &r) { r["route"] = "TAILNET"; }, edge},
                   {"upstream differs", [](Json &r) { r["upstreamTransport"] = "tailnet"; }, edge},
                   {"edge role", [](Json &r) { r["edges"][0]["fromPeerRole"] = "source"; },
                    "Unsupported screen media edge."},
                   {"edge transport", [](Json &r) { r["edges"][0]["transport"] = "relay"; },
                    "Unsupported screen media edge."},
                   {"edge not an object", [](Json &r) { r["edges"][0] = 1; }, "Expected screen-sharing object."},
                   {"relay figure as text", [](Json &r) { r["relayMaxOutboundBitsPerSecond"] = "8000000"; },
                    "Invalid screen-sharing relayMaxOutboundBitsPerSecond."},
                   {"relay state a number", [](Json &r) { r["relayState"] = 1; }, "Invalid screen-sharing relayState."},
                   {"fan-out 5", [](Json &r) { r["relayFanout"] = 5; }, "Invalid screen-sharing relayFanout."},
                   {"epoch 0", [](Json &r) { r["routeEpoch"] = 0; }, "Invalid screen-sharing routeEpoch."},
               },
               decodeRoute);
    // With a relay in the path its lease, fan-out and allocation epoch become mandatory, and the
    // fan-out has to be at least 1. A relay id that is present but empty counts as no relay.
    expectRows(kAssisted,
               {
                   {"no relay lease", [](Json &r) { r.erase("relayLeaseId"); }, path},
                   {"empty relay", [](Json &r) { r["relayDeviceId"] = ""; }, path},
                   {"relay is the viewer",
                    [](Json &r) {
                        // Three fields change together, so the chain still joins up: dev_p to
                        // dev_v, then dev_v to dev_v. The relay being the viewer is then the
                        // fault, not a gap between the edges.
                        r["relayDeviceId"] = "dev_v";
                        r["edges"][0]["toDeviceId"] = "dev_v";
                        r["edges"][1]["fromDeviceId"] = "dev_v";
                    },
                    path},
                   {"one edge", [](Json &r) { r["edges"].erase(1); }, path},
                   {"fan-out 0", [](Json &r) { r["relayFanout"] = 0; }, "Invalid screen-sharing relayFanout."},
                   {"fan-out missing", [](Json &r) { r.erase("relayFanout"); }, "Invalid screen-sharing relayFanout."},
                   {"allocation missing", [](Json &r) { r.erase("allocationEpoch"); },
                    "Invalid screen-sharing allocationEpoch."},
                   {"downstream differs", [](Json &r) { r["downstreamTransport"] = "tailnet"; }, edge},
               },
               decodeRoute);
}

// Two properties that users of a route rely on: writing and reading lose nothing, and samePath()
// tells a new path from new terms for the same one.
TEST(ScreenRouteAssignmentTest, WritesWhatItReadsAndComparesPathsOnly)
{
    for (const Json &source : {kDirect, kAssisted}) {
        const ScreenRouteAssignment read = ScreenRouteAssignment::fromJson(source);
        const Json written = read.toJson();
        // The key is written for the direct route too, although its source lacks it. It has to be
        // read back as no relay, because a direct route that names one is refused.
        EXPECT_TRUE(written.contains("relayDeviceId"));
        const ScreenRouteAssignment again = ScreenRouteAssignment::fromJson(asReceived(written));
        // The two written forms are compared with each other and not with the source, since
        // toJson() may add keys that the source left out.
        EXPECT_EQ(again.toJson(), written);
        EXPECT_TRUE(again.samePath(read));
    }
    ScreenRouteAssignment base = ScreenRouteAssignment::fromJson(kAssisted);
    // Epochs, expiry, fan-out and source bit rate are changed all at once, and the path still
    // counts as the same. A grant that was merely renewed therefore compares equal, whereas the
    // transport of an edge or the codec makes a difference.
    ScreenRouteAssignment later = base;
    later.routeEpoch = 9;
    later.keyEpoch = 7;
    later.expiresAt = later.expiresAt.addSecs(30);
    later.relayFanout = 4;
    later.sourceMaxBitsPerSecond = 1;
    EXPECT_TRUE(base.samePath(later));
    later.edges[1].transport = "tailnet";
    EXPECT_FALSE(base.samePath(later));
    // Goes back to base first, so that the codec is the only difference. The transport changed
    // above would give false by itself.
    later = base;
    later.videoCodec = ScreenVideoCodec::vp8;
    EXPECT_FALSE(base.samePath(later));
}

// Limits may arrive late or twice, so the epoch decides which one holds, not the order of arrival.
TEST(ScreenSourceAllocationTest, TakesOnlyNewerEpochs)
{
    ScreenSourceAllocation allocation;
    // Epoch 5 is taken with its limit of 1000. Epoch 3 is older and the second 5 is not newer, so
    // both calls return false and change nothing. Epoch 6 is taken, and its nullopt removes the
    // limit, where the nullopt sent with epoch 3 had no effect.
    EXPECT_TRUE(allocation.accept(5, 1000));
    EXPECT_FALSE(allocation.accept(3, std::nullopt));
    EXPECT_FALSE(allocation.accept(5, 9));
    EXPECT_EQ(allocation.allocationEpoch(), 5);
    EXPECT_EQ(allocation.sourceMaxBitsPerSecond(), 1000);
    EXPECT_TRUE(allocation.accept(6, std::nullopt));
    EXPECT_FALSE(allocation.sourceMaxBitsPerSecond());
    // Epoch 0 and a negative rate are invalid input and not merely out of date, so they throw
    // instead of returning false.
    EXPECT_THROW(allocation.accept(0, std::nullopt), std::invalid_argument);
    EXPECT_THROW(allocation.accept(7, -1), std::invalid_argument);
    // The rejected call with epoch 7 must leave no trace. Had the epoch been stored before the
    // rate was checked, it would read 7 here, and a later valid limit with epoch 7 would be
    // ignored.
    EXPECT_EQ(allocation.allocationEpoch(), 6);
}

const Json kBootstrap = parseJsonText(R"({
  "available": true, "controlUrl": "https://mesh.vantrel.test/control", "bootstrapId": "mb_1", "grantId": "mg_1",
  "hostname": "vantrel-dev-1", "leaseExpiresAt": "2026-05-01T02:00:45Z", "grantVersion": 2,
  "authKey": "tskey-secret-1", "expiresAt": "2026-05-01T02:05:00Z"
})");

// The credential can be handed out once and is kept out of the text form, so the test takes it,
// asks a second time, and also asks a bootstrap that was disposed of first.
TEST(ScreenMeshRecordsTest, ReadBootstrapsLeasesAndTheOneTimeCredential)
{
    // Not const, because takeAuthKey() changes the object.
    ScreenMeshBootstrap bootstrap = ScreenMeshBootstrap::fromJson(kBootstrap);
    EXPECT_TRUE(bootstrap.available());
    EXPECT_EQ(bootstrap.grantVersion(), 2);
    // The text form tells the availability and nothing else, so printing a bootstrap does not
    // reveal authKey.
    EXPECT_EQ(bootstrap.toString(), "ScreenMeshBootstrap(available: true)");
    // Taking the key also removes it, so the second call throws StateError. The same happens after
    // dispose(), even though that key was never taken.
    EXPECT_EQ(bootstrap.takeAuthKey(), "tskey-secret-1");
    EXPECT_THROW((void)bootstrap.takeAuthKey(), StateError);
    ScreenMeshBootstrap disposed = ScreenMeshBootstrap::fromJson(kBootstrap);
    disposed.dispose();
    EXPECT_THROW((void)disposed.takeAuthKey(), StateError);

    // An unavailable bootstrap carries just a reason; none of the fields required of an available
    // one may be demanded here.
    EXPECT_FALSE(ScreenMeshBootstrap::fromJson(parseJsonText(R"({"available": false, "reason": "MESH_OFF"})")).available());
    // The control url has to be https with a host, and without user information, query or
    // fragment. A path such as /control is allowed.
    const char *endpoint = "Invalid mesh control endpoint.";
    expectRows(kBootstrap,
               {
                   {"unavailable without reason",
                    [](Json &b) {
                        // The whole document is replaced. The text "yes" is not the boolean true,
                        // so the record is read as unavailable, and for such a record the missing
                        // reason is the fault.
                        b = Json::object();
                        b["available"] = "yes";
                    },
                    "Invalid screen-sharing reason."},
                   {"http", [](Json &b) { b["controlUrl"] = "http://mesh.vantrel.test/control"; }, endpoint},
                   {"user information", [](Json &b) { b["controlUrl"] = "https://u:p@mesh.vantrel.test/"; }, endpoint},
                   {"query", [](Json &b) { b["controlUrl"] = "https://mesh.vantrel.test/?a=1"; }, endpoint},
                   {"fragment", [](Json &b) { b["controlUrl"] = "https://mesh.vantrel.test/#a"; }, endpoint},
                   {"no host", [](Json &b) { b["controlUrl"] = "https:///control"; }, endpoint},
                   {"long credential", [](Json &b) { b["authKey"] = std::string(2049, 'k'); },
                    "Invalid screen-sharing authKey."},
                   {"expiry missing", [](Json &b) { b.erase("expiresAt"); }, "Invalid screen-sharing expiresAt."},
               },
               [](const Json &json) { return ScreenMeshBootstrap::fromJson(json); });

    const Json lease = parseJsonText(R"({"id": "ml_1", "deviceId": "dev_p", "islandId": "isl_1",
        "nodePublicKey": "nodekey:abc", "expiresAt": "2026-05-01T02:00:45Z", "version": 2})");
    EXPECT_EQ(ScreenMeshLease::fromJson(lease).version, 2);
    // The limit is tried from both sides: 72 characters decode and 73 do not. The key of 72 plain
    // letters also shows that the nodekey: prefix in the baseline is not required.
    expectRows(lease,
               {
                   {"node key of 72", [](Json &l) { l["nodePublicKey"] = std::string(72, 'n'); }, nullptr},
                   {"node key of 73", [](Json &l) { l["nodePublicKey"] = std::string(73, 'n'); },
                    "Invalid screen-sharing nodePublicKey."},
               },
               [](const Json &json) { return ScreenMeshLease::fromJson(json); });
}

TEST(ScreenRelayRecordsTest, BoundLimitsAndLeases)
{
    // A pair of limits and whether validate() lets it pass. Unlike the decoders, validate() checks
    // values that were set in code, and it reports a bad one with std::invalid_argument and not
    // FormatError.
    struct Limits {
        std::int64_t bits;
        std::int64_t bytes;
        bool accepted;
    };
    // The upper bounds are tried from both sides. 100,000,000 bits per second and
    // 1,000,000,000,000 bytes pass together, and one more of either is refused, as is 0 for
    // either.
    for (const Limits &row : std::vector<Limits>{{0, 1, false},
                                                 {100'000'001, 1, false},
                                                 {1, 1'000'000'000'001, false},
                                                 {1, 0, false},
                                                 {100'000'000, 1'000'000'000'000, true},
                                                 {20'000'000, 20'000'000'000, true}}) {
        SCOPED_TRACE(row.bits);
        const ScreenAssistanceLimits limits{row.bits, row.bytes};
        if (row.accepted)
            EXPECT_NO_THROW(limits.validate());
        else
            EXPECT_THROW(limits.validate(), std::invalid_argument);
    }
    // remainingBudgetBytes is 0 on purpose: a lease whose budget is used up still decodes, whereas
    // the byte limit above has to be positive. The outbound rate may not be 0 in either record.
    const Json lease = parseJsonText(R"({"id": "rl_1", "islandId": "isl_1", "deviceId": "dev_r",
        "expiresAt": "2026-05-01T02:00:45Z", "maxOutboundBitsPerSecond": 8000000, "remainingBudgetBytes": 0})");
    EXPECT_EQ(ScreenRelayLease::fromJson(lease).maxOutboundBitsPerSecond, 8000000);
    expectRows(lease,
               {
                   {"no outbound", [](Json &l) { l["maxOutboundBitsPerSecond"] = 0; },
                    "Invalid screen-sharing maxOutboundBitsPerSecond."},
                   {"budget over a terabyte", [](Json &l) { l["remainingBudgetBytes"] = 1'000'000'000'001; },
                    "Invalid screen-sharing remainingBudgetBytes."},
               },
               [](const Json &json) { return ScreenRelayLease::fromJson(json); });
}

TEST(ScreenDeviceCapabilitiesTest, WritesTheRegistrationOrder)
{
    // The order here is not the order of the text: the audio mode is the fourth value given but is
    // written before the encryption and relay flags. protocolVersion is not given at all; toJson()
    // adds it.
    const ScreenDeviceCapabilities capabilities{true, true, false, "PROCESS_EXCLUSION",
                                                {ScreenVideoCodec::h264, ScreenVideoCodec::vp8}};
    // Compared as text so that the order of the keys counts as well as their values. The codecs
    // have to keep the order in which they were given, H264 before VP8.
    EXPECT_EQ(dumpJson(capabilities.toJson()),
              R"({"protocolVersion":1,"canCaptureVideo":true,"audioMode":"PROCESS_EXCLUSION",)"
              R"("supportsFrameEncryption":true,"canRelay":false,"videoCodecs":["H264","VP8"]})");
    // The four arguments are all text, so two of them swapped would still compile; the expected
    // string catches that. The entry attempt is passed first but written last.
    EXPECT_EQ(dumpJson(ScreenMeshRoleGrant::viewer("att_1", "isl_1", "shr_1", "ws_1").toJson()),
              R"({"islandId":"isl_1","shareId":"shr_1","watchSessionId":"ws_1","entryAttemptId":"att_1"})");
}

} // namespace
