#include "platform/Process.h"

#include "platform/Fd.h"

#include "platform/Paths.h"
#include "platform/Uuid.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using SteadyClock = std::chrono::steady_clock;

struct Pipe {
    Fd read;
    Fd write;
};

// Keeps our ends clear of 0-2, which a program started with closed standard streams hands out first
// and which the child's set-up would then overwrite.
Fd aboveStandard(int fd) {
    if (fd > STDERR_FILENO) return Fd(fd);
    Fd moved(::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    ::close(fd);
    return moved;
}

std::optional<Pipe> makePipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
    Pipe pipe{aboveStandard(ends[0]), aboveStandard(ends[1])};
    if (!pipe.read || !pipe.write) return std::nullopt;
    return pipe;
}

bool setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// A write to a pipe whose reader has gone must fail with EPIPE on this thread, never end the program.
void blockSigpipeOnThisThread() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// A large buffer fills with far fewer page faults in huge pages. Only a buffer far past the size that
// the allocator serves from its heap has a mapping of its own, and the advice covers all of that
// mapping (rounded out to whole pages), so that growing it still remaps instead of copying.
void preferHugePages(void* data, qsizetype size) {
    constexpr qsizetype own = qsizetype(64) << 20;
    if (size < own) return;
    const auto page = static_cast<quintptr>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<quintptr>(data) & ~(page - 1);
    const quintptr end = (reinterpret_cast<quintptr>(data) + quintptr(size) + page - 1) & ~(page - 1);
    ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

// A byte stream that arrives in pieces, read into one reused block and decoded into the text each
// time the block fills, exactly as one decode of the whole would be: a sequence that the block's end
// cuts waits for the rest at the start of the block. The raw bytes are never held beside the text.
class Utf8Text {
public:
    // Room for the next read; `wrote` then tells how much of it was filled.
    std::pair<char*, qsizetype> room() {
        if (m_block.isEmpty()) m_block = QByteArray(blockBytes, Qt::Uninitialized);
        if (m_used == m_block.size()) decode(false);
        return {m_block.data() + m_used, m_block.size() - m_used};
    }
    void wrote(qsizetype size) {
        m_used += size;
        m_bytes += size;
    }

    // Bytes written in all, before any decoding.
    qint64 bytes() const { return m_bytes; }
    // Whether the bytes decoded so far held some that are not UTF-8.
    bool invalid() const { return m_invalid; }

    QString take() {
        decode(true);
        m_block = {};
        // Growth by doubling may leave much unused room; giving it back remaps, it does not copy.
        if (m_text.capacity() - m_text.size() > blockBytes + m_text.size() / 8) m_text.squeeze();
        return std::move(m_text);
    }

private:
    // Several times what one read of the pipe gives, so that reads are seldom cut short by a full block.
    static constexpr qsizetype blockBytes = qsizetype(4) << 20;

    void decode(bool last) {
        const qsizetype cut = last ? m_used : completeUpTo(m_block.constData(), m_used);
        if (cut > 0) {
            QStringDecoder decoder(QStringDecoder::Utf8,
                                   QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
            const qsizetype size = m_text.size();
            const qsizetype need = size + decoder.requiredSpace(cut);
            // Doubling keeps the copies few, and a large string grows by remapping its pages.
            if (need > m_text.capacity()) {
                m_text.reserve(std::max(need, 2 * m_text.capacity()));
                preferHugePages(m_text.data(), m_text.capacity() * qsizetype(sizeof(QChar)));
            }
            m_text.resize(need);
            QChar* end =
                decoder.appendToBuffer(m_text.data() + size, QByteArrayView(m_block.constData(), cut));
            m_invalid = m_invalid || decoder.hasError();
            m_text.truncate(end - m_text.constData());
        }
        std::memmove(m_block.data(), m_block.constData() + cut, static_cast<size_t>(m_used - cut));
        m_used -= cut;
    }

    // How much of `data` ends on a sequence that nothing after it could change.
    static qsizetype completeUpTo(const char* data, qsizetype size) {
        for (qsizetype back = 1; back <= std::min<qsizetype>(3, size); ++back) {
            const auto byte = static_cast<unsigned char>(data[size - back]);
            if ((byte & 0xC0) == 0x80) continue; // continuation byte: look further back
            if (byte >= 0xC0) {
                const int length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
                if (length > back) return size - back;
            }
            break;
        }
        return size;
    }

    QByteArray m_block;
    qsizetype m_used = 0;
    QString m_text;
    qint64 m_bytes = 0;
    bool m_invalid = false;
};

// Everything one running child needs after the launch; owned by its reader thread.
struct Run {
    pid_t pid = -1;
    Fd input;
    Fd out;
    Fd err;
    Fd pidfd;
    QByteArray inputBytes;
    qsizetype inputWritten = 0;
    std::optional<SteadyClock::time_point> terminateAt;
    std::chrono::milliseconds killGrace{};
    std::function<void(const QString&)> onLine;
    std::shared_ptr<ExecCancel> cancel;
    QPromise<RunResult> promise;
};

class LineSplitter {
public:
    explicit LineSplitter(const std::function<void(const QString&)>& onLine)
        : m_onLine(onLine) {}

    void feed(const char* data, qsizetype size) {
        const char* const end = data + size;
        while (data < end) {
            const auto* newline = static_cast<const char*>(std::memchr(data, '\n', end - data));
            if (!newline) {
                m_partial.append(data, end - data);
                return;
            }
            if (m_partial.isEmpty()) {
                m_onLine(QString::fromUtf8(data, newline - data));
            } else {
                m_partial.append(data, newline - data);
                m_onLine(QString::fromUtf8(m_partial));
                m_partial.clear();
            }
            data = newline + 1;
        }
    }

private:
    const std::function<void(const QString&)>& m_onLine;
    // Bytes after the last LF; a line the child never ends is not delivered.
    QByteArray m_partial;
};

int statusCode(int status, bool& signalled) {
    signalled = WIFSIGNALED(status);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return WTERMSIG(status);
    return -1;
}

// The same for an end seen without reaping: the exit code, or the signal that ended the child.
int statusCode(const siginfo_t& info, bool& signalled) {
    signalled = info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED;
    switch (info.si_code) {
    case CLD_EXITED:
    case CLD_KILLED:
    case CLD_DUMPED:
        return info.si_status;
    default:
        return -1;
    }
}

int millisecondsUntil(SteadyClock::time_point when) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - SteadyClock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 24 * 3600 * 1000));
}

