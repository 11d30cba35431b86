// Every reader of the kit and the platform of a file on disk, over the same hostile inputs: each answers
// that there is nothing, or nothing it can use, and never hangs or takes more memory than the file's form
// allows.

#include "kit/access/Access.h"
#include "kit/gateway/QueueRecords.h"
#include "kit/hub/AppBackups.h"
#include "kit/hub/Economy.h"
#include "kit/hub/VeltaDoctor.h"
#include "kit/hub/VeltaHub.h"
#include "kit/look/EnvironmentLook.h"
#include "kit/look/LookImages.h"
#include "kit/projects/Projects.h"
#include "kit/projects/Specs.h"
#include "platform/Defaults.h"
#include "platform/LoginItem.h"
#include "platform/Paths.h"
#include "tests/HostileFiles.h"

#include <QBuffer>
#include <QImage>

namespace {

using namespace HostileFiles;

// Encodes a 4 by 4 image of one colour as PNG in memory, so the picture rows need no picture
// stored beside the tests. The bytes are returned as a QByteArray of their own, which stays valid
// after the buffer is gone.
QByteArray picture() {
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "png");
    return buffer.data();
}

// Shared by three places of the permission report row: the file's path, the report's own bundle
// field and the lookup. They must agree, or the well-formed report would not be found.
const QString kBundle = QStringLiteral("app.test.hostile");
// The name carries a version, 1.4.2, that differs from the 9.9.9 in the sample note. The version
// note row tells by that difference where the listed version came from.
const QString kBackup = QStringLiteral("2025-03-01_14-05-09__1.4.2.noindex");

