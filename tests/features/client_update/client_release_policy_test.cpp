/*
 * Decodes release policies from JSON for a given client identity and pins which shapes are
 * accepted, which are refused and what the fallback holds. Each decoding case starts from one
 * Windows document, gets the real download page URL written in, and is then altered by its table
 * row. A refusal must surface as a FormatError with one fixed text, whatever the fault was. The
 * last test builds its policy from the client identity alone, without any JSON.
 */
#include "features/client_update/domain/client_release_policy.h"
#include "shared/errors/format_error.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Build 120 lies between the minimum of 100 and the target of 175 in windowsPolicy(). The fallback
// test expects these same values back, so a change here must be repeated there.
ClientIdentity identityOf(VantrelClientPlatform platform)
{
    return ClientIdentity{.platform = platform, .version = QStringLiteral("1.5.0"), .buildNumber = 120,
                          .sourceCommit = {}, .sceneContractVersion = 3};
}

// Not acceptable as it stands: the empty url is refused until withUrl() fills it in. The target
// carries scene contract 9 against the minimum's 3 so that a test can tell which of the two was
// used, and "extra" shows that an unknown member is tolerated.
Json windowsPolicy()
{
    return Json::parse(R"({
        "decision": "allowed",
        "platform": "windows",
        "minimum": {"version": "1.5.0", "buildNumber": 100, "sceneContractVersion": 3},
        "target": {"version": "1.5.143", "buildNumber": 175, "sceneContractVersion": 9},
        "action": {"type": "open_download_page", "url": ""},
        "extra": true
    })");
}

// Takes the document by value, so the caller's copy keeps its empty url. The address comes from
// the same function the decoded action is compared with, which leaves no second copy of it to
// maintain.
Json withUrl(Json policy)
{
    policy["action"]["url"] = clientDownloadPageUrl().toStdString();
    return policy;
}

TEST(ClientReleasePolicyTest, DecodesAWindowsPolicyAndTakesTheMinimumSceneContractForTheTarget)
{
    const ClientReleasePolicy policy =
        ClientReleasePolicy::fromJson(withUrl(windowsPolicy()), identityOf(VantrelClientPlatform::windows));
    EXPECT_EQ(policy.decision, ClientReleaseDecision::allowed);
    EXPECT_EQ(policy.platform, VantrelClientPlatform::windows);
    EXPECT_EQ(policy.minimum, (ClientReleaseVersion{QStringLiteral("1.5.0"), 100, 3}));
    // The document says 9 for the target's scene contract; the expected 3 is the minimum's.
    EXPECT_EQ(policy.target, (ClientReleaseVersion{QStringLiteral("1.5.143"), 175, 3}));
    EXPECT_EQ(policy.action.type, ClientUpdateActionType::openDownloadPage);
    EXPECT_EQ(policy.action.url, clientDownloadPageUrl());
}

// One altered document and its verdict. The change works on a complete policy that already has its
// URL, and rows that don't name a client are decoded as Windows.
struct Variant {
    const char *name;
    std::function<void(Json &)> change;
    bool accepted;
    VantrelClientPlatform client = VantrelClientPlatform::windows;
};

