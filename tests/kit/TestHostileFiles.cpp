// Every reader of a file that another program writes, over the same hostile inputs: each answers that
// there is nothing, or nothing it can use, and never hangs or takes more memory than the file's form
// allows.

#include "kit/access/Access.h"
#include "kit/gateway/QueueRecords.h"
#include "kit/hub/AppBackups.h"
#include "kit/hub/Economy.h"
#include "kit/hub/VeltaDoctor.h"
#include "kit/look/EnvironmentLook.h"
#include "kit/look/LookImages.h"
#include "kit/projects/Projects.h"
#include "kit/projects/Specs.h"
#include "tests/SelfRun.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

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
};

QByteArray picture() {
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "png");
    return buffer.data();
}

QString made(const QString& file) {
    QDir().mkpath(QFileInfo(file).absolutePath());
    return file;
}

Answer found(bool yes) {
    return yes ? Answer::found : Answer::nothing;
}

const QString kBundle = QStringLiteral("app.test.hostile");
const QString kBackup = QStringLiteral("2025-03-01_14-05-09__1.4.2.noindex");

const std::vector<Reader>& readers() {
    static const std::vector<Reader> list{
        {"savings summary",
         [](const QString& d) { return made(d + QStringLiteral("/tallyra/summary.json")); },
         [] { return QByteArray(R"({"format":1,"updated":100,"after":{"tasks":5,"tokensPerTask":10}})"); },
         [](const QString&, const QString& f) { return found(LMEconomy::load(f).has_value()); }},
        {"background picture",
         [](const QString& d) {
             LMLookImages::setBundled(d + QStringLiteral("/kit"));
             return made(d + QStringLiteral("/kit/hostile.png"));
         },
         picture,
         [](const QString&, const QString&) {
             const std::optional<QByteArray> bytes = LMLookImages::data(QStringLiteral("hostile"));
             return found(bytes && !QImage::fromData(*bytes).isNull());
         }},
        {"picture taken in",
         [](const QString& d) {
             LMEnvironmentLook::setPath(d + QStringLiteral("/look.json"));
             return made(d + QStringLiteral("/chosen.png"));
         },
         picture,
         [](const QString&, const QString& f) {
             return found(LMLookImages::add(f, QStringLiteral("taken")).has_value());
         }},
        {"app backup's version note",
         [](const QString& d) {
             const QString backup = d + QStringLiteral("/backups/App/") + kBackup;
             QDir().mkpath(backup + QStringLiteral("/App.app"));
             return backup + QStringLiteral("/ВЕРСИЯ.txt");
         },
         [] { return QByteArray("версия: 9.9.9\n"); },
         [](const QString& d, const QString&) {
             const QList<LMAppBackups::Item> items =
                 LMAppBackups::list(QStringLiteral("App"), d + "/backups");
             if (items.size() != 1 || items.first().folder != kBackup)
                 qFatal("the backup itself was not listed");
             return found(items.first().version != QLatin1String("1.4.2"));
         }},
        {"projects file", [](const QString& d) { return made(d + QStringLiteral("/projects.json")); },
         [] {
             return LMProjectsFile::encode(
                 LMProjectsExport({LMProject()}, QStringLiteral("/p"), QDateTime::fromSecsSinceEpoch(0)));
         },
         [](const QString&, const QString& f) { return found(LMProjectsFile::load(f).has_value()); }},
        {"specs cache", [](const QString& d) { return made(d + QStringLiteral("/specs.json")); },
         [] {
             LMSpecsExport document;
             document.specs.push_back(LMSpec());
             return document.encode();
         },
         [](const QString&, const QString& f) { return found(LMSpecsFile::load(f).has_value()); }},
        {"specs summary", [](const QString& d) { return made(d + QStringLiteral("/specs.json")); },
         [] { return QByteArray(R"({"specs":[{"dir":"/p/a","code":"A1"}]})"); },
         [](const QString&, const QString& f) { return found(!LMProjectsScan::specs(f).isEmpty()); }},
        {"queue cache",
         [](const QString& d) {
             return made(d + QStringLiteral("/Library/Caches/Lumora/queue-status.json"));
         },
         [] {
             LMQueueSnapshot snapshot;
             snapshot.items.append(LMQueueItem());
             return LMQueueCache::encode(snapshot);
         },
         [](const QString&, const QString&) { return found(!LMProjectsScan::cachedQueue().isEmpty()); }},
        {"project's names file", [](const QString& d) { return made(d + QStringLiteral("/names.json")); },
         [] { return QByteArray(R"({"ru":"Пример","en":"Example"})"); },
         [](const QString&, const QString& f) { return found(LMProjectsScan::json(f).has_value()); }},
        {"permission report",
         [](const QString& d) {
             LMAccess::setReportsDir(d + QStringLiteral("/access"));
             return made(LMAccess::reportFile(kBundle));
         },
         [] {
             LMAccessReport report;
             report.bundle = kBundle;
             report.app = QStringLiteral("Hostile");
             report.checked = QDateTime::fromSecsSinceEpoch(0);
             return LMAccess::encode(report);
         },
         [](const QString&, const QString&) { return found(LMAccess::load(kBundle).has_value()); }},
        {"security check's file", [](const QString& d) { return made(d + QStringLiteral("/records.jsonl")); },
         [] { return QByteArray("{}\n"); },
         [](const QString&, const QString& f) {
             LMVeltaDoctor::World world;
             return found(world.read(f).has_value());
         },
         true},
    };
    return list;
}

