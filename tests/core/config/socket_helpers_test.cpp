#include "core/config/argument_error.h"
#include "core/config/socket_helpers.h"

#include <gtest/gtest.h>

#include "shared/json/json.h"

namespace {

TEST(SocketHelpersTest, NamespaceUrl)
{
    EXPECT_EQ(vantrelSocketNamespaceUrl(u"wss://api.vantrel.example"_qs, u"realtime"_qs),
              u"wss://api.vantrel.example/realtime");
    EXPECT_EQ(vantrelSocketNamespaceUrl(u"wss://api.vantrel.example/"_qs, u"realtime"_qs),
              u"wss://api.vantrel.example/realtime");
    EXPECT_EQ(vantrelSocketNamespaceUrl(u"wss://api.vantrel.example/realtime"_qs, u"realtime"_qs),
              u"wss://api.vantrel.example/realtime");
    EXPECT_EQ(vantrelSocketNamespaceUrl(u"wss://api.vantrel.example/realtime/"_qs, u"realtime"_qs),
              u"wss://api.vantrel.example/realtime");
    // Only one trailing slash is removed, and a namespace of another name is appended.
    EXPECT_EQ(vantrelSocketNamespaceUrl(u"ws://127.0.0.1:18080//"_qs, u"island-session"_qs),
              u"ws://127.0.0.1:18080//island-session");
    EXPECT_EQ(vantrelSocketNamespaceUrl(u"ws://127.0.0.1:18080/realtime"_qs, u"screen-share"_qs),
              u"ws://127.0.0.1:18080/realtime/screen-share");
    EXPECT_EQ(vantrelSocketNamespaceUrl(u"ws://h/arealtime"_qs, u"realtime"_qs), u"ws://h/arealtime/realtime");
    EXPECT_EQ(vantrelSocketNamespaceUrl(u"ws://h"_qs, QString(64, u'a')), u"ws://h/"_qs + QString(64, u'a'));
}

TEST(SocketHelpersTest, InvalidNamespaceIsRefused)
{
    const QStringList invalid = {u"Realtime"_qs, u"1realtime"_qs, u"real_time"_qs, QString(65, u'a'),
                                 QString(),     u"realtime\n"_qs, u"-realtime"_qs, u"real/time"_qs};
    for (const QString &name : invalid) {
        try {
            (void)vantrelSocketNamespaceUrl(u"wss://api.vantrel.example"_qs, name);
            ADD_FAILURE() << "accepted " << name.toStdString();
        } catch (const ArgumentError &error) {
            EXPECT_EQ(error.name(), u"namespace");
            EXPECT_EQ(error.invalidValue(), name);
        }
    }
}

TEST(SocketHelpersTest, AuthPayload)
{
    const ClientIdentity identity{VantrelClientPlatform::windows, u"1.5.143"_qs, 175, u"development"_qs, 3};
    EXPECT_EQ(vantrelSocketAuth(u"access-1"_qs, identity).dump(),
              R"({"token":"access-1","client":{"platform":"windows","version":"1.5.143","buildNumber":175,)"
              R"("sourceCommit":"development","sceneContractVersion":3}})");
    EXPECT_EQ(vantrelSocketAuth(u"vantrel.web-session"_qs, identity).dump(),
              R"({"client":{"platform":"windows","version":"1.5.143","buildNumber":175,)"
              R"("sourceCommit":"development","sceneContractVersion":3}})");
}

} // namespace
