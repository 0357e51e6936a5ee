#pragma once

#include <QByteArray>
#include <QString>

#include <string>
#include <string_view>

class QIODevice;

// SHA-256: short inputs through Qt's own implementation, long ones and streams through OpenSSL's
// EVP interface; digests are written as lower-case hex.
namespace sha256 {

[[nodiscard]] QByteArray digest(std::string_view bytes);
[[nodiscard]] std::string hex(std::string_view bytes);
[[nodiscard]] QString hexOf(const QByteArray &bytes);

// Streams the device from its current position to the end; throws StateError on a read error.
[[nodiscard]] std::string hexOfStream(QIODevice &device);

} // namespace sha256
