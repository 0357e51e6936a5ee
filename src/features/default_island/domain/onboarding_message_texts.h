#pragma once

#include <QString>

struct DefaultIslandOnboardingState;

// The onboarding failure box: a title by status and a text by code, then by status. The
// service's own message is never shown on the onboarding page.
[[nodiscard]] QString onboardingFailureTitle(const DefaultIslandOnboardingState &state);
[[nodiscard]] QString onboardingFailureMessage(const DefaultIslandOnboardingState &state);
