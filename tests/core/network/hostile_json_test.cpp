#include "api_test_support.h"

#include "core/network/api_client_failures.h"
#include "support/small_stack.h"

using apitest::kIdentity;

namespace {

class HostileJsonTest : public apitest::ApiClientTest {};

// 100,000 levels (200 kB): far beyond what copying or destroying a parsed value could survive on
// the 1 MB stack of a Windows main thread. The client is made and driven on such a stack, so the
// parse, the envelope and the decoder all run there.
TEST_F(HostileJsonTest, DeeplyNestedBodiesAreRefusedOnASmallStack)
{
    const std::string deep = vantrel::test::nestedJsonArrays(100000);
    const std::string deepInEnvelope = R"({"data":)" + deep + "}";
    for (const auto &[path, text] : {std::pair{QStringLiteral("/deep/plain"), deep},
                                     std::pair{QStringLiteral("/islands/i-1/scene-bundle"), deepInEnvelope}}) {
        SCOPED_TRACE(path.toStdString());
        vantrel::test::ScriptedAnswer answer;
        answer.path = path;
        answer.text = text;
        service().script(answer);

        QString code;
        QString earlyCode;
        vantrel::test::runOnStackOf(vantrel::test::smallStackBytes, [&, &path = path, &text = text] {
            const auto local = makeClient(localConfig());
            code = apitest::codeOf(apitest::failureOf(local->getData<Json>(path, nullptr, kIdentity)));
            try {
                (void)local->decodeEarlyHttpData(Json{{"status", 200}, {"bodyText", text}});
            } catch (const ApiFailure &failure) {
                earlyCode = failure.code();
            }
        });
        EXPECT_EQ(code, "INVALID_API_ENVELOPE");
        EXPECT_EQ(earlyCode, "INVALID_API_ENVELOPE");
    }
}

} // namespace
