#pragma once

// Scopes that take an ability from the test process for a while, to make a failure on purpose.

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

// Root passes every file and folder mode. This takes that power from the calling thread for the scope, so
// "not writable" means the same for root as for anyone else.
class WithoutOverride {
public:
    WithoutOverride() {
        if (::syscall(SYS_capget, &m_header, m_saved) != 0) return;
        __user_cap_data_struct reduced[2];
        std::memcpy(reduced, m_saved, sizeof reduced);
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        m_active = ::syscall(SYS_capset, &m_header, reduced) == 0;
    }
    ~WithoutOverride() {
        if (m_active) ::syscall(SYS_capset, &m_header, m_saved);
    }
    WithoutOverride(const WithoutOverride&) = delete;
    WithoutOverride& operator=(const WithoutOverride&) = delete;

private:
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2]{};
    bool m_active = false;
};

// Writes to regular files beyond `bytes` fail with EFBIG for the scope.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
        : m_signal(std::signal(SIGXFSZ, SIG_IGN)) {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        const rlimit limit{bytes, m_saved.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_signal);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_saved{};
    void (*m_signal)(int);
};

// Leaves the process `spare` descriptors beyond those it has open now, for the scope: a new one past
// that fails with EMFILE.
class DescriptorLimit {
public:
    explicit DescriptorLimit(int spare) {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        long highest = 2;
        if (DIR* open = ::opendir("/proc/self/fd")) {
            while (const dirent* entry = ::readdir(open))
                highest = std::max(highest, std::strtol(entry->d_name, nullptr, 10));
            ::closedir(open);
        }
        // The gaps below the highest are taken first, so that exactly `spare` are left.
        for (;;) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) break;
            if (fd > highest) {
                ::close(fd);
                break;
            }
            m_held.push_back(fd);
        }
        const rlimit limit{static_cast<rlim_t>(highest + 1 + spare), m_saved.rlim_max};
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    ~DescriptorLimit() {
        ::setrlimit(RLIMIT_NOFILE, &m_saved);
        for (const int fd : m_held)
            ::close(fd);
    }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

private:
    rlimit m_saved{};
    std::vector<int> m_held;
};