TEST(ClientReleasePolicyTest, RefusesEveryShapeFaultWithOneMessage)
{
    const std::string url = clientDownloadPageUrl().toStdString();
    // Rows sit on both sides of each limit. With a minimum build of 100, a target of 100 passes
    // and 99 fails; 2147483647 passes and one more fails. 100.0 is refused although it is whole,
    // because JSON holds it as a floating-point number. The platform is matched after trimming and
    // without regard to case, whereas the decision must match exactly.
    const std::vector<Variant> variants{
        {"equal build numbers", [](Json &p) { p["target"]["buildNumber"] = 100; }, true},
        {"target below minimum", [](Json &p) { p["target"]["buildNumber"] = 99; }, false},
        {"update_available", [](Json &p) { p["decision"] = "update_available"; }, true},
        {"update_required", [](Json &p) { p["decision"] = "update_required"; }, true},
        {"decision in upper case", [](Json &p) { p["decision"] = "ALLOWED"; }, false},
        {"no decision", [](Json &p) { p.erase("decision"); }, false},
        {"reload on windows", [](Json &p) { p["action"]["type"] = "reload"; }, false},
        {"download page on web",
         [](Json &p) { p["platform"] = "web"; }, false, VantrelClientPlatform::web},
        {"reload on web",
         [](Json &p) {
             // Platform and action have to change together: the row above switches only the
             // platform to web and is refused, because the download page action does not go with
             // it.
             p["platform"] = "web";
             p["action"]["type"] = "reload";
         },
         true, VantrelClientPlatform::web},
        {"unknown action", [](Json &p) { p["action"]["type"] = "open_store"; }, false},
        {"action not an object", [](Json &p) { p["action"] = "open_download_page"; }, false},
        {"build number 0", [](Json &p) { p["minimum"]["buildNumber"] = 0; }, false},
        {"build number -1", [](Json &p) { p["minimum"]["buildNumber"] = -1; }, false},
        {"build number 2^31", [](Json &p) { p["target"]["buildNumber"] = 2147483648LL; }, false},
        {"build number 2^31-1", [](Json &p) { p["target"]["buildNumber"] = 2147483647; }, true},
        {"build number 12.5", [](Json &p) { p["minimum"]["buildNumber"] = 12.5; }, false},
        {"build number 100.0", [](Json &p) { p["minimum"]["buildNumber"] = 100.0; }, false},
        {"build number 1e300", [](Json &p) { p["target"]["buildNumber"] = 1e300; }, false},
        {"build number as text", [](Json &p) { p["minimum"]["buildNumber"] = "100"; }, false},
        {"build number as boolean", [](Json &p) { p["minimum"]["buildNumber"] = true; }, false},
        {"scene contract 0", [](Json &p) { p["minimum"]["sceneContractVersion"] = 0; }, false},
        {"target scene contract not read", [](Json &p) { p["target"].erase("sceneContractVersion"); }, true},
        {"version 1.5", [](Json &p) { p["minimum"]["version"] = "1.5"; }, false},
        {"version with leading letter", [](Json &p) { p["target"]["version"] = "v1.5.143"; }, false},
        {"pre-release version", [](Json &p) { p["target"]["version"] = "1.5.0-beta.2"; }, true},
        {"empty version", [](Json &p) { p["minimum"]["version"] = ""; }, false},
        {"platform with a capital", [](Json &p) { p["platform"] = "Windows"; }, true},
        {"platform with blanks", [](Json &p) { p["platform"] = "  windows "; }, true},
        {"android on windows", [](Json &p) { p["platform"] = "android"; }, false},
        {"unknown platform", [](Json &p) { p["platform"] = "linux"; }, false},
        {"empty platform", [](Json &p) { p["platform"] = ""; }, false},
        {"minimum missing", [](Json &p) { p.erase("minimum"); }, false},
        {"target an array", [](Json &p) { p["target"] = Json::array(); }, false},
        {"url with trailing slash", [url](Json &p) { p["action"]["url"] = url + "/"; }, false},
        {"url in other case", [url](Json &p) { p["action"]["url"] = QString::fromStdString(url).toUpper().toStdString(); }, false},
        {"empty url", [](Json &p) { p["action"]["url"] = ""; }, false},
        {"not an object", [](Json &p) { p = Json::array({1}); }, false},
    };
    for (const Variant &variant : variants) {
        SCOPED_TRACE(variant.name);
        // Built anew for each row, so one row's change cannot leak into the next.
        Json policy = withUrl(windowsPolicy());
        variant.change(policy);
        if (variant.accepted) {
            EXPECT_NO_THROW((void)ClientReleasePolicy::fromJson(policy, identityOf(variant.client)));
            continue;
        }
        // Written out instead of using EXPECT_THROW because the text is compared too. An exception
        // of another type is not caught here and ends the whole test.
        try {
            (void)ClientReleasePolicy::fromJson(policy, identityOf(variant.client));
            // Reached only if decoding returned. The failure is not fatal, so the remaining rows
            // still run.
            ADD_FAILURE() << "accepted";
        } catch (const FormatError &error) {
            EXPECT_STREQ(error.what(), "Client release policy is invalid.");
        }
    }
}

TEST(ClientReleasePolicyTest, RequiredFallbackNamesTheClientsOwnRelease)
{
    const ClientReleasePolicy windows = ClientReleasePolicy::requiredFallback(identityOf(VantrelClientPlatform::windows));
    EXPECT_EQ(windows.decision, ClientReleaseDecision::updateRequired);
    EXPECT_EQ(windows.platform, VantrelClientPlatform::windows);
    // The fallback has no server numbers to use, so the client's own 1.5.0, build 120 and contract
    // 3 serve as the minimum and, one line further on, as the target too.
    EXPECT_EQ(windows.minimum, (ClientReleaseVersion{QStringLiteral("1.5.0"), 120, 3}));
    EXPECT_EQ(windows.target, windows.minimum);
    EXPECT_EQ(windows.action, (ClientUpdateAction{ClientUpdateActionType::openDownloadPage, clientDownloadPageUrl()}));
    // The action follows the platform of the identity: web reloads where Windows opens the
    // download page.
    EXPECT_EQ(ClientReleasePolicy::requiredFallback(identityOf(VantrelClientPlatform::web)).action.type,
              ClientUpdateActionType::reload);
}

} // namespace
