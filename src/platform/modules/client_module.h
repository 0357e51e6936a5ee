#pragma once

// The client's own modules: shared libraries that hold what is heavy to load and not needed for
// the first frame (Qt Multimedia and its sound libraries), loaded when first used. An installed
// client keeps them in "modules" beside the program; the build puts them in <build>/modules,
// where a development build (the local environment) also looks.
//
//   auto entry = reinterpret_cast<AudioRecorderEntry>(resolveClientModuleEntry("vantrel_audio_engine", "vantrelAudioRecorder"));

#include <QtGlobal>

// Loads the module `name` (a loaded library stays loaded for the process) and resolves `entry`;
// null when it cannot be found, loaded or has no such entry (logged). Needs the application object.
[[nodiscard]] QFunctionPointer resolveClientModuleEntry(const char *name, const char *entry);
