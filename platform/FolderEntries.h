#pragma once

#include <dirent.h>

#include <cerrno>
#include <sys/types.h>

// Hands each entry of the open folder `folder` but "." and ".." to `each`, as its name and its dirent
// type, in the order the folder gives them: straight from the kernel's buffer, with no stream and no
// copy of the names. An error part way ends the listing, as readdir has it.
template <typename Each> void forEachEntry(int folder, Each&& each) {
    alignas(dirent64) char buffer[32 * 1024];
    for (;;) {
        const ssize_t n = ::getdents64(folder, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        for (ssize_t at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            each(name, entry->d_type);
        }
    }
}
