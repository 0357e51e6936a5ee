#pragma once

// Whole-client suites whose client reads and writes the media store (avatars, audio, pictures):
// the suite's local service serves its media store over https with certificates made once for
// the process, and each client started trusts them and uses that store's origin.
//
//   class MusicRoomAppTest : public vantrel::test::AppMediaStoreTest {};
//   // SetUp(): AppMediaStoreTest::SetUp(); then startAs(...)

#include "support/app_service_fixture.h"

#include <QSslConfiguration>

namespace vantrel::test {

class AppMediaStoreTest : public AppServiceTest {
protected:
    static void SetUpTestSuite();
    // Points `extras` at the media store: its origin and the trust of the test CA.
    void SetUp() override;

    // The test CA, for a client built outside the fixture.
    [[nodiscard]] static QSslConfiguration mediaStoreTrust();
    [[nodiscard]] static std::vector<providers::ProviderOverride> mediaStoreTrustOverrides();
    QString mediaStoreOrigin;
};

} // namespace vantrel::test
