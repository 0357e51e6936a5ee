#pragma once

// The warm theme of the sign-in account panel, from VantrelTheme::authSurface of a base theme.

#include "design/theme/vantrel_theme.h"

[[nodiscard]] VantrelTheme warmAuthPanelTheme(const VantrelTheme &base);
