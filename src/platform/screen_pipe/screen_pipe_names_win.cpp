/*
 * Supplies the library and agent names for Windows: .dll and .exe suffixes, and backslashes,
 * doubled here as escapes.
 */
#include "platform/screen_pipe/screen_pipe_kernel.h"

namespace screen_pipe_kernel {

QString screenPipeLibraryFileName()
{
    return QStringLiteral("vantrel_screen_pipe.dll");
}

QString screenShareAgentRelativePath()
{
    return QStringLiteral("\\data\\screen_share_agent\\vantrel-screen-share-agent.exe");
}

} // namespace screen_pipe_kernel
