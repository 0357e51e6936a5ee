#pragma once

// libmpv's client calls, through the library loaded on the first player or probe rather than
// linked: libmpv brings some 180 shared libraries (its decoders, outputs and their own
// dependencies), and loading them before the first frame would delay every start of the client
// for a player most starts never make.
//
//   mpv_handle *engine = libmpv::create(); // null when libmpv cannot be loaded
//   if (engine) { libmpv::closeToOutside(engine); libmpv::setOptionString(engine, "idle", "yes"); ... }
//
// The types, constants and structures are those of <mpv/client.h>; every call but create() and
// errorString() takes a handle that create() returned, so the library is loaded by then.

#include <mpv/client.h>

#include <functional>

namespace libmpv {

// Loads libmpv once per process (later calls answer at once); false when it is missing or its
// client API is older or of another major version than the one built against.
[[nodiscard]] bool available();

[[nodiscard]] mpv_handle *create();
int initialize(mpv_handle *ctx);
void terminateDestroy(mpv_handle *ctx);
// terminateDestroy on a thread of its own: ending waits for the engine's threads, which may sit in
// network reads for a large or endless stream. `ended` runs on the calling thread's event loop
// afterwards (not at all when the application has gone by then).
void terminateDestroyInBackground(mpv_handle *ctx, std::function<void()> ended = {});
int setOptionString(mpv_handle *ctx, const char *name, const char *data);
// What every engine of the client is set to before it is initialised: no configuration files,
// scripts (the built-in Lua ones too), stream resolvers, terminal, key bindings or on-screen
// controls, so that nothing but the client decides what it opens and plays.
void closeToOutside(mpv_handle *ctx);
int setPropertyString(mpv_handle *ctx, const char *name, const char *data);
int setPropertyAsync(mpv_handle *ctx, uint64_t replyUserdata, const char *name, mpv_format format, void *data);
int getProperty(mpv_handle *ctx, const char *name, mpv_format format, void *data);
int observeProperty(mpv_handle *ctx, uint64_t replyUserdata, const char *name, mpv_format format);
int command(mpv_handle *ctx, const char **args);
int commandAsync(mpv_handle *ctx, uint64_t replyUserdata, const char **args);
mpv_event *waitEvent(mpv_handle *ctx, double timeout);
void setWakeupCallback(mpv_handle *ctx, void (*callback)(void *), void *data);
// The engine's text for an error code; a fixed text when libmpv cannot be loaded.
[[nodiscard]] const char *errorString(int error);

} // namespace libmpv