// Reads both output pipes, feeds standard input, reaps the child and enforces the time-out.
void collect(Run& run) {
    blockSigpipeOnThisThread();
    Utf8Text out;
    Utf8Text err;
    std::optional<LineSplitter> lines;
    if (run.onLine) lines.emplace(run.onLine);

    bool exited = false;
    int code = -1;
    bool signalled = false;
    // The caller's cancel is acted on once; its descriptor stays readable after that.
    bool cancelWatched = run.cancel != nullptr;
    // The child is reaped only when the run is over: until then its pid, and with it the id of its
    // process group, stays ours, so a signal to the group cannot reach a stranger.
    bool reserved = true;
    // The time-out's next step: SIGTERM at the time-out, SIGKILL a grace later, then nothing.
    int nextSignal = run.terminateAt ? SIGTERM : 0;
    SteadyClock::time_point signalAt = run.terminateAt.value_or(SteadyClock::time_point::max());
    const auto observe = [&] {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(run.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
            if (info.si_pid == run.pid) {
                exited = true;
                code = statusCode(info, signalled);
            }
        } else if (errno != EINTR) {
            exited = true; // somebody else reaped it (SIGCHLD ignored); the status is lost
            reserved = false;
        }
    };
    // The child leads its own group; a grandchild that stayed in it holds our pipes as long as the child.
    const auto signalGroup = [&](int signal) {
        if (reserved) ::kill(-run.pid, signal);
    };
    // Reads what the pipe holds, up to a bound so the other pipe is not starved; closes it at end of file.
    const auto drain = [&](Fd& fd, Utf8Text& text, bool isOut) {
        for (int round = 0; round < 16; ++round) {
            const auto [buffer, room] = text.room();
            const ssize_t n = ::read(fd.get(), buffer, static_cast<size_t>(room));
            if (n > 0) {
                text.wrote(n);
                if (isOut && lines) lines->feed(buffer, n);
                if (n < room) return;
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
            fd.reset();
            return;
        }
    };

    while (!exited || run.out || run.err) {
        pollfd fds[5];
        int count = 0;
        int outAt = -1, errAt = -1, inAt = -1, pidAt = -1, cancelAt = -1;
        if (run.out) fds[outAt = count++] = {run.out.get(), POLLIN, 0};
        if (run.err) fds[errAt = count++] = {run.err.get(), POLLIN, 0};
        if (run.input) fds[inAt = count++] = {run.input.get(), POLLOUT, 0};
        if (!exited && run.pidfd) fds[pidAt = count++] = {run.pidfd.get(), POLLIN, 0};
        if (cancelWatched && !exited) fds[cancelAt = count++] = {run.cancel->descriptor(), POLLIN, 0};

        int wait = nextSignal ? millisecondsUntil(signalAt) : -1;
        // Without a process descriptor the end of the child is only seen by asking.
        if (!exited && !run.pidfd && !run.out && !run.err) wait = wait < 0 ? 20 : std::min(wait, 20);
        const int ready = ::poll(fds, static_cast<nfds_t>(count), wait);
        if (ready < 0 && errno != EINTR) break;

        if (ready > 0) {
            if (outAt >= 0 && fds[outAt].revents) drain(run.out, out, true);
            if (errAt >= 0 && fds[errAt].revents) drain(run.err, err, false);
            if (inAt >= 0 && fds[inAt].revents) {
                const qsizetype left = run.inputBytes.size() - run.inputWritten;
                const ssize_t n = ::write(run.input.get(), run.inputBytes.constData() + run.inputWritten,
                                          static_cast<size_t>(left));
                if (n > 0) run.inputWritten += n;
                // The child may close its input without reading it all; that is its business.
                if ((n < 0 && errno != EAGAIN && errno != EINTR) || run.inputWritten == run.inputBytes.size())
                    run.input.reset();
            }
            if (pidAt >= 0 && fds[pidAt].revents) observe();
            if (cancelAt >= 0 && fds[cancelAt].revents) {
                cancelWatched = false;
                // The time-out's steps, from now on.
                if (nextSignal != SIGKILL) {
                    nextSignal = SIGTERM;
                    signalAt = SteadyClock::now();
                }
            }
        }
        if (!exited && !run.pidfd && !run.out && !run.err) observe();

        // The time-out bounds the whole run: the child, and whatever it left holding the pipes.
        if (nextSignal == SIGTERM && SteadyClock::now() >= signalAt) {
            signalGroup(SIGTERM);
            signalGroup(SIGCONT); // a stopped process acts on the SIGTERM only once it runs
            nextSignal = SIGKILL;
            signalAt = SteadyClock::now() + run.killGrace;
        }
        if (nextSignal == SIGKILL && SteadyClock::now() >= signalAt) {
            signalGroup(SIGKILL);
            nextSignal = 0;
            // What still holds a pipe now has left the group: keep what it wrote, wait for it no longer.
            if (run.out) drain(run.out, out, true);
            if (run.err) drain(run.err, err, false);
            run.out.reset();
            run.err.reset();
            run.input.reset();
        }
    }
    if (reserved) {
        int status = 0;
        pid_t done = -1;
        while ((done = ::waitpid(run.pid, &status, 0)) < 0 && errno == EINTR) {
        }
        if (!exited && done == run.pid) code = statusCode(status, signalled);
    }

    RunResult result{code, out.take(), err.take(), out.bytes()};
    result.signalled = signalled;
    result.outInvalid = out.invalid();
    run.promise.addResult(std::move(result));
    run.promise.finish();
}

std::vector<QByteArray> environmentEntries(const Environment& env) {
    std::vector<QByteArray> entries;
    entries.reserve(static_cast<size_t>(env.size()));
    for (auto it = env.cbegin(); it != env.cend(); ++it)
        entries.push_back(it.key().toUtf8() + '=' + it.value().toUtf8());
    return entries;
}

std::vector<char*> pointers(std::vector<QByteArray>& items) {
    std::vector<char*> list;
    list.reserve(items.size() + 1);
    for (QByteArray& item : items)
        list.push_back(item.data());
    list.push_back(nullptr);
    return list;
}

// Everything the child needs between fork and exec, made beforehand: the child may only make
// async-signal-safe calls, as another thread may have held a lock at the fork.
struct ChildPlan {
    const char* path = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    int input = -1; // -1: /dev/null
    int out = -1;
    int err = -1;
    const char* cwd = nullptr;
    pid_t parent = -1;
    // Write end of the pipe that carries the errno of a failed set-up or exec; closes at the exec.
    int report = -1;
};

void closeAbove(int from, int keep) {
    const auto closeRange = [](unsigned first, unsigned last) {
        if (first > last) return;
        if (::syscall(SYS_close_range, first, last, 0) == 0) return;
        rlimit limit{};
        const unsigned top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                                 ? static_cast<unsigned>(std::min<rlim_t>(limit.rlim_cur, 1u << 20))
                                 : 65'536u;
        for (unsigned fd = first; fd <= std::min(last, top); ++fd)
            ::close(static_cast<int>(fd));
    };
    closeRange(static_cast<unsigned>(from), static_cast<unsigned>(keep) - 1);
    closeRange(static_cast<unsigned>(keep) + 1, ~0u);
}

[[noreturn]] void failChild(const ChildPlan& plan) {
    const int error = errno;
    [[maybe_unused]] const ssize_t n = ::write(plan.report, &error, sizeof error);
    ::_exit(127);
}

[[noreturn]] void startChild(const ChildPlan& plan) {
    // Default dispositions before anything can arrive: every signal is blocked until the exec.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        if (signal != SIGKILL && signal != SIGSTOP) ::sigaction(signal, &standard, nullptr);
    // The child ends with us, however we end: in a session of its own, nothing that ends our
    // process group reaches it. If we have gone already, the signal would never come.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) failChild(plan);
    if (::getppid() != plan.parent) ::_exit(127);
    // A session of its own makes the child lead a process group that a time-out can end as a whole,
    // and leaves it no terminal to stop on.
    if (::setsid() < 0) failChild(plan);
    // Our ends all lie above 2 (aboveStandard), so no duplication overwrites another's source.
    if (plan.input >= 0) {
        if (::dup2(plan.input, STDIN_FILENO) < 0) failChild(plan);
    } else {
        const int null = ::open("/dev/null", O_RDONLY);
        if (null < 0) failChild(plan);
        if (null != STDIN_FILENO) {
            if (::dup2(null, STDIN_FILENO) < 0) failChild(plan);
            ::close(null);
        }
    }
    if (::dup2(plan.out, STDOUT_FILENO) < 0 || ::dup2(plan.err, STDERR_FILENO) < 0) failChild(plan);
    if (plan.cwd && ::chdir(plan.cwd) != 0) failChild(plan);
    // Close-on-exec is set on everything we open, but not necessarily on what libraries open.
    closeAbove(STDERR_FILENO + 1, plan.report);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(plan.path, plan.argv, plan.envp);
    failChild(plan);
}

// Forks and execs `plan`; the child's pid, or the errno of what failed before its exec.
std::pair<pid_t, int> spawn(ChildPlan plan) {
    std::optional<Pipe> report = makePipe();
    if (!report) return {-1, errno};
    plan.report = report->write.get();
    plan.parent = ::getpid();
    // Nothing of ours may run in the child before its dispositions are reset.
    sigset_t all;
    sigfillset(&all);
    sigset_t saved;
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    const pid_t pid = ::fork();
    if (pid == 0) startChild(plan);
    const int forkError = errno;
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    if (pid < 0) return {-1, forkError};
    report->write.reset();
    int error = 0;
    ssize_t n = 0;
    while ((n = ::read(report->read.get(), &error, sizeof error)) < 0 && errno == EINTR) {
    }
    if (n <= 0) return {pid, 0}; // the exec closed the pipe
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return {-1, error};
}

QString launchError(const QString& executable, const std::optional<QString>& cwd, int error) {
    if (cwd) {
        struct stat st {};
        const int cwdError = ::stat(QFile::encodeName(*cwd).constData(), &st) != 0 ? errno
                             : !S_ISDIR(st.st_mode)                                ? ENOTDIR
                                                                                   : 0;
        if (cwdError != 0)
            return QStringLiteral("The working folder %1 cannot be entered: %2")
                .arg(*cwd, errnoText(cwdError));
    }
    return QStringLiteral("%1 cannot be started: %2").arg(executable, errnoText(error));
}

struct Launched {
    std::unique_ptr<Run> run;
    QString error;
};

Launched launch(const QString& executable, const QStringList& arguments, ExecOptions& options) {
    std::optional<Pipe> input;
    if (options.input) input = makePipe();
    std::optional<Pipe> out = makePipe();
    std::optional<Pipe> err;
    if (!options.mergeOutput) err = makePipe();
    if ((options.input && !input) || !out || (!options.mergeOutput && !err))
        return {nullptr, errnoText(errno)};

    const QByteArray path = QFile::encodeName(executable);
    std::vector<QByteArray> argv{path};
    for (const QString& argument : arguments)
        argv.push_back(argument.toUtf8());
    std::vector<char*> argvPointers = pointers(argv);
    std::vector<QByteArray> envEntries;
    std::vector<char*> envPointers;
    if (options.env) {
        envEntries = environmentEntries(*options.env);
        envPointers = pointers(envEntries);
    }
    const QByteArray cwd = options.cwd ? QFile::encodeName(*options.cwd) : QByteArray();

    ChildPlan plan;
    plan.path = path.constData();
    plan.argv = argvPointers.data();
    plan.envp = options.env ? envPointers.data() : environ;
    plan.input = input ? input->read.get() : -1;
    plan.out = out->write.get();
    plan.err = err ? err->write.get() : out->write.get();
    plan.cwd = options.cwd ? cwd.constData() : nullptr;
    const auto [pid, error] = spawn(plan);
    if (pid < 0) return {nullptr, launchError(executable, options.cwd, error)};

    auto run = std::make_unique<Run>();
    run->pid = pid;
    run->pidfd = Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    run->out = std::move(out->read);
    setNonBlocking(run->out.get());
    if (err) {
        run->err = std::move(err->read);
        setNonBlocking(run->err.get());
    }
    // A bigger pipe means fewer wake-ups for chatty children; the kernel may refuse, which is fine.
    ::fcntl(run->out.get(), F_SETPIPE_SZ, 1 << 20);
    if (input) {
        run->inputBytes = options.input->toUtf8();
        // An empty text is end of file at once.
        if (!run->inputBytes.isEmpty() && setNonBlocking(input->write.get()))
            run->input = std::move(input->write);
    }
    if (options.timeout)
        run->terminateAt =
            SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                     std::chrono::duration<double>(std::max(0.0, *options.timeout)));
    run->killGrace = options.killGrace;
    run->onLine = std::move(options.onLine);
    run->cancel = std::move(options.cancel);
    return {std::move(run), {}};
}

} // namespace