// One table of readers. A row gives a name, a function that prepares the given folder and returns
// the file's path, a function giving well-formed bytes, and one that runs the reader and reports
// whether it found something. The list is built on the first call and then shared, so the data
// function and the test see the same rows. The lambdas capture nothing and learn the folder
// through their arguments.
const std::vector<Reader>& readers() {
    static const std::vector<Reader> list{
        {"savings summary",
         [](const QString& d) { return made(d + QStringLiteral("/tallyra/summary.json")); },
         [] { return QByteArray(R"({"format":1,"updated":100,"after":{"tasks":5,"tokensPerTask":10}})"); },
         [](const QString&, const QString& f) { return found(LMEconomy::load(f).has_value()); }},
        {"background picture",
         [](const QString& d) {
             // The lookup below goes by the bare name "hostile", so the folder it searches has to
             // be the one that holds hostile.png.
             LMLookImages::setBundled(d + QStringLiteral("/kit"));
             return made(d + QStringLiteral("/kit/hostile.png"));
         },
         picture,
         [](const QString&, const QString&) {
             // Getting bytes is not enough: the picture counts as found once they also decode,
             // since fromData() gives a null image for data it cannot read.
             const std::optional<QByteArray> bytes = LMLookImages::data(QStringLiteral("hostile"));
             return found(bytes && !QImage::fromData(*bytes).isNull());
         }},
        {"picture taken in",
         [](const QString& d) {
             // The look's path is shared by the whole process. It is moved into this row's folder
             // here, and cleanup() clears it again.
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
             // Creates the backup with an app inside it, and with that the folder the note is
             // written to.
             QDir().mkpath(backup + QStringLiteral("/App.app"));
             return backup + QStringLiteral("/ВЕРСИЯ.txt");
         },
         [] { return QByteArray("версия: 9.9.9\n"); },
         [](const QString& d, const QString&) {
             const QList<LMAppBackups::Item> items =
                 LMAppBackups::list(QStringLiteral("App"), d + "/backups");
             // A bad note may cost the backup its note, but not its place in the list. Such a loss
             // ends the run at once, as reporting "nothing found" would make it look like a proper
             // answer.
             if (items.size() != 1 || items.first().folder != kBackup)
                 qFatal("the backup itself was not listed");
             // A version other than the 1.4.2 of the folder's name counts as read from the note.
             // The good sample says 9.9.9, so it differs; an unusable note has to leave 1.4.2.
             return found(items.first().version != QLatin1String("1.4.2"));
         }},
        {"projects file", [](const QString& d) { return made(d + QStringLiteral("/projects.json")); },
         [] {
             // The sample comes from the kit's own encoder, so it follows the format when that
             // changes. One default project and a fixed time are enough.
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
             // One item, even a default one, is needed: the reader below takes an empty queue for
             // nothing found.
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
             // The folder goes first, because reportFile() is given the bundle alone and takes the
             // rest of the path from this setting.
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
             // What counts here is whether bytes came back at all; this row does not parse them.
             LMVeltaDoctor::World world;
             return found(world.read(f).has_value());
         },
         true},
        // A note is text whatever it holds: only what is no note at all, or far larger than one, is left
        // out of the index.
        {"hub's note",
         [](const QString& d) {
             LMHub::setRoot(d + QStringLiteral("/hub"));
             LMHub::setProjects(d + QStringLiteral("/Projects"));
             return made(d + QStringLiteral("/Projects/alpha/DECISIONS.md"));
         },
         [] { return QByteArray("# Plan\n- the first item\n"); },
         [](const QString&, const QString&) {
             // A hostile note must not stop the index from being written, so a failed sync is
             // fatal and not a "nothing found". With the good note, at least one record has to
             // come out.
             const Result<LMHubReport> report = LMHub::sync();
             if (!report) qFatal("the index was not written: %s", qPrintable(report.error()));
             return found(report.value().records > 0);
         },
         true},
        {"hub's registry",
         [](const QString& d) {
             // The root lies one level deeper than in the row above, because the registry stands
             // beside the hub's folder: support/hub and support/projects.json.
             LMHub::setRoot(d + QStringLiteral("/support/hub"));
             LMHub::setProjects(d + QStringLiteral("/Projects"));
             return made(d + QStringLiteral("/support/projects.json"));
         },
         [] { return QByteArray(R"({"projects":[]})"); },
         [](const QString&, const QString&) {
             const Result<LMHubReport> report = LMHub::sync();
             if (!report) qFatal("the index was not written: %s", qPrintable(report.error()));
             // The sample registry names no project and this row writes no note, so a count above
             // zero comes from the registry file itself.
             return found(report.value().sources > 0);
         },
         true},
        {"knowledge search",
         [](const QString& d) {
             LMHub::setRoot(d + QStringLiteral("/hub"));
             return made(LMHub::recordsFile());
         },
         [] {
             // The pieces join into one line of JSON. The line break is in an ordinary literal,
             // since a raw one would keep the backslash and the letter.
             return QByteArray(R"({"heading":"Plan","kind":"decisions","path":"/p/DECISIONS.md",)"
                               R"("project":"alpha","text":"- the first item"})"
                               "\n");
         },
         [](const QString&, const QString&) {
             return found(!LMHub::search(QStringLiteral("first"), 5).isEmpty());
         },
         true},
        {"defaults domain",
         [](const QString& d) { return made(d + QStringLiteral("/defaults/app.test.json")); },
         [] { return QByteArray(R"({"shown":{"bool":true}})"); },
         [](const QString& d, const QString&) {
             const Defaults domain(QStringLiteral("app.test"), d + QStringLiteral("/defaults"));
             // The value itself is the answer, so the sample has to store true: a stored false
             // would look the same as nothing read.
             return found(domain.boolean(QStringLiteral("shown")));
         }},
        // An entry that is there but cannot be read still starts the program at login: any answer is
        // right as long as there is one.
        {"login item",
         [](const QString& d) {
             // Set before entryPath() is asked, so that the entry lies in this row's folder and
             // not in the user's real configuration. cleanup() puts the variable back.
             qputenv("XDG_CONFIG_HOME", QFile::encodeName(d + QStringLiteral("/config")));
             return made(LoginItem::entryPath());
         },
         [] { return QByteArray("[Desktop Entry]\nType=Application\nExec=arkel\n"); },
         [](const QString&, const QString&) { return found(LoginItem::enabled()); }, false, true},
    };
    return list;
}

} // namespace

// Runs the table above as data rows, one for a pair of reader and input. The rows change settings
// of the whole process, so the class remembers two environment variables when it is made and
// restores them between rows.
class TestHostileFiles : public QObject {
    Q_OBJECT

    const SavedVariables m_saved{"HOME", "XDG_CONFIG_HOME"};

private slots:
    // Qt Test calls this after each data row, also after a failed one, so a row does not inherit
    // the variables or the look's path of the one before.
    void cleanup() {
        m_saved.restore();
        LMEnvironmentLook::setPath(std::nullopt);
    }

    void readerAnswers_data() { rows(readers()); }
    // A row holds just two names; check() finds the reader by its name in the same list, so names
    // in the table have to differ.
    void readerAnswers() {
        QFETCH(QString, reader);
        QFETCH(QString, input);
        check(readers(), reader, input);
    }
};

// Needs no display: QImage works under a plain QCoreApplication.
QTEST_GUILESS_MAIN(TestHostileFiles)
#include "TestHostileFiles.moc"
