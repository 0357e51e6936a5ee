#pragma once

// The virtual origin the scene-world page is served from. Its host is under ".invalid", which
// never resolves, and its scheme is registered with the web engine as a secure scheme, so the page
// is a secure context that can reach nothing but what the client answers from memory.
inline constexpr const char *kSceneWorldScheme = "vantrel-scene";
inline constexpr const char *kSceneWorldOrigin = "vantrel-scene://scene.vantrel.invalid";
inline constexpr const char *kSceneWorldOriginRoot = "vantrel-scene://scene.vantrel.invalid/";