ExecCancel::ExecCancel()
    : m_event(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ExecCancel::~ExecCancel() {
    if (m_event >= 0) ::close(m_event);
}

void ExecCancel::terminate() {
    const uint64_t one = 1;
    // The counter cannot overflow from ones, so the write only fails for a descriptor that is none.
    if (m_event >= 0 && ::write(m_event, &one, sizeof one) < 0) return;
}

bool ExecCancel::requested() const {
    pollfd fd{m_event, POLLIN, 0};
    return m_event >= 0 && ::poll(&fd, 1, 0) == 1;
}

QCoro::Task<RunResult> exec(QString executable, QStringList arguments, ExecOptions options) {
    Launched launched = launch(executable, arguments, options);
    if (!launched.run) co_return RunResult{-1, {}, launched.error};

    QFuture<RunResult> future = launched.run->promise.future();
    launched.run->promise.start();
    // The reader owns the run: it ends with the child even when nobody waits for the result any more.
    std::thread([run = std::move(launched.run)] { collect(*run); }).detach();
    co_return co_await future;
}

RunResult execBlocking(QString executable, QStringList arguments, ExecOptions options) {
    RunResult result = QCoro::waitFor(exec(std::move(executable), std::move(arguments), std::move(options)));
    // A thread without an event loop never deletes what the wait left to delete later.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return result;
}

std::optional<QString> launchDetached(const QString& executable, const QStringList& arguments) {
    const QByteArray path = QFile::encodeName(executable);
    std::vector<QByteArray> argv{path};
    for (const QString& argument : arguments)
        argv.push_back(argument.toUtf8());
    std::vector<char*> argvPointers = pointers(argv);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0) return errnoText(ENOMEM);
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return errnoText(ENOMEM);
    }
    const auto release = qScopeGuard([&] {
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    });
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    // Each step only records what the child does; a failure here is an allocation's.
    const bool planned =
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0) == 0 &&
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO) == 0 &&
        // Close-on-exec is set on everything we open, but not necessarily on what libraries open.
        posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1) == 0 &&
        posix_spawnattr_setflags(&attributes,
                                 POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0 &&
        posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
        posix_spawnattr_setsigdefault(&attributes, &all) == 0;
    if (!planned) return errnoText(ENOMEM);

    pid_t pid = -1;
    const int error =
        posix_spawn(&pid, path.constData(), &actions, &attributes, argvPointers.data(), environ);
    if (error != 0) return QStringLiteral("%1 cannot be started: %2").arg(executable, errnoText(error));
    // Nobody else waits for it: without this it would stay a zombie for as long as we run.
    std::thread([pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return std::nullopt;
}

QString RunResult::shortError() const {
    static const QRegularExpression lineBreak(QStringLiteral("[\r\n]"));
    // Up to the last "@" of the address: a password may hold a raw "@" of its own.
    static const QRegularExpression credentials(QStringLiteral("://[^/\\s]+@"));
    QStringList kept;
    for (const QString& piece : err.split(lineBreak, Qt::SkipEmptyParts))
        if (!piece.startsWith(QLatin1Char('{'))) kept.append(piece);
    if (kept.isEmpty()) return QStringLiteral("exit %1").arg(code);

    QString chosen = kept.last();
    for (auto it = kept.crbegin(); it != kept.crend(); ++it) {
        const QString lower = it->toLower();
        if (lower.contains(QLatin1String("fatal")) || lower.contains(QLatin1String("error"))) {
            chosen = *it;
            break;
        }
    }
    chosen.replace(credentials, QStringLiteral("://"));

    // 300 characters as a person counts them: whole graphemes, never half an emoji.
    constexpr int limit = 300;
    if (chosen.size() <= limit) return chosen;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, chosen);
    qsizetype end = 0;
    for (int i = 0; i < limit; ++i)
        if ((end = graphemes.toNextBoundary()) < 0) return chosen;
    return chosen.left(end);
}

QStringList pathsInUse(const QString& folder) {
    // The kernel names the real path; the caller's spelling may go through links.
    const QString real = QFileInfo(folder).canonicalFilePath();
    if (real.isEmpty()) return {};
    const QString below = real + QLatin1Char('/');
    const QString spelled = QDir::cleanPath(folder);
    QStringList held;
    const auto note = [&](const QString& link) {
        const QString target = QFile::symLinkTarget(link);
        if (!target.startsWith(below)) return;
        const QString path = spelled + target.sliced(real.size());
        if (!held.contains(path)) held.append(path);
    };
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (pid.isEmpty() || !pid.front().isDigit()) continue;
        const QString base = QStringLiteral("/proc/") + pid;
        note(base + QStringLiteral("/cwd"));
        const QDir fds(base + QStringLiteral("/fd"));
        for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
            note(fds.filePath(fd));
    }
    return held;
}

