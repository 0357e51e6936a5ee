#pragma once

#include <QString>

class ApiFailure;

// What the create-own-island dialog says about a failed creation. An offline failure promises
// that a retry creates no second island (the created one is reused).
[[nodiscard]] QString postShareOwnIslandFailureMessage(const ApiFailure &failure);
