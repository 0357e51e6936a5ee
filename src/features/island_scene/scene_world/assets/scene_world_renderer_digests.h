#pragma once

// Digests the client build fixes for the scene-world page it ships (64 lower-case hexadecimal
// digits each): the renderer script and the host page and scripts (written by the page's build) and the visual compiler script
// and compiler closure (the SHA-256 of the worker's digest, "\n", the compiler's digest, "\n"),
// taken from the packaged compiler scripts when the build is configured.
[[nodiscard]] const char *sceneWorldExpectedRendererSha256();
// The host page and scripts the page's build packaged, by file name ("index.html",
// "scene-host.js", "host-contract.js", "host-publication.js"); null for any other name.
[[nodiscard]] const char *sceneWorldExpectedHostFileSha256(const char *name);
[[nodiscard]] const char *sceneWorldExpectedCompilerSha256();
[[nodiscard]] const char *sceneWorldExpectedCompilerClosureSha256();
