#pragma once

// What a pipe server of this host needs of the stand-in kernel: the local socket a named pipe
// "\\.\pipe\<name>" is on, and, for tests, how many of its handles are open.

#include <cstddef>
#include <string>

namespace win32_standin {

// The socket address of the pipe (a name in the abstract socket namespace, with its leading NUL);
// empty when the name is no pipe name or does not fit.
[[nodiscard]] std::string pipeSocketName(const std::string &pipeNameUtf8);
// Pipes and events not closed yet, in this process.
[[nodiscard]] std::size_t openHandles();

} // namespace win32_standin
