#pragma once

#include <QString>

namespace vantrel::test {

// Writes a test CA ("ca.pem", "ca.key") and a certificate for 127.0.0.1 and localhost signed by
// it ("server.pem", "server.key") into `directory` with the openssl command line, valid for two
// days. The reason when it failed, else empty.
[[nodiscard]] QString generateTestCertificates(const QString &directory);

} // namespace vantrel::test