// The inputs; "valid" is the reader's own good file.
const QStringList& inputs() {
    static const QStringList list{
        QStringLiteral("valid"),        QStringLiteral("FIFO"),       QStringLiteral("link to /dev/zero"),
        QStringLiteral("8 GiB sparse"), QStringLiteral("truncated"),  QStringLiteral("bad UTF-8"),
        QStringLiteral("deep nesting"), QStringLiteral("link loop"),  QStringLiteral("folder"),
        QStringLiteral("empty"),        QStringLiteral("wrong type"), QStringLiteral("no read permission")};
    return list;
}

// Not regular files, or far larger than any: every reader finds nothing there.
bool special(const QString& input) {
    return input == QLatin1String("FIFO") || input == QLatin1String("link to /dev/zero") ||
           input == QLatin1String("8 GiB sparse") || input == QLatin1String("link loop") ||
           input == QLatin1String("folder") || input == QLatin1String("no read permission");
}

bool writeBytes(const QString& path, const QByteArray& data) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

bool makeInput(const QString& input, const QString& path, const QByteArray& good) {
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
        QFile statm(QStringLiteral("/proc/self/statm"));
        const rlim_t used = statm.open(QIODevice::ReadOnly)
                                ? statm.readAll().split(' ').value(0).toULongLong() *
                                      static_cast<rlim_t>(::sysconf(_SC_PAGESIZE))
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

} // namespace

class TestHostileFiles : public QObject {
    Q_OBJECT

    QByteArray m_home;

private slots:
    void initTestCase() { m_home = qgetenv("HOME"); }
    void cleanup() {
        qputenv("HOME", m_home);
        LMEnvironmentLook::setPath(std::nullopt);
    }

    void readerAnswers_data() {
        QTest::addColumn<QString>("reader");
        QTest::addColumn<QString>("input");
        for (const Reader& reader : readers())
            for (const QString& input : inputs())
                QTest::addRow("%s, %s", reader.name, qPrintable(input))
                    << QString::fromUtf8(reader.name) << input;
    }

    void readerAnswers() {
        QFETCH(QString, reader);
        QFETCH(QString, input);
        const auto it = std::find_if(readers().begin(), readers().end(),
                                     [&](const Reader& r) { return reader == QLatin1String(r.name); });
        QVERIFY(it != readers().end());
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
                const int writer =
                    ::open(QFile::encodeName(file).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (writer >= 0) ::close(writer);
            }
            worker.join();
        }
        QVERIFY2(status == std::future_status::ready, "the reader waited on the file and did not answer");
        const Answer got = answer.get();
        if (input == QLatin1String("valid"))
            QCOMPARE(got, Answer::found);
        else if (special(input) || !it->bytesOnly)
            QCOMPARE(got, Answer::nothing);
    }
};

QTEST_GUILESS_MAIN(TestHostileFiles)
#include "TestHostileFiles.moc"
