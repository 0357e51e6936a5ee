/*
 * Supplies the library and agent names for POSIX hosts: a .so suffix, forward slashes, no
 * executable suffix.
 */
#include "platform/screen_pipe/screen_pipe_kernel.h"

namespace screen_pipe_kernel {

QString screenPipeLibraryFileName()
{
    return QStringLiteral("libvantrel_screen_pipe.so");
}

QString screenShareAgentRelativePath()
{
    return QStringLiteral("/data/screen_share_agent/vantrel-screen-share-agent");
}

} // namespace screen_pipe_kernel
