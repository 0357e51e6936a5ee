#pragma once

#include <QString>

// The build tree a development build runs from, whose modules and scene-world assets it may read;
// empty in any other build. The folder comes from a unit the build generates, so that no compile
// line carries the checkout's path and a second clone still builds from the compiler cache.
[[nodiscard]] QString developmentBuildFolder();
