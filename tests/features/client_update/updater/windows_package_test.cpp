/*
 * Checks how a release manifest is turned into a Windows package, and which of two messages a
 * refused one gives. A manifest whose outer shape is wrong counts as unreadable, while a
 * well-shaped one with a bad windows entry counts as an invalid package. Each test starts from one
 * good entry, changes a single thing, wraps it in the outer object and passes it to the parser
 * through a helper that turns the outcome into text.
 */
#include "features/client_update/domain/client_update_action_launcher.h"
#include "features/client_update/updater/windows_package.h"

#include <gtest/gtest.h>

namespace {

const QUrl origin(QStringLiteral("https://downloads.vantrel.app"));
// 64 lowercase hex digits, the length of a SHA-256 digest in hex; the refusals below show that
// both the length and the case matter.
const std::string digest(64, 'a');
const std::string kPackageCommit(40, 'c');
// Built from the two constants above. Within one source file such objects are initialised in the
// order they are written, so this line must stay below them.
const std::string goodUrl = "https://downloads.vantrel.app/releases/closed-beta/windows/1.6.0/180/" + kPackageCommit
                            + "/Vantrel-Setup-" + digest + ".exe";

// Takes any JSON value for the windows member, so a test can also pass one of the wrong type, such
// as an array.
Json manifest(const Json &windows)
{
    return Json{{"schemaVersion", 2}, {"channel", "closed_beta"}, {"windows", windows}};
}

Json entry()
{
    return Json{{"version", "1.6.0"}, {"buildNumber", 180}, {"sizeBytes", 4096},
                {"sha256", digest},   {"sourceCommit", kPackageCommit}, {"url", goodUrl}};
}

QString failureOf(const Json &body)
{
    // Only the parser's own exception type becomes text; anything else it might throw escapes and
    // fails the test.
    try {
        (void)windows_release_manifest::parse(body, origin);
    } catch (const ClientUpdateActionException &error) {
        return error.message();
    }
    return QStringLiteral("accepted");
}

TEST(WindowsReleaseManifest, ReadsTheWindowsPackage)
{
    const WindowsPackage package = windows_release_manifest::parse(manifest(entry()), origin);
    EXPECT_EQ(package.version, QStringLiteral("1.6.0"));
    EXPECT_EQ(package.buildNumber, 180);
    EXPECT_EQ(package.sizeBytes, 4096);
    EXPECT_EQ(package.sha256, QString::fromStdString(digest));
    EXPECT_EQ(package.url, QUrl(QString::fromStdString(goodUrl)));

    Json explicitPort = entry();
    // Port 443 is the default for https, so writing it out names the same origin. The file name
    // also begins differently from the good address, which shows that its prefix is not fixed.
    explicitPort["url"] = "https://downloads.vantrel.app:443/releases/closed-beta/windows/1.6.0/180/" + kPackageCommit + "/x-"
                          + digest + ".exe";
    EXPECT_EQ(failureOf(manifest(explicitPort)), QStringLiteral("accepted"));
}

TEST(WindowsReleaseManifest, AnUnreadableManifestIsNotAnInvalidPackage)
{
    const QString unreadable = QStringLiteral("更新信息暂时无法读取。");
    Json schemaOne = manifest(entry());
    schemaOne["schemaVersion"] = 1;
    Json schemaReal = manifest(entry());
    // 2.0 equals 2 in value, but the JSON library stores it as a floating-point number, and the
    // schema version has to be an integer.
    schemaReal["schemaVersion"] = 2.0;
    Json otherChannel = manifest(entry());
    otherChannel["channel"] = "stable";
    Json noWindows = manifest(entry());
    noWindows.erase("windows");
    // The first body is a JSON string holding markup, not markup that fails to parse. The last has
    // the windows member, but as an array where an object is needed.
    for (const Json &body : {Json("<html>"), Json::array(), schemaOne, schemaReal, otherChannel, noWindows,
                             manifest(Json::array())}) {
        EXPECT_EQ(failureOf(body), unreadable) << body.dump();
    }
}

TEST(WindowsReleaseManifest, RefusesEntriesThatBreakAFieldOrAddressRule)
{
    // The path of the good address, so the rows that put another scheme, host, port or user in
    // front of it differ in that part alone.
    const std::string path = "/releases/closed-beta/windows/1.6.0/180/" + kPackageCommit + "/Vantrel-Setup-" + digest + ".exe";
    // Some numbers sit where a narrowing conversion would mislead: 4294967296 is 2^32 and would
    // become 0 in 32 bits, and 18446744073709551615 is 2^64 - 1 and would become -1 as a signed
    // 64-bit value. In the address rows, build 181 contradicts the entry's buildNumber of 180.
    const std::vector<std::pair<const char *, Json>> changes{
        {"url", "https://cdn.example.com" + path},
        {"url", "https://downloads.vantrel.app:8443" + path},
        {"url", "http://downloads.vantrel.app" + path},
        {"url", "https://user@downloads.vantrel.app" + path},
        {"url", "https://downloads.vantrel.app" + path + "?v=2"},
        {"url", "https://downloads.vantrel.app" + path + "#top"},
        {"url", "https://downloads.vantrel.app/releases/closed-beta/windows/1.6.0/181/" + kPackageCommit + "/x-" + digest + ".exe"},
        {"url", "https://downloads.vantrel.app/releases/closed-beta/windows/1.6.0/180/" + kPackageCommit + "/x-" + digest + ".msi"},
        {"url", "https://downloads.vantrel.app/releases/closed-beta/windows/1.6.0/180/" + kPackageCommit + "/../../x-" + digest + ".exe"},
        {"url", "https://downloads.vantrel.app/releases/closed-beta/windows/1.6.0/180/" + kPackageCommit + "%2Fx-" + digest + ".exe"},
        {"url", path},
        {"sha256", std::string(63, 'a') + "A"},
        {"sha256", std::string(63, 'a')},
        {"sourceCommit", std::string(39, 'c')},
        {"version", "1.6"},
        {"version", "1.6.0\n"},
        {"version", "１.6.0"},
        {"buildNumber", 0},
        {"buildNumber", 180.0},
        {"buildNumber", 4294967296LL},
        {"buildNumber", "180"},
        {"sizeBytes", -1},
        {"sizeBytes", 1e300},
        {"sizeBytes", 18446744073709551615ULL},
    };
    for (const auto &[key, value] : changes) {
        // A new copy for each row, so changes don't add up and a refusal belongs to the one field
        // named in the trace.
        Json broken = entry();
        broken[key] = value;
        EXPECT_EQ(failureOf(manifest(broken)), QStringLiteral("更新包信息无效，请稍后重试。")) << key << "=" << value.dump();
    }
    // The address carries the same uppercase digest as the field, so the two agree and only the
    // rule on letter case can refuse the entry.
    Json upperDigest = entry();
    upperDigest["sha256"] = std::string(64, 'A');
    upperDigest["url"] = "https://downloads.vantrel.app/releases/closed-beta/windows/1.6.0/180/" + kPackageCommit + "/x-"
                         + std::string(64, 'A') + ".exe";
    EXPECT_EQ(failureOf(manifest(upperDigest)), QStringLiteral("更新包信息无效，请稍后重试。"));
    Json missingCommit = entry();
    missingCommit.erase("sourceCommit");
    EXPECT_EQ(failureOf(manifest(missingCommit)), QStringLiteral("更新包信息无效，请稍后重试。"));
}

} // namespace
