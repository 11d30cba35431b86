#pragma once

#include "platform/AtomicFile.h"
#include "tests/SelfRun.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <initializer_list>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Readers of files on disk over the same hostile inputs: each answers that there is nothing, or nothing
// it can use, and never hangs or takes more memory than the file's form allows. Each row's reader runs
// on a worker thread under an address-space cap, watched for an answer.

namespace HostileFiles {

// What a reader made of the file: something it can use, or nothing.
enum class Answer { found, nothing };

struct Reader {
    const char* name;
    // Where its file lies below the row's folder, with what it needs around it made.
    std::function<QString(const QString& folder)> place;
    // A file of the right form, to tell a reader that never looks from one that refuses.
    std::function<QByteArray()> good;
    std::function<Answer(const QString& folder, const QString& file)> read;
    // Gives the bytes as they are and leaves their meaning to its caller: only what is no regular file
    // or too large must read as nothing.
    bool bytesOnly = false;
    // Has an answer of its own for what it cannot read (a login entry that cannot be read still counts):
    // only that it answers, in its bounds, is checked.
    bool anyAnswer = false;
};

inline QString made(const QString& file) {
    QDir().mkpath(QFileInfo(file).absolutePath());
    return file;
}

inline Answer found(bool yes) {
    return yes ? Answer::found : Answer::nothing;
}

// The inputs; "valid" is the reader's own good file.
inline const QStringList& inputs() {
    static const QStringList list{
        QStringLiteral("valid"),        QStringLiteral("FIFO"),       QStringLiteral("link to /dev/zero"),
        QStringLiteral("8 GiB sparse"), QStringLiteral("truncated"),  QStringLiteral("bad UTF-8"),
        QStringLiteral("deep nesting"), QStringLiteral("link loop"),  QStringLiteral("folder"),
        QStringLiteral("empty"),        QStringLiteral("wrong type"), QStringLiteral("no read permission")};
    return list;
}

// Not regular files, or far larger than any: every reader finds nothing there.
inline bool special(const QString& input) {
    return input == QLatin1String("FIFO") || input == QLatin1String("link to /dev/zero") ||
           input == QLatin1String("8 GiB sparse") || input == QLatin1String("link loop") ||
           input == QLatin1String("folder") || input == QLatin1String("no read permission");
}

inline bool writeBytes(const QString& path, const QByteArray& data) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

inline bool makeInput(const QString& input, const QString& path, const QByteArray& good) {
    const QByteArray name = QFile::encodeName(path);
    if (input == QLatin1String("valid")) return writeBytes(path, good);
    if (input == QLatin1String("FIFO")) return ::mkfifo(name.constData(), 0600) == 0;
    if (input == QLatin1String("link to /dev/zero")) return ::symlink("/dev/zero", name.constData()) == 0;
    if (input == QLatin1String("8 GiB sparse"))
        return writeBytes(path, good) && ::truncate(name.constData(), qint64(8) << 30) == 0;
    if (input == QLatin1String("truncated")) return writeBytes(path, good.left(good.size() / 2));
    if (input == QLatin1String("bad UTF-8")) {
        QByteArray bad = good;
        return writeBytes(path, bad.insert(bad.indexOf('"') + 1, "\xff\xfe"));
    }
    if (input == QLatin1String("deep nesting")) return writeBytes(path, QByteArray(200'000, '['));
    if (input == QLatin1String("link loop")) {
        const QByteArray other = name + ".other";
        return ::symlink(other.constData(), name.constData()) == 0 &&
               ::symlink(name.constData(), other.constData()) == 0;
    }
    if (input == QLatin1String("folder")) return QDir().mkdir(path);
    if (input == QLatin1String("empty")) return writeBytes(path, {});
    if (input == QLatin1String("wrong type")) return writeBytes(path, '[' + good + ']');
    if (input == QLatin1String("no read permission"))
        return writeBytes(path, good) && ::chmod(name.constData(), 0) == 0;
    return false;
}

// The address space the process may still take for the scope: a reader that holds a whole huge file
// or device in memory fails at once instead of filling the machine.
class AddressSpaceCap {
public:
    explicit AddressSpaceCap(rlim_t more) {
        ::getrlimit(RLIMIT_AS, &m_saved);
        const FileContents statm = readRegularFile(QStringLiteral("/proc/self/statm"), 4096);
        const rlim_t used =
            statm.status == FileContents::Status::Read
                ? statm.data.split(' ').value(0).toULongLong() * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE))
                : 0;
        const rlimit cap{used + more, m_saved.rlim_max};
        m_active = used > 0 && ::setrlimit(RLIMIT_AS, &cap) == 0;
    }
    ~AddressSpaceCap() { ::setrlimit(RLIMIT_AS, &m_saved); }
    AddressSpaceCap(const AddressSpaceCap&) = delete;
    AddressSpaceCap& operator=(const AddressSpaceCap&) = delete;
    bool active() const { return m_active; }

private:
    rlimit m_saved{};
    bool m_active = false;
};

// The variables the rows change, as they were: restore() sets them back after each row.
class SavedVariables {
public:
    explicit SavedVariables(std::initializer_list<const char*> names) {
        for (const char* name : names)
            m_saved.push_back({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
    }
    void restore() const {
        for (const Saved& saved : m_saved)
            if (saved.set)
                qputenv(saved.name, saved.value);
            else
                qunsetenv(saved.name);
    }

private:
    struct Saved {
        const char* name;
        bool set;
        QByteArray value;
    };
    std::vector<Saved> m_saved;
};

// The reader of `readers` named `name` over `input`, in a fresh folder that is also the home folder.
inline void check(const std::vector<Reader>& readers, const QString& name, const QString& input) {
    using namespace std::chrono_literals;
    const auto it = std::find_if(readers.begin(), readers.end(),
                                 [&](const Reader& r) { return name == QLatin1String(r.name); });
    QVERIFY(it != readers.end());
    // Root reads a file of any mode: only another account shows what the reader does with one it
    // may not read.
    if (input == QLatin1String("no read permission") && ::geteuid() == 0) {
        (void)runUnprivileged();
        return;
    }
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The home folder of the row: settings, the queue cache and the hub's files are looked for there.
    qputenv("HOME", QFile::encodeName(dir.path()));
    const QString file = it->place(dir.path());
    QVERIFY2(makeInput(input, file, it->good()), qPrintable(file));

    std::promise<Answer> promise;
    std::future<Answer> answer = promise.get_future();
    std::thread worker;
    std::future_status status = std::future_status::timeout;
    {
        // Room for what the reader needs, none for a file or device of gigabytes.
        const AddressSpaceCap cap(rlim_t(2) << 30);
        QVERIFY(cap.active());
        worker = std::thread([&] { promise.set_value(it->read(dir.path(), file)); });
        // A bound for a reader that hangs, far above what any reader needs.
        status = answer.wait_for(60s);
        if (status != std::future_status::ready && input == QLatin1String("FIFO")) {
            // A writer that comes and goes lets a reader that waits on the FIFO go on.
            const int writer = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) ::close(writer);
        }
        worker.join();
    }
    QVERIFY2(status == std::future_status::ready, "the reader waited on the file and did not answer");
    const Answer got = answer.get();
    if (input == QLatin1String("valid"))
        QCOMPARE(got, Answer::found);
    else if (it->anyAnswer)
        return;
    else if (special(input) || !it->bytesOnly)
        QCOMPARE(got, Answer::nothing);
}

// The rows of `readers` by every input.
inline void rows(const std::vector<Reader>& readers) {
    QTest::addColumn<QString>("reader");
    QTest::addColumn<QString>("input");
    for (const Reader& reader : readers)
        for (const QString& input : inputs())
            QTest::addRow("%s, %s", reader.name, qPrintable(input))
                << QString::fromUtf8(reader.name) << input;
}

} // namespace HostileFiles
