#pragma once

// Which shared libraries the test's own process has loaded (the dynamic linker's list), for tests
// of what the client loads only when it first needs it.

#include <link.h>

#include <string_view>

namespace vantrel::test {

// Whether a library whose file name begins with `prefix` ("libmpv.so") is loaded.
inline bool isSharedLibraryLoaded(std::string_view prefix)
{
    struct Search {
        std::string_view prefix;
        bool found = false;
    } search{prefix};
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            auto &s = *static_cast<Search *>(data);
            const std::string_view path = info->dlpi_name ? info->dlpi_name : "";
            const std::string_view file = path.substr(path.find_last_of('/') + 1);
            if (file.substr(0, s.prefix.size()) == s.prefix) {
                s.found = true;
                return 1;
            }
            return 0;
        },
        &search);
    return search.found;
}

} // namespace vantrel::test
