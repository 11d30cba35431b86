#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// One finished child process.
struct RunResult {
    // Exit code; for a child ended by a signal, the signal number; -1 when no child ran.
    int code = -1;
    // Everything the child wrote, decoded as UTF-8 (invalid bytes become U+FFFD), nothing trimmed.
    QString out;
    QString err;
    // How many bytes the child wrote to standard output, counted before decoding (what `out` cannot
    // tell for output that is not valid UTF-8).
    qint64 outBytes = 0;
    // The child was ended by a signal (`code` is then its number), as opposed to exiting with that code.
    bool signalled = false;
    // Standard output held bytes that are not UTF-8 (each shown as U+FFFD in `out`).
    bool outInvalid = false;

    // One short line for the person: the last line of `err` that mentions an error (JSON lines left
    // out), with credentials removed from addresses, at most 300 characters; "exit <code>" when
    // `err` says nothing.
    QString shortError() const;

    bool operator==(const RunResult&) const = default;
};

// Ends a run before its time on request, from any thread: SIGTERM to the child's process group, then
// SIGKILL `killGrace` later, as a time-out does. Asking again, or after the run, does nothing.
class ExecCancel {
public:
    ExecCancel();
    ~ExecCancel();
    ExecCancel(const ExecCancel&) = delete;
    ExecCancel& operator=(const ExecCancel&) = delete;

    void terminate();
    bool requested() const;
    // Readable once `terminate` was called; for the run's reader.
    int descriptor() const { return m_event; }

private:
    int m_event = -1;
};

// A child's complete environment: name to value.
using Environment = QMap<QString, QString>;

// Meant for designated initializers, named before the co_await (GCC 12 destroys braced temporaries
// inside a co_await expression that it never built):
//     ExecOptions options{.env = env, .timeout = 1800};
//     const RunResult r = co_await exec(path, args, std::move(options));
// Every member has a default member initializer so that naming only some of them stays warning-free.
struct ExecOptions {
    // Given: the child's whole environment, nothing of ours is passed on. Absent: ours is inherited.
    std::optional<Environment> env = {};
    // Absent: the child starts in our working folder.
    std::optional<QString> cwd = {};
    // Given: written to the child's standard input, which is then closed (an empty text closes it at
    // once). Absent: standard input is /dev/null.
    std::optional<QString> input = {};
    // Standard error goes into standard output's pipe: both arrive interleaved as written, in `out`
    // (and through `onLine`); `err` then only ever holds why a child could not be started.
    bool mergeOutput = false;
    // Seconds from the launch until SIGTERM to the child's process group (the child and what it
    // started, unless that left the group); SIGKILL follows `killGrace` later if the run is not over.
    // Then the run ends as soon as the child has: whatever still holds its output is not waited for.
    // The time-out bounds the whole run, also a child that ended while a grandchild keeps its output.
    std::optional<double> timeout = {};
    std::chrono::milliseconds killGrace{15'000};
    // Called once per standard-output line that ends in LF (LF removed, a CR before it kept; bytes
    // after the last LF are never delivered). Runs on the run's reader thread, not the caller's:
    // keep it quick and hand anything that touches the caller's state over to that thread.
    std::function<void(const QString& line)> onLine = {};
    // Given: the caller's way to end the run early (see `ExecCancel`).
    std::shared_ptr<ExecCancel> cancel = {};
};

// Runs `executable` (an absolute path) with `arguments` (without the program name) and resumes the
// caller, on the caller's thread (which needs a running event loop), once the child has ended and
// both its standard output and standard error have reached end of file, whichever comes last.
// Never fails: a child that cannot be started gives code -1 with the reason in `err`, at once.
// Descriptors other than the three standard ones never reach the child. The child starts a session
// and process group of its own, without a controlling terminal, and gets SIGTERM when the calling
// thread ends: when the program ends, however it ends (SIGKILL too), its children end with it.
QCoro::Task<RunResult> exec(QString executable, QStringList arguments, ExecOptions options = {});

// `exec` for a thread without an event loop of its own (a worker): blocks until the run is over. Not
// for the main thread, whose events it would handle inside the call.
RunResult execBlocking(QString executable, QStringList arguments, ExecOptions options = {});

// Starts `executable` (an absolute path, no shell) with `arguments` and lets it go: it leads a session of
// its own, its standard streams are /dev/null, no other descriptor of ours reaches it, it inherits our
// environment with default signal dispositions and no signal blocked, and it outlives us. A thread of
// ours reaps it when it ends. None once it runs, else the reason it could not start.
[[nodiscard]] std::optional<QString> launchDetached(const QString& executable, const QStringList& arguments);

// The paths below `folder` that a live process holds: an open descriptor or its working folder, as
// /proc shows them (for the processes whose entries we may read, which are all that can reach our
// private folders). Checked before removing what a run that ended unseen may have left.
QStringList pathsInUse(const QString& folder);

// Hands one secret to a child through a named pipe (mode 0600) in a private folder, so the secret
// never stands in an argument list, the environment or a file. A thread of its own writes the secret
// once a reader opens the pipe. Destroying the object removes the pipe and, without blocking, releases
// a writer that no reader ever served, also when the pipe's name or folder has already gone.
class SecretPipe {
public:
    // Makes the pipe in `runDir` (created 0700 when missing) under a fresh upper-case UUID name;
    // nullptr when the pipe cannot be made.
    [[nodiscard]] static std::unique_ptr<SecretPipe> create(const QString& runDir, const QString& secret);
    ~SecretPipe();

    SecretPipe(const SecretPipe&) = delete;
    SecretPipe& operator=(const SecretPipe&) = delete;

    // Absolute path to pass to the child (restic's --password-file).
    const QString& path() const { return m_path; }

private:
    struct Writer;
    SecretPipe(QString path, std::unique_ptr<Writer> writer);

    QString m_path;
    std::unique_ptr<Writer> m_writer;
};