namespace {

// What a secret pipe's writer thread shares with its owner. Both ends of the pipe are opened through
// `node`, a handle on the pipe itself held from its creation: they reach this pipe whatever happens
// to its name or its folder meanwhile.
struct PipeNode {
    Fd node;         // O_PATH
    QByteArray path; // /proc/self/fd/<node>
    Fd stop;
};

} // namespace

struct SecretPipe::Writer {
    std::shared_ptr<const PipeNode> pipe;
    std::thread thread;
};

namespace {

void writeSecret(std::shared_ptr<const PipeNode> pipe, QByteArray secret) {
    blockSigpipeOnThisThread();
    // Blocks until a reader opens the pipe; the owner opens one itself to release us.
    const Fd fd(::open(pipe->path.constData(), O_WRONLY | O_CLOEXEC));
    if (fd && setNonBlocking(fd.get())) {
        qsizetype written = 0;
        while (written < secret.size()) {
            pollfd fds[2] = {{fd.get(), POLLOUT, 0}, {pipe->stop.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (fds[1].revents) break;
            const ssize_t n =
                ::write(fd.get(), secret.constData() + written, static_cast<size_t>(secret.size() - written));
            if (n > 0)
                written += n;
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                break;
        }
    }
    secret.fill('\0');
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

SecretPipe::SecretPipe(QString path, std::unique_ptr<Writer> writer)
    : m_path(std::move(path))
    , m_writer(std::move(writer)) {}

std::unique_ptr<SecretPipe> SecretPipe::create(const QString& runDir, const QString& secret) {
    (void)Paths::makeDir(runDir, 0700); // a failure shows in mkfifo
    const QString path = runDir + QLatin1Char('/') + upperUuid(newUuid());
    const QByteArray fifo = QFile::encodeName(path);
    if (::mkfifo(fifo.constData(), 0600) != 0) return nullptr;
    auto pipe = std::make_shared<PipeNode>();
    pipe->node = Fd(::open(fifo.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    pipe->path = "/proc/self/fd/" + QByteArray::number(pipe->node.get());
    pipe->stop = Fd(::eventfd(0, EFD_CLOEXEC));
    struct stat byNode {};
    struct stat byPath {};
    // The path through /proc must lead to the pipe just made; the umask can only narrow the mode, but
    // the writer needs it exactly.
    const bool usable = pipe->node && pipe->stop && ::fstat(pipe->node.get(), &byNode) == 0 &&
                        S_ISFIFO(byNode.st_mode) && ::stat(pipe->path.constData(), &byPath) == 0 &&
                        sameFile(byNode, byPath) && ::chmod(pipe->path.constData(), 0600) == 0;
    if (!usable) {
        ::unlink(fifo.constData());
        return nullptr;
    }
    auto writer = std::make_unique<Writer>();
    writer->pipe = pipe;
    writer->thread = std::thread(writeSecret, std::move(pipe), secret.toUtf8());
    return std::unique_ptr<SecretPipe>(new SecretPipe(path, std::move(writer)));
}

SecretPipe::~SecretPipe() {
    // The name goes first, so nobody else can open the pipe any more.
    ::unlink(QFile::encodeName(m_path).constData());
    // A writer still waiting for a reader gets one (ours, which never blocks) and finds it gone; a
    // writer stuck on a full pipe is told to stop.
    const Fd release(::open(m_writer->pipe->path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t sent = ::write(m_writer->pipe->stop.get(), &one, sizeof one);
    if (release) {
        m_writer->thread.join();
    } else {
        // Out of descriptors: a writer that may wait for ever must not take this thread with it.
        m_writer->thread.detach();
    }
}
