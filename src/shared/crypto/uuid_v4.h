#pragma once

#include <QString>

// A random (version 4, RFC 4122 variant) UUID from the system's secure random source, in the
// canonical lower-case 8-4-4-4-12 form. StateError when the source is unavailable.
[[nodiscard]] QString randomUuidV4();
