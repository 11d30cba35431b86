#include "kit/hub/VeltaUpdater.h"

#include "kit/hub/Version.h"
#include "platform/Crypto.h"
#include "platform/FilePieces.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "tests/Aside.h"
#include "tests/Restrictions.h"
#include "tests/SelfRun.h"
#include "tests/WebFake.h"
#include "tests/kit/hub/Bundles.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

Q_DECLARE_METATYPE(LMUpdater::Outcome)

namespace LMUpdater {
// QCOMPARE finds this overload through the namespace of its argument and prints the result when
// two outcomes differ. QTest releases the returned string with delete[], so it has to come from
// `QTest::toString` and not point into a temporary.
char* toString(const Outcome& outcome) {
    return QTest::toString(QString::number(int(outcome.kind)) + ": " + outcome.text);
}
} // namespace LMUpdater

namespace {

// The computer as the updater sees it, with nothing real behind it. Used from the updater's thread only.
class FakeSystem final : public LMVeltaSystem {
public:
    // Holds module ids, not program names or bundle names: `running` compares with `module.id`,
    // which is why the TESSA test puts "zev" here. Tests change the set in the middle of an
    // update, usually from the sleeper, to play a program ending or starting.
    QSet<QString> runningIds;
    QStringList opened;
    QStringList restarted;
    int runningAsked = 0;

    // Fixed answers for what these tests do not vary. `restart` and `open` report success and keep
    // their argument, so a test can tell which of the two ways of starting an app was used.
    std::optional<QString> appPath(const LMModule&) override { return std::nullopt; }
    bool running(const LMModule& module) override {
        ++runningAsked;
        return runningIds.contains(module.id);
    }
    bool portAlive(int) override { return false; }
    bool agentRunning(const QString&) override { return false; }
    bool agentKnown(const QString&) override { return false; }
    bool start(const QString&) override { return false; }
    bool restart(const QString& agent) override {
        restarted << agent;
        return true;
    }
    bool open(const QString& path) override {
        opened << path;
        return true;
    }
    QString version(const QString&) override { return {}; }
    std::optional<QString> bootID() override { return QStringLiteral("boot"); }
};

// Creates the parent folders and replaces an existing file's contents. Returns false when the file
// can't be opened or the write falls short, so set-up that matters is wrapped in QVERIFY.
bool put(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Every entry below `folder` with its kind, mode and content hash or link target.
QStringList tree(const QString& folder) {
    QStringList out;
    // The System filter brings in dangling links and Hidden the dot files, so a stray of either
    // sort shows up in a comparison. Links to folders are listed but not entered, since the
    // iterator isn't told to follow them.
    QDirIterator it(folder, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // `lstat` describes the link itself. With `stat` a link and a plain copy of its target
        // would give the same line.
        struct stat st {};
        ::lstat(QFile::encodeName(path).constData(), &st);
        // The mode is printed in octal with its file type bits, so an executable reads like
        // "Contents/MacOS/kordan 100755 <hash>". A lost execute bit therefore breaks the
        // comparison just as changed contents do. Times and owners are left out.
        QString line = QDir(folder).relativeFilePath(path) + ' ' + QString::number(st.st_mode, 8);
        if (S_ISREG(st.st_mode)) {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            line += ' ' + QString::fromLatin1(Crypto::sha256(file.readAll()).toHex());
        } else if (S_ISLNK(st.st_mode)) {
            line += " -> " + QFileInfo(path).symLinkTarget();
        }
        out << line;
    }
    // The iterator promises no order, so two equal folders could otherwise give different lists.
    out.sort();
    return out;
}

QString sha(const QByteArray& bytes) {
    return QString::fromLatin1(Crypto::sha256(bytes).toHex());
}

// A name outside ASCII, so that bundle paths, archive entry names and lock or copy names built
// from it all go through the encoding steps in most of the tests.
const QString kApp = QStringLiteral("Кордан");

// The identifier the catalogue gives the app of this name, else the test's own.
QString idFor(const QString& app, const QString& exe) {
    // Modules with an empty bundle identifier are passed over, so an app listed that way also gets
    // the identifier derived from its program name. `install` and `signedZip` both come through
    // here, which keeps the installed copy and the update under the same identifier.
    for (const LMModule& module : LMModule::all())
        if (module.app == app && !module.bundle.isEmpty()) return module.bundle;
    return bundleIdFor(exe);
}

// What this process has written so far, files and sockets alike.
qint64 bytesWritten() {
    // Linux counts in "wchar" the bytes handed to write calls, whether or not they reached a disk.
    // Only differences between two readings mean anything. The result is 0 if the file or the line
    // can't be read.
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly)) return 0;
    // The prefix "wchar:" is six characters long, so "wchar: 4096" leaves " 4096", which is
    // trimmed and parsed.
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("wchar:")) return line.mid(6).trimmed().toLongLong();
    return 0;
}

QStringList workFolders(const QString& folder) {
    // Two patterns because a work folder may carry a leading dot or not; the Hidden filter is
    // needed for the first of them.
    return QDir(folder).entryList({".velta-up-*", "velta-up-*"}, QDir::AllEntries | QDir::Hidden);
}

} // namespace

// One update from the release server to the installed bundle: what is planned, what is checked before
// anything changes, the set-aside copy and its return.
class TestUpdater : public QObject {
    Q_OBJECT

private slots:
    // QTest calls this before each test and each data row, so rows don't see one another's files,
    // server or key changes. The hub root, tools, key, sleeper and access file are settings of the
    // whole process, and a setting left out here would carry over from the test before.
    void init() {
        m_home = std::make_unique<QTemporaryDir>();
        QVERIFY(m_home->isValid());
        qputenv("HOME", QFile::encodeName(m_home->path()));
        LMHub::setRoot(m_home->filePath("hub"));
        LMLiveSystem::Tools tools;
        tools.systemApplications = m_home->filePath("System");
        // A command that succeeds and does nothing, so stopping an app never signals a real
        // process. Tests that need the program to end take its id out of the fake system instead.
        tools.pkill = QStringLiteral("/bin/true");
        LMLiveSystem::setTools(tools);
        LMUpdater::setOwnerKey(m_owner.publicKey());
        // Pauses return at once. A test that depends on what happens during a pause, or on its
        // length, sets its own sleeper.
        LMUpdater::setSleeper([](double) {});
        LMUpdater::setAccessFile(m_home->filePath("no-access"));
        // The order matters: the first folder receives apps that aren't installed yet, and
        // `install` writes there. The second is the same path as `systemApplications` above, so
        // `run`, which takes no folder list, sees the folders that `apply` is given.
        m_dirs = QStringList{m_home->filePath("Applications"), m_home->filePath("System")};
        m_files.clear();
        m_web = std::make_unique<WebFake>();
        m_web->setHandler([this](const WebRequest& r) {
            // Drops the leading slash and undoes percent encoding, so "/kordan.zip" is looked up
            // as "kordan.zip". The lookup happens on each request, so a test may add, damage or
            // remove a file after the server has started. Unknown names get a 404.
            const QString name = QString::fromUtf8(QByteArray::fromPercentEncoding(r.path().mid(1)));
            if (!m_files.contains(name)) return WebAnswer{404, "no"};
            return WebAnswer{200, m_files.value(name)};
        });
    }
    // Sleepers set by tests capture local variables by reference. Leaving one in place after its
    // test has returned would leave the updater with references to variables that are gone.
    void cleanup() {
        LMUpdater::setSleeper({});
        LMLiveSystem::setTools({});
    }

    // Pins how the two property list values are read. A leading plus is accepted, so "+5" is build
    // 5, while "5a" and a value of integer type both count as build 0. A bundle without a version
    // string reports "0" and still counts as installed.
    void installedCopy_data() {
        QTest::addColumn<QByteArray>("plist");
        QTest::addColumn<QString>("version");
        QTest::addColumn<qint64>("build");
        QTest::newRow("both") << infoPlist("x", "1.2 (3)", 7) << "1.2 (3)" << qint64(7);
        QTest::newRow("no version")
            << QByteArray("<plist><dict><key>CFBundleVersion</key><string>+5</string></dict></plist>") << "0"
            << qint64(5);
        QTest::newRow("build not a number")
            << QByteArray("<plist><dict><key>CFBundleShortVersionString</key><string>2</string>"
                          "<key>CFBundleVersion</key><string>5a</string></dict></plist>")
            << "2" << qint64(0);
        QTest::newRow("build an integer value")
            << QByteArray("<plist><dict><key>CFBundleVersion</key><integer>5</integer></dict></plist>") << "0"
            << qint64(0);
    }
    void installedCopy() {
        QFETCH(QByteArray, plist);
        QFETCH(QString, version);
        QFETCH(qint64, build);
        // The first folder's copy does not read; the second's does.
        QVERIFY(put(m_dirs[0] + "/A.app/Contents/Info.plist", "not a plist"));
        QVERIFY(put(m_dirs[1] + "/A.app/Contents/Info.plist", plist));
        // An unreadable copy in an earlier folder must not hide a readable one in a later folder,
        // and the path returned has to be the one that was read. With no copy at all the result is
        // empty, not a zero version.
        QCOMPARE(LMUpdater::installed("A", m_dirs),
                 (LMUpdater::Installed{m_dirs[1] + "/A.app", version, build}));
        QCOMPARE(LMUpdater::installed("B", m_dirs), std::nullopt);
    }

    void plan() {
        install(kApp, "kordan", "1.2", 5);
        install("Вардел", "wardel", "1.0", 1);
        install("Марвен-мост", "marven-mac", "1.0", 1);
        const auto e = [](const char* id, const QString& app, const char* version, qint64 build) {
            return LMRelease::File{id, app, version, build, "z", "h", 0, false};
        };
        // The expected lists below pick entries by their index here, so a new entry belongs at the
        // end. The last four fields of each entry are fillers that planning doesn't depend on.
        const QList<LMRelease::File> files{
            e("kordan", kApp, "1.2", 5),          // equal: up to date
            e("kordan", kApp, "1.2.0", 6),        // a higher build
            e("kordan", kApp, "1.1", 99),         // older
            e("wardel", "Вардел", "2.0", 1),      // switched off below
            e("marven", "Марвен-мост", "2.0", 1), // main only
            e("lumora", "Люмора", "1.0", 1),      // no app on this computer
            e("new-thing", "New", "1.0", 1),      // not in the catalogue
            e("kordan", "a/b", "9.0", 1),         // a name with a folder
        };
        LMVeltaSettings settings;
        settings.role = "second";
        settings.disabled = {"wardel"};
        // Only the entry with build 6 is left: 1.2.0 equals the installed 1.2, so the build
        // decides, and 6 is above 5. Entry 0 ties on both, entry 2 has a lower version that its
        // build 99 can't make up for, entry 3 is disabled and entry 4 isn't for the second
        // computer.
        QCOMPARE(LMUpdater::plan(files, settings, m_dirs, false), (QList<LMRelease::File>{files[1]}));
        // The last argument lets in apps that aren't installed. That adds entries 5 and 6 and
        // nothing else: the name with a slash stays out even then, since it would point into
        // another folder.
        QCOMPARE(LMUpdater::plan(files, settings, m_dirs, true),
                 (QList<LMRelease::File>{files[1], files[5], files[6]}));
        settings.role = "main";
        settings.disabled = {};
        // With the main role and nothing disabled, entries 3 and 4 come back. Results keep the
        // order of the list given.
        QCOMPARE(LMUpdater::plan(files, settings, m_dirs, false),
                 (QList<LMRelease::File>{files[1], files[3], files[4]}));
        settings.role = "nobody";
        // A role that isn't known takes none of the catalogue's apps, even with uninstalled ones
        // allowed. An entry the catalogue doesn't know has no role to fail and stays.
        QCOMPARE(LMUpdater::plan(files, settings, m_dirs, true), (QList<LMRelease::File>{files[6]}));
    }

    void installs() {
        const QStringList before = install(kApp, "kordan", "1.0", 1);
        const QByteArray zip = signedZip(kApp, "kordan", "1.1", 2);
        FakeSystem system;
        const LMUpdater::Outcome outcome = applyAside(serve("kordan", kApp, "1.1", 2, zip), system);
        QCOMPARE(outcome, LMUpdater::Outcome::updated("1.0 → 1.1"));
        QCOMPARE(LMUpdater::installed(kApp, m_dirs)->version, QStringLiteral("1.1"));
        // The old copy waits in the rollback folder; the work folder is gone.
        QCOMPARE(tree(LMUpdater::rollbackFolder() + "/" + kApp + ".app"), before);
        // The folder must be 0700. Qt reports the owner's bits a second time as the current
        // user's, so both sets appear in the expected value.
        QCOMPARE(QFileInfo(LMUpdater::rollbackFolder()).permissions(), QFile::ReadOwner | QFile::WriteOwner |
                                                                           QFile::ExeOwner | QFile::ReadUser |
                                                                           QFile::WriteUser | QFile::ExeUser);
        QCOMPARE(QDir(Paths::temporary()).entryList({"velta-up-*"}, QDir::AllEntries), QStringList());
        // The app wasn't running before the update, so it must not be started by it. `apply` is
        // also expected to fetch the archive alone: the entry is passed in, and no list is
        // requested.
        QVERIFY(system.opened.isEmpty());
        QCOMPARE(m_web->requests().size(), 1);
        QCOMPARE(m_web->requests().at(0).path(), QByteArray("/kordan.zip"));
    }

    void missingGoesToTheFirstFolder() {
        const QByteArray zip = signedZip("New", "new", "1.0", 1);
        FakeSystem system;
        // With no earlier copy, a dash takes the place of the old version in the text.
        QCOMPARE(applyAside(serve("new-thing", "New", "1.0", 1, zip), system),
                 LMUpdater::Outcome::updated("— → 1.0"));
        QCOMPARE(LMUpdater::installed("New", m_dirs)->path, m_dirs[0] + "/New.app");
    }

    void runningLiveAppRestarts() {
        install(kApp, "kordan", "1.0", 1);
        const QByteArray zip = signedZip(kApp, "kordan", "1.1", 2);
        FakeSystem system;
        system.runningIds = {"kordan"};
        // The pause after the stop is where the program goes.
        bool stopped = false;
        // Only the first pause empties the set, because `std::exchange` returns the old false just
        // once. Later pauses must leave it alone, or they would remove the id that the started
        // check below puts back for the new copy.
        LMUpdater::setSleeper([&](double) {
            if (!std::exchange(stopped, true)) system.runningIds.clear();
        });
        const LMRelease::File entry = serve("kordan", kApp, "1.1", 2, zip);
        const LMUpdater::Outcome outcome = aside([&] {
            // The check is made before the update begins, from the entry and the system, and is
            // called later with the path of the new copy. The wrapper marks the app as running
            // again first, as opening the new copy would, and then lets the real check judge.
            const LMUpdater::Check started = LMUpdater::startedCheck(entry, system);
            system.runningIds = {"kordan"};
            return LMUpdater::apply(entry, m_web->url().toString(), m_dirs, system, LMUpdater::signedByOwner,
                                    [&](const QString& path) {
                                        system.runningIds = {"kordan"};
                                        return started(path);
                                    });
        });
        QCOMPARE(outcome, LMUpdater::Outcome::updated("1.0 → 1.1"));
        // Exactly one open, at the place the old copy had.
        QCOMPARE(system.opened, QStringList{m_dirs[0] + "/" + kApp + ".app"});
    }

    void runningBusyAppDeferred() {
        install("TESSA", "TESSA", "1.0", 1);
        const QByteArray zip = signedZip("TESSA", "TESSA", "1.1", 2);
        FakeSystem system;
        system.runningIds = {"zev"};
        // The decision comes from the entry and the running state alone, so it is made before the
        // download. The request count below would be 1 if the check were moved after it.
        QCOMPARE(applyAside(serve("zev", "TESSA", "1.1", 2, zip), system),
                 LMUpdater::Outcome::deferred("TESSA ведёт задачи — обновлю в простое"));
        QCOMPARE(m_web->requests().size(), 0);
        QCOMPARE(LMUpdater::installed("TESSA", m_dirs)->version, QStringLiteral("1.0"));
    }

    void hubAppRestartsItsService() {
        install("Delmar OS", "delmar-os", "1.0", 1);
        const QByteArray zip = signedZip("Delmar OS", "delmar-os", "1.1", 2);
        FakeSystem system;
        system.runningIds = {"os"};
        bool paused = false;
        LMUpdater::setSleeper([&](double) { paused = true; });
        // The started check answers false and the update still succeeds, because the hub's app
        // goes through its service and not through opening and watching. No pause is taken either,
        // and the service is restarted under its agent name rather than by the bundle's path.
        QCOMPARE(
            applyAside(serve("os", "Delmar OS", "1.1", 2, zip), system, [](const QString&) { return false; }),
            LMUpdater::Outcome::updated("1.0 → 1.1"));
        QCOMPARE(system.restarted, QStringList{"app.delmar.os"});
        QVERIFY(system.opened.isEmpty());
        QVERIFY(!paused);
    }

    // Every way the archive or its bundle can be wrong: nothing is installed, the copy in place stays
    // as it was, nothing is set aside and nothing lands outside the work folder.
    void refused_data() {
        // `kind` selects the damage done in `refused`, and `text` is the exact failure expected.
        // The text also tells which check stopped the archive, so a case that starts to fail at an
        // earlier check is noticed even though nothing was installed.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        const QString sig = "подпись не владельца — не ставлю";
        QTest::newRow("not on the server") << "absent"
                                           << "не скачалось";
        QTest::newRow("upper-case checksum") << "upper"
                                             << "контрольная сумма не сошлась";
        QTest::newRow("other bytes") << "otherbytes"
                                     << "контрольная сумма не сошлась";
        QTest::newRow("an absolute name") << "absolute"
                                          << "архив не распаковался";
        QTest::newRow("a climbing name") << "dotdot"
                                         << "архив не распаковался";
        QTest::newRow("through an escaping link") << "through" << sig;
        QTest::newRow("an escaping link") << "escaping" << sig;
        QTest::newRow("not a zip") << "garbage"
                                   << "архив не распаковался";
        QTest::newRow("another app") << "otherapp"
                                     << "в архиве нет программы";
        QTest::newRow("unsigned") << "unsigned" << sig;
        QTest::newRow("tampered") << "tampered" << sig;
        QTest::newRow("an extra file") << "extra" << sig;
        QTest::newRow("a stranger's key") << "stranger" << sig;
        QTest::newRow("no key built in") << "nokey" << sig;
        QTest::newRow("another app's bundle renamed") << "renamed" << sig;
        QTest::newRow("another app's identifier") << "otherid"
                                                  << "в архиве другая программа — не ставлю";
        QTest::newRow("an older build listed as newer")
            << "older"
            << "в архиве не та версия, что в списке обновлений — не ставлю";
        QTest::newRow("another build listed") << "otherbuild"
                                              << "в архиве не та версия, что в списке обновлений — не ставлю";
        QTest::newRow("not newer than the installed copy")
            << "same"
            << "в архиве версия не новее установленной — не ставлю";
        QTest::newRow("declares far more than it weighs, unsigned") << "bomb" << sig;
        QTest::newRow("a manifest that lies about the size") << "lyingsize"
                                                             << "размер архива не сошёлся";
        QTest::newRow("a manifest size below the archive's") << "shortsize"
                                                             << "размер архива не сошёлся";
        QTest::newRow("no size in the manifest") << "nosize"
                                                 << "размер архива не сошёлся";
        QTest::newRow("a file larger than its signed size") << "larger" << sig;
        QTest::newRow("60,000 folders beyond the signed list") << "folders" << sig;
    }
    void refused() {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        const QStringList before = install(kApp, "kordan", "1.0", 1);
        const QString outside = m_home->filePath("outside");
        QVERIFY(QDir().mkpath(outside));
        const QByteArray out = QFile::encodeName(outside);
        // These variants are signed in the proper way, so they get past the signature and are
        // stopped by a later comparison. The entry below promises 1.1 build 2: "older" carries 0.9
        // build 1, and "otherbuild" has the right version with build 3.
        BundleRecipe recipe = kind == "older"        ? BundleRecipe::app_(kApp, "kordan", "0.9", 1)
                              : kind == "otherbuild" ? BundleRecipe::app_(kApp, "kordan", "1.1", 3)
                              : kind == "same"       ? BundleRecipe::app_(kApp, "kordan", "1.0", 1)
                              : kind == "otherid"    ? BundleRecipe::app_(kApp, "wardel", "1.1", 2)
                              : kind == "renamed"    ? BundleRecipe::app_("Вардел", "wardel", "1.1", 2)
                                                     : BundleRecipe::app_(kApp, "kordan", "1.1", 2);
        // 8 MiB of zeros pack into very little. If they were unpacked before the refusal, the
        // write limit further down, twice the archive plus 1 MiB, would be exceeded.
        if (kind == "bomb")
            recipe.items << ZipItem{"Contents/Resources/zeros", ZipItem::Kind::file,
                                    QByteArray(8 << 20, '\0')};
        QList<ZipItem> extra;
        QByteArray zip;
        if (kind == "absolute") extra << ZipItem{out + "/abs", ZipItem::Kind::file, "x"};
        // The first ".." leaves the bundle and the others climb on from there. `mid(1)` drops the
        // slash at the start of the absolute path, as the name already ends in one.
        if (kind == "dotdot")
            extra << ZipItem{kApp.toUtf8() + ".app/../../../../../" + out.mid(1) + "/up", ZipItem::Kind::file,
                             "x"};
        // The link comes first and the file is then named beneath it. Following the link while
        // unpacking would put "through" into the outside folder, which is checked to be empty at
        // the end.
        if (kind == "through")
            extra << ZipItem{kApp.toUtf8() + ".app/Contents/out", ZipItem::Kind::link, {}, 0777, out}
                  << ZipItem{kApp.toUtf8() + ".app/Contents/out/through", ZipItem::Kind::file, "x"};
        // Added before signing, unlike the extra entries, so the link is refused for where it
        // points and not for being unlisted. From Contents of an app in Applications, three steps
        // up reach the temporary home, so it names the outside folder.
        if (kind == "escaping")
            recipe.items << ZipItem{"Contents/out", ZipItem::Kind::link, {}, 0777, "../../../outside"};
        const Ed25519Key stranger;
        // What is changed in `recipe` is covered by the signature, and what is changed in `made`
        // from here on is not. Moving an edit across this line changes which check the case
        // exercises.
        BundleRecipe made =
            kind == "unsigned" ? recipe : recipe.signedBy(kind == "stranger" ? stranger : m_owner);
        if (kind == "tampered") made.items[1].data += "# changed\n";
        if (kind == "extra") made.items << ZipItem{"Contents/Resources/more", ZipItem::Kind::file, "x"};
        // Only the outer folder's name changes here; the signed contents stay. "otherapp" leaves
        // no bundle under the expected name, while "renamed" puts a properly signed bundle of one
        // app under the name of another.
        if (kind == "otherapp") made.app = "Other";
        if (kind == "renamed") made.app = kApp;
        // Brings back the recipe as it was before signing, so this case carries no signature at
        // all.
        if (kind == "bomb") made = recipe;
        if (kind == "larger") made.items[1].data += QByteArray(1 << 20, '\0');
        if (kind == "folders")
            for (int i = 0; i < 60'000; ++i)
                made.items << ZipItem{"Contents/E/" + QByteArray::number(i), ZipItem::Kind::folder};
        zip = made.zip(extra);
        if (kind == "garbage") zip = "PK not really";
        // `init` sets the key again before the next row, so the empty key doesn't spread.
        if (kind == "nokey") LMUpdater::setOwnerKey({});
        // For "same" the entry has to agree with the archive, 1.0 build 1, or the case would stop
        // at the comparison with the list and never reach the one with the installed copy.
        LMRelease::File entry =
            serve("kordan", kApp, kind == "same" ? "1.0" : "1.1", kind == "same" ? 1 : 2, zip);
        m_files[entry.zip] = zip;
        // The digits have the same value, only in capitals: the comparison is exact, and lower
        // case is the accepted form.
        if (kind == "upper") entry.sha256 = entry.sha256.toUpper();
        // Flips one bit of the last byte after the entry was made. The length still agrees, so the
        // checksum alone can catch it.
        if (kind == "otherbytes") m_files[entry.zip][zip.size() - 1] = char(zip.back() ^ 1);
        if (kind == "absent") m_files.remove(entry.zip);
        // The size cases leave the archive and its checksum correct and change only the number in
        // the entry: 128 MiB, one byte too few, and zero. Zero counts as a wrong size and not as
        // an unknown one.
        if (kind == "lyingsize") entry.size = 128 << 20;
        if (kind == "shortsize") entry.size = zip.size() - 1;
        if (kind == "nosize") entry.size = 0;
        FakeSystem system;
        const qint64 writtenBefore = bytesWritten();
        QCOMPARE(applyAside(entry, system), LMUpdater::Outcome::failed(text));
        // Beside the archive's own bytes (the fake server sends them), nothing larger was written.
        QVERIFY2(bytesWritten() - writtenBefore < 2 * zip.size() + (1 << 20),
                 qPrintable(QString::number(bytesWritten() - writtenBefore)));
        QCOMPARE(tree(m_dirs[0] + "/" + kApp + ".app"), before);
        QVERIFY(!QFile::exists(LMUpdater::rollbackFolder() + "/" + kApp + ".app"));
        QCOMPARE(tree(outside), QStringList());
        QCOMPARE(QDir(Paths::temporary()).entryList({"velta-up-*"}, QDir::AllEntries), QStringList());
        QCOMPARE(workFolders(m_dirs[0]), QStringList());
    }

    // The new version ends at once: the old copy comes back, byte for byte, and runs again.
    void newVersionThatDoesNotStart() {
        // At most 7 + 5 = 12 characters. Linux keeps only 15 characters of a process name, and the
        // exact match made by pkill and pgrep would miss a longer one. The process id keeps
        // parallel runs apart.
        const QString exe = "updtest" + QString::number(::getpid() % 100000);
        // The updater stops the catalogue's program; here that is the test's own, by its exact name.
        const QString pkill = m_home->filePath("pkill");
        // The script ignores the arguments it is given, so whatever name the updater asks to stop,
        // only this user's processes called `exe` are signalled.
        QVERIFY(put(pkill, "#!/bin/sh\nexec /usr/bin/pkill -u \"$(id -u)\" -x " + exe.toUtf8() + "\n"));
        // `put` creates an ordinary file; without the execute bits the updater couldn't run it.
        QCOMPARE(::chmod(QFile::encodeName(pkill).constData(), 0755), 0);
        LMLiveSystem::Tools tools;
        tools.systemApplications = m_home->filePath("System");
        tools.pkill = pkill;
        LMLiveSystem::setTools(tools);
        // The shell has to stay alive itself. The default script ends in `exec sleep`, which would
        // rename the process to "sleep", and a search for `exe` would no longer find it.
        const QStringList before = install(kApp, exe, "1.0", 1, "#!/bin/sh\nwhile :; do sleep 0.2; done\n");
        LMLiveSystem system;
        LMModule module;
        module.exe = exe;
        const QString target = m_dirs[0] + "/" + kApp + ".app";
        QVERIFY(aside([&] { return system.open(target); }));
        // The update must begin with the old copy visibly running, as only then is there something
        // to stop and to start again.
        QTRY_VERIFY_WITH_TIMEOUT(aside([&] { return system.running(module); }), 20000);
        const QByteArray zip = signedZip(kApp, exe, "1.1", 2, "#!/bin/sh\nexit 0\n");
        // Real processes need real time to end, so this sleeper waits, but caps each pause at 0.05
        // seconds to keep the test short.
        LMUpdater::setSleeper(
            [](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(std::min(s, 0.05))); });
        const LMRelease::File entry = serve("kordan", kApp, "1.1", 2, zip);
        const LMUpdater::Outcome outcome = aside([&] {
            // `apply` looks up the catalogue's module for "kordan", while the process carries the
            // test's own name. The wrapper answers for that process whichever module is asked
            // about.
            RunningAs as(system, module);
            return LMUpdater::apply(entry, m_web->url().toString(), m_dirs, as, LMUpdater::signedByOwner,
                                    [&](const QString&) {
                                        // Gives the new copy ten looks of 50 ms each, half a
                                        // second in all, and returns at the first sign of life.
                                        // The new script exits at once, so the answer is expected
                                        // to be false.
                                        for (int i = 0; i < 10; ++i) {
                                            std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                            if (system.running(module)) return true;
                                        }
                                        return false;
                                    });
        });
        QCOMPARE(outcome, LMUpdater::Outcome::failed("новая версия не запустилась — вернул прошлую"));
        QCOMPARE(tree(target), before);
        QCOMPARE(LMUpdater::installed(kApp, m_dirs)->version, QStringLiteral("1.0"));
        QTRY_VERIFY_WITH_TIMEOUT(aside([&] { return system.running(module); }), 20000);
        // The restored copy loops for ever and would outlive the test.
        stopOwn(exe);
    }

    // The new copy cannot be put in place: the old one goes back and is opened again.
    void copyFailureRollsBack() {
        if (!runUnprivileged()) return;
        const QStringList before = install(kApp, "kordan", "1.0", 1);
        const QByteArray zip = signedZip(kApp, "kordan", "1.1", 2);
        FakeSystem system;
        system.runningIds = {"kordan"};
        // While the updater pauses after stopping the app, its work folder becomes read-only.
        LMUpdater::setSleeper([&](double) {
            system.runningIds.clear();
            for (const QString& name : workFolders(m_dirs[0]))
                ::chmod(QFile::encodeName(m_dirs[0] + "/" + name + "/x").constData(), 0555);
        });
        const LMRelease::File entry = serve("kordan", kApp, "1.1", 2, zip);
        m_files[entry.zip] = zip;
        const LMUpdater::Outcome outcome = aside([&] {
            // File modes don't hold back a process with root's rights, so the 0555 set above
            // counts only while those rights are limited. The scope ends with the lambda, before
            // the comparisons.
            const WithoutOverride restricted;
            return LMUpdater::apply(entry, m_web->url().toString(), m_dirs, system, LMUpdater::signedByOwner,
                                    [](const QString&) { return true; });
        });
        QCOMPARE(outcome, LMUpdater::Outcome::failed("не смог поставить — вернул прошлую версию"));
        const QString target = m_dirs[0] + "/" + kApp + ".app";
        QCOMPARE(tree(target), before);
        // The app was stopped for the update, so it has to be opened again, once and from its old
        // place.
        QCOMPARE(system.opened, QStringList{target});
        QCOMPARE(QDir(Paths::temporary()).entryList({"velta-up-*"}, QDir::AllEntries), QStringList());
    }

    // A program that does not go after the stop keeps its bundle: nothing is moved, nothing opened.
    void programThatStaysIsNotSetAside() {
        const QStringList before = install(kApp, "kordan", "1.0", 1);
        const QByteArray zip = signedZip(kApp, "kordan", "1.1", 2);
        FakeSystem system;
        system.runningIds = {"kordan"};
        double waited = 0;
        // Adds up the pauses without taking them and leaves the id in the set, so the app seems to
        // run on however long the updater waits.
        LMUpdater::setSleeper([&](double s) { waited += s; });
        QCOMPARE(applyAside(serve("kordan", kApp, "1.1", 2, zip), system),
                 LMUpdater::Outcome::failed("не смог отложить прошлую версию"));
        // One second after the stop, then up to five more.
        QVERIFY(waited > 5.5 && waited < 6.5);
        QCOMPARE(tree(m_dirs[0] + "/" + kApp + ".app"), before);
        QVERIFY(system.opened.isEmpty());
    }

    // The old copy cannot be set aside: the app that was stopped for it runs again.
    void failedSetAsideReopens() {
        if (!runUnprivileged()) return;
        const QStringList before = install(kApp, "kordan", "1.0", 1);
        const QByteArray zip = signedZip(kApp, "kordan", "1.1", 2);
        const QString target = m_dirs[0] + "/" + kApp + ".app";
        FakeSystem system;
        system.runningIds = {"kordan"};
        // While the updater pauses after stopping the app, its work folder becomes read-only.
        LMUpdater::setSleeper([&](double) {
            // Here the work folder itself is closed, not the "x" within it, so the old copy can't
            // be moved in and the update stops one step earlier than in `copyFailureRollsBack`.
            system.runningIds.clear();
            for (const QString& name : workFolders(m_dirs[0]))
                ::chmod(QFile::encodeName(m_dirs[0] + "/" + name).constData(), 0555);
        });
        const LMRelease::File entry = serve("kordan", kApp, "1.1", 2, zip);
        const LMUpdater::Outcome outcome = aside([&] {
            const WithoutOverride restricted;
            return LMUpdater::apply(entry, m_web->url().toString(), m_dirs, system, LMUpdater::signedByOwner,
                                    [](const QString&) { return true; });
        });
        QCOMPARE(outcome, LMUpdater::Outcome::failed("не смог отложить прошлую версию"));
        QCOMPARE(tree(target), before);
        QCOMPARE(system.opened, QStringList{target});
        // The closed folder has to be gone as well, so the clean-up must cope with a work folder
        // whose own mode forbids removing entries.
        QCOMPARE(workFolders(m_dirs[0]), QStringList());
    }

    // A run killed at each of its steps, in every layout of the apps' and the hub's folders on two file
    // systems (the work folder lies beside the apps, the rollback folder in the hub): the next start
    // leaves the app whole and as it was (a new copy that never ran counts as not installed), keeps the
    // copy an earlier update set aside whole, and leaves no work folder or temporary anywhere; the update
    // then goes in.
    void killed_data() {
        QTest::addColumn<QString>("at");
        QTest::addColumn<bool>("appsInMemory");
        QTest::addColumn<bool>("hubInMemory");
        // Two places for the apps times two for the hub, with four steps each, gives 16 rows.
        for (const bool apps : {false, true}) {
            for (const bool hub : {false, true}) {
                const QByteArray layout = QByteArray(apps ? "apps in memory" : "apps on disk") +
                                          (hub ? ", hub in memory" : ", hub on disk");
                QTest::newRow("checking the signature, " + layout) << "verify" << apps << hub;
                QTest::newRow("copying for the rollback, " + layout) << "copying" << apps << hub;
                QTest::newRow("after stopping the app, " + layout) << "stopped" << apps << hub;
                QTest::newRow("starting the new copy, " + layout) << "started" << apps << hub;
            }
        }
    }
    void killed() {
        QFETCH(QString, at);
        QFETCH(bool, appsInMemory);
        QFETCH(bool, hubInMemory);
        // The child process comes through the same test and row and branches off here. `init` has
        // run in it too and given it a home and server of its own, which `parentsSetup` replaces
        // with the parent's settings.
        if (isChildRun()) return killedChild(at);
        QTemporaryDir memory(QStringLiteral("/dev/shm/updater-test-XXXXXX"));
        QVERIFY(memory.isValid());
        struct stat disk {
        }, shm{};
        QCOMPARE(::stat(QFile::encodeName(m_home->path()).constData(), &disk), 0);
        QCOMPARE(::stat(QFile::encodeName(memory.path()).constData(), &shm), 0);
        // A move between file systems can't be a plain rename, and that difference is the point of
        // the four layouts. On a computer where both folders lie on one device the rows would
        // prove nothing, so the test fails instead.
        QVERIFY(disk.st_dev != shm.st_dev);
        // Both changes have to come before `target`, `backup` and the bundles below, since those
        // paths are worked out from them once.
        if (appsInMemory) m_dirs[0] = memory.filePath("Applications");
        if (hubInMemory) LMHub::setRoot(memory.filePath("hub"));
        const QString target = m_dirs[0] + "/" + kApp + ".app";
        const QString backup = LMUpdater::rollbackFolder() + "/" + kApp + ".app";
        // Must run before the next `install`: it builds version 0.9 at the same path as the app
        // and moves it away, leaving the place free for 1.0.
        const QStringList earlier = setAsideEarlier();
        // Enough files that the copy for the rollback folder takes a moment to be caught in.
        const QStringList before =
            install(kApp, "kordan", "1.0", 1, "#!/bin/sh\nexec sleep 600\n", at == "copying" ? 3000 : 0);
        const LMRelease::File entry = serve("kordan", kApp, "1.1", 2, signedZip(kApp, "kordan", "1.1", 2));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ARKEL_TEST_CHILD", "1");
        // The child's temporary folder is put on the other file system than the apps, so any step
        // that relied on a rename from there would show.
        env.insert("TMPDIR", appsInMemory ? m_home->path() : memory.path());
        env.insert("UPDATER_TEST_HOME", m_home->path());
        env.insert("UPDATER_TEST_APPS", m_dirs[0]);
        env.insert("UPDATER_TEST_HUB", LMHub::root());
        env.insert("UPDATER_TEST_BASE", m_web->url().toString());
        env.insert("UPDATER_TEST_KEY", QString::fromLatin1(m_owner.publicKey().toHex()));
        env.insert("UPDATER_TEST_SHA", entry.sha256);
        env.insert("UPDATER_TEST_SIZE", QString::number(entry.size));
        QStringList command = childCommand({});
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // `start` takes the argument list by reference, so it sees the list after `takeFirst` has
        // removed the program's own name, whichever argument is evaluated first.
        child.start(command.takeFirst(), command);
        QVERIFY(child.waitForStarted());
        // The copy for the rollback folder grows under a hidden name, ".Кордан.app.copy-" and a
        // suffix. Its presence means that the copy has begun and hasn't yet been given its final
        // name.
        const auto copying = [&] {
            return !QDir(LMUpdater::rollbackFolder())
                        .entryList({"." + kApp + ".app.copy-*"}, QDir::AllEntries | QDir::Hidden)
                        .isEmpty();
        };
        if (at == "copying") {
            // Caught in the copy: looked for without a pause, while the fake server answers meanwhile.
            QElapsedTimer waited;
            waited.start();
            // No callback of `apply` falls inside the copy, so the child can't stop itself there
            // and the parent has to catch it. Processing events is what lets the server in this
            // process send the archive the child is waiting for.
            while (!copying() && child.state() == QProcess::Running && waited.elapsed() < 60'000)
                QCoreApplication::processEvents();
            QVERIFY2(copying(), child.readAll().constData());
        } else {
            // The fake server answers while this waits.
            QTRY_VERIFY2_WITH_TIMEOUT(QFile::exists(m_home->filePath("reached")) ||
                                          child.state() != QProcess::Running,
                                      child.readAll().constData(), 60'000);
        }
        // A child that has ended on its own would make the rest of the test check an ordinary run.
        // SIGKILL can't be caught, so none of the child's clean-up code runs and the folders stay
        // as the step left them.
        QVERIFY2(child.state() == QProcess::Running, child.readAll().constData());
        QCOMPARE(::kill(pid_t(child.processId()), SIGKILL), 0);
        QVERIFY(child.waitForFinished());

        // Recovery runs here, in another process than the one that was killed, so it has only what
        // lies on disk to go by.
        QVERIFY(aside([&] { return LMUpdater::recover(m_dirs, {kApp}); }));
        QCOMPARE(tree(target), before);
        QCOMPARE(tree(backup), earlier);
        QCOMPARE(workFolders(m_dirs[0]), QStringList());
        // The lock file is meant to stay. Anything else beside the rollback copy would be a
        // leftover of the killed run.
        QCOMPARE(QDir(LMUpdater::rollbackFolder())
                     .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 (QStringList{".lock", kApp + ".app"}));

        FakeSystem system;
        // The same entry is applied again, and this time the set-aside copy has to change from the
        // earlier 0.9 to the 1.0 just replaced.
        QCOMPARE(applyAside(entry, system), LMUpdater::Outcome::updated("1.0 → 1.1"));
        QCOMPARE(tree(backup), before);
        QCOMPARE(workFolders(m_dirs[0]), QStringList());
        QCOMPARE(QDir(LMUpdater::rollbackFolder())
                     .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 (QStringList{".lock", kApp + ".app"}));
    }

    // A copy cut short by a run that kept no record: the copy set aside goes back in its place.
    void incompleteCopyGetsTheSetAsideOneBack() {
        const QString target = m_dirs[0] + "/" + kApp + ".app";
        const QString backup = LMUpdater::rollbackFolder() + "/" + kApp + ".app";
        const QStringList before = install(kApp, "kordan", "1.0", 1);
        QVERIFY(QDir().mkpath(LMUpdater::rollbackFolder()));
        QVERIFY(QDir().rename(target, backup));
        // A bundle with a program but no Info.plist, which is how a copy that was cut short can
        // look. The whole bundle has been moved to the rollback folder just before.
        QVERIFY(put(target + "/Contents/MacOS/kordan", "#!/bin/sh\n"));
        QJsonObject latest = LMRelease{1, "r", "b", {}}.toJson();
        // The list offers 1.0 build 1, which is what the app has once it is restored. The run must
        // therefore report nothing to do, and the one-byte archive is not a usable one. Had the
        // broken copy been taken at its word, the result would differ.
        latest.insert("files", QJsonArray{serve("kordan", kApp, "1.0", 1, "x").toJson()});
        m_files["latest.json"] = QJsonDocument(latest).toJson();
        const QString base = m_web->url().toString();
        // Recovery isn't called by the test: `run` has to do it before it compares versions. When
        // no app has anything to report, its result is a single line under the hub's own name.
        QCOMPARE(aside([&] { return LMUpdater::run(base, false); }),
                 (QList<std::pair<QString, LMUpdater::Outcome>>{{"Вельта", LMUpdater::Outcome::upToDate()}}));
        QCOMPARE(tree(target), before);
        QCOMPARE(workFolders(m_dirs[0]), QStringList());
    }

    // An app that was not here and does not start: nothing was put back, and the text says no more.
    void missingAppThatDoesNotStart() {
        FakeSystem system;
        QCOMPARE(applyAside(serve("new-thing", "New", "1.0", 1, signedZip("New", "new", "1.0", 1)), system,
                            [](const QString&) { return false; }),
                 LMUpdater::Outcome::failed("новая версия не запустилась"));
    }

    // No room for the rollback copy: nothing is replaced, the text says so and where, and the copy an
    // earlier update set aside stays whole.
    void fullRollbackFolderRefusesBeforeReplacing() {
        const SmallFileSystem small(256 << 10);
        if (!small.mounted) QSKIP("no small file system can be mounted here (needs root)");
        // Only the hub is on the small file system. The apps and the work folder stay where there
        // is room, so the rollback copy is the one that doesn't fit.
        LMHub::setRoot(small.path + "/hub");
        const QString target = m_dirs[0] + "/" + kApp + ".app";
        const QString backup = LMUpdater::rollbackFolder() + "/" + kApp + ".app";
        const QStringList earlier = setAsideEarlier();
        // 1 MiB against a file system of 256 KiB. It is written after `setAsideEarlier` has moved
        // the old bundle away and before `install`, which adds to an existing folder without
        // clearing it, so the file belongs to the 1.0 copy only.
        QVERIFY(put(target + "/Contents/Resources/large", QByteArray(1 << 20, 'x')));
        const QStringList before = install(kApp, "kordan", "1.0", 1);
        FakeSystem system;
        system.runningIds = {"kordan"};
        QCOMPARE(applyAside(serve("kordan", kApp, "1.1", 2, signedZip(kApp, "kordan", "1.1", 2)), system),
                 LMUpdater::Outcome::failed("не смог отложить прошлую версию: не хватило места в " +
                                            LMUpdater::rollbackFolder()));
        QCOMPARE(tree(target), before);
        QCOMPARE(tree(backup), earlier);
        // The app was never stopped for it.
        QCOMPARE(system.runningIds, QSet<QString>{"kordan"});
        QCOMPARE(workFolders(m_dirs[0]), QStringList());
        QCOMPARE(QDir(LMUpdater::rollbackFolder())
                     .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 (QStringList{".lock", kApp + ".app"}));
    }

    // A rollback folder this account cannot write to: nothing is replaced, and the text says why.
    void closedRollbackFolderRefusesBeforeReplacing() {
        if (!runUnprivileged()) return;
        const QString target = m_dirs[0] + "/" + kApp + ".app";
        const QStringList before = install(kApp, "kordan", "1.0", 1);
        // The folder and its lock are there, as an earlier run left them.
        QVERIFY(aside([&] { return LMUpdater::recover(m_dirs, {kApp}); }));
        const QByteArray folder = QFile::encodeName(LMUpdater::rollbackFolder());
        // Readable and enterable, but closed for writing. The lock file exists already, so the
        // lock can still be taken and the failure comes at the rollback copy, not at the lock.
        QCOMPARE(::chmod(folder.constData(), 0500), 0);
        FakeSystem system;
        const LMRelease::File entry = serve("kordan", kApp, "1.1", 2, signedZip(kApp, "kordan", "1.1", 2));
        const LMUpdater::Outcome outcome = aside([&] {
            const WithoutOverride restricted;
            return LMUpdater::apply(entry, m_web->url().toString(), m_dirs, system, LMUpdater::signedByOwner,
                                    [](const QString&) { return true; });
        });
        // Opened again before the comparisons, because a failed QCOMPARE returns at once and would
        // leave a closed folder for the temporary home's removal.
        QCOMPARE(::chmod(folder.constData(), 0700), 0);
        QCOMPARE(outcome, LMUpdater::Outcome::failed("не смог отложить прошлую версию: нет записи в " +
                                                     LMUpdater::rollbackFolder()));
        QCOMPARE(tree(target), before);
        QCOMPARE(workFolders(m_dirs[0]), QStringList());
    }

    // No room beside the apps: the text names what did not fit and where, and nothing is left there.
    void outOfRoomBesideTheApps_data() {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("text");
        QTest::newRow("for the archive") << "download"
                                         << "архив не поместился: не хватило места в ";
        QTest::newRow("for its contents") << "unpack"
                                          << "архив не распаковался: не хватило места в ";
    }
    void outOfRoomBesideTheApps() {
        QFETCH(QString, step);
        QFETCH(QString, text);
        const SmallFileSystem small(1 << 20);
        if (!small.mounted) QSKIP("no small file system can be mounted here (needs root)");
        // The mount point itself becomes the first folder, so both the work folder and the new app
        // would have to fit into its 1 MiB.
        m_dirs[0] = small.path;
        BundleRecipe recipe = BundleRecipe::app_("New", "new", "1.0", 1, "#!/bin/sh\n", bundleIdFor("new"));
        // Random bytes do not compress and fill the disk as the archive; zeros fill it only unpacked.
        QByteArray data(step == "download" ? 2 << 20 : 4 << 20, '\0');
        // The fixed seed gives the same bytes in each run. The size divides by four, so the fill
        // in 32-bit steps covers the whole buffer.
        if (step == "download")
            QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);
        recipe.items << ZipItem{"Contents/Resources/data", ZipItem::Kind::file, data};
        const QByteArray zip = recipe.signedBy(m_owner).zip();
        FakeSystem system;
        QCOMPARE(applyAside(serve("new-thing", "New", "1.0", 1, zip), system),
                 LMUpdater::Outcome::failed(text + small.path));
        QCOMPARE(QDir(small.path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }

    // A run that cannot take the update lock says so and does nothing.
    void withoutTheLockNothingHappens() {
        // The hub's path leads through an ordinary file, so its folders can't be created and there
        // is nowhere to put the lock. Unlike a closed folder, this holds for root as well.
        QVERIFY(put(m_home->filePath("plain"), "not a folder"));
        LMHub::setRoot(m_home->filePath("plain/hub"));
        const QStringList before = install(kApp, "kordan", "1.0", 1);
        const QString refused =
            "не смог взять замок обновлений в " + LMUpdater::rollbackFolder() + " — ничего не менял";
        FakeSystem system;
        QCOMPARE(applyAside(serve("kordan", kApp, "1.1", 2, signedZip(kApp, "kordan", "1.1", 2)), system),
                 LMUpdater::Outcome::failed(refused));
        QVERIFY(!aside([&] { return LMUpdater::recover(m_dirs, {kApp}); }));
        const QString base = m_web->url().toString();
        // `run` reports the refusal once under the hub's name, not per app, and the request count
        // below shows that it gives up before asking for the list.
        QCOMPARE(
            aside([&] { return LMUpdater::run(base, false); }),
            (QList<std::pair<QString, LMUpdater::Outcome>>{{"Вельта", LMUpdater::Outcome::failed(refused)}}));
        QCOMPARE(m_web->requests().size(), 0);
        QCOMPARE(tree(m_dirs[0] + "/" + kApp + ".app"), before);
        QCOMPARE(workFolders(m_dirs[0]), QStringList());
    }

    // What killed runs left under names of their own in the rollback folder goes; the rollback copy stays.
    void strayTemporariesGo() {
        const QString folder = LMUpdater::rollbackFolder();
        const QString backup = folder + "/" + kApp + ".app";
        QVERIFY(put(backup + "/Contents/Info.plist", infoPlist("kordan", "0.9", 1)));
        // Three kinds of leftover: a half-written record, a copy that was cut short, and a copy
        // under ".next". The last has a complete Info.plist and goes all the same, so it is the
        // name that decides and not the state of the contents.
        QVERIFY(put(folder + "/." + kApp + ".app.pending.tmp-x1", "{\"phase\""));
        QVERIFY(put(folder + "/." + kApp + ".app.copy-AB12/Contents/Info.plist", "<pl"));
        QVERIFY(put(folder + "/" + kApp + ".app.next/Contents/Info.plist", infoPlist("kordan", "1.0", 1)));
        const QStringList earlier = tree(backup);
        QVERIFY(aside([&] { return LMUpdater::recover(m_dirs, {kApp}); }));
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 (QStringList{".lock", kApp + ".app"}));
        QCOMPARE(tree(backup), earlier);
    }

    // A 600 MiB archive goes in with far less memory than it holds: it is hashed, checked and unpacked
    // from disk in pieces. A "file://" release folder copies it through the bounded reader.
    void largeArchiveInLittleMemory() {
        // The child returns here with its part of the test. The parent builds the archive and
        // looks at the result, so its own memory use doesn't count towards the limit.
        if (isChildRun()) return largeArchiveChild();
        QTemporaryDir release;
        QVERIFY(release.isValid());
        const qint64 large = qint64(600) << 20;
        // The entry passed in has no checksum and a size of 0; the one returned carries the real
        // values, which the child needs. The identifier comes from `idFor`, as in `install`, so
        // that the update matches the installed app.
        const LMRelease::File entry =
            writeLargeBundle(release.filePath("kordan.zip"),
                             BundleRecipe::app_(kApp, "kordan", "1.1", 2, "#!/bin/sh\nexec sleep 600\n",
                                                idFor(kApp, "kordan")),
                             {"kordan", kApp, "1.1", 2, "kordan.zip", {}, 0, false}, large, m_owner);
        // The archive must weigh more than its 600 MiB file. If the contents had been compressed,
        // a small archive would pass the memory limit without proving anything.
        QVERIFY(entry.size > large);
        const QStringList before = install(kApp, "kordan", "1.0", 1);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("UPDATER_TEST_HOME", m_home->path());
        env.insert("UPDATER_TEST_APPS", m_dirs[0]);
        env.insert("UPDATER_TEST_HUB", LMHub::root());
        env.insert("UPDATER_TEST_BASE", "file://" + release.path());
        env.insert("UPDATER_TEST_KEY", QString::fromLatin1(m_owner.publicKey().toHex()));
        env.insert("UPDATER_TEST_SHA", entry.sha256);
        env.insert("UPDATER_TEST_SIZE", QString::number(entry.size));
        runInChild(env);
        QCOMPARE(QFileInfo(m_dirs[0] + "/" + kApp + ".app/Contents/Resources/large").size(), large);
        QCOMPARE(tree(LMUpdater::rollbackFolder() + "/" + kApp + ".app"), before);
        QCOMPARE(workFolders(m_dirs[0]), QStringList());
    }

    void runOrdersTheHubLast() {
        install("Delmar OS", "delmar-os", "1.0", 1);
        install("Тарнел", "tarnel", "1.0", 1);
        const QByteArray os = signedZip("Delmar OS", "delmar-os", "2.0", 1);
        const QByteArray tarnel = signedZip("Тарнел", "tarnel", "1.0", 2);
        // The hub's app is listed first and is expected last in the results. The third entry
        // belongs to an app that isn't installed, and since `run` is called with false it is left
        // out; its archive "x" is not a usable one.
        QJsonArray files{serve("os", "Delmar OS", "2.0", 1, os).toJson(),
                         serve("tarnel", "Тарнел", "1.0", 2, tarnel).toJson(),
                         serve("voltana", "Батарея", "3.0", 1, "x").toJson()};
        m_files["latest.json"] = QJsonDocument(LMRelease{1, "r", "b", {}}.toJson()).toJson();
        QJsonObject latest = LMRelease{1, "r", "b", {}}.toJson();
        latest.insert("files", files);
        m_files["latest.json"] = QJsonDocument(latest).toJson();
        const QString base = m_web->url().toString();
        const auto results = aside([&] { return LMUpdater::run(base, false); });
        QCOMPARE(results.size(), 2);
        // The version stays at 1.0 and only the build rises from 1 to 2, so the text speaks of a
        // new build instead of showing the same version twice.
        QCOMPARE(results[0], (std::pair<QString, LMUpdater::Outcome>{
                                 "Тарнел", LMUpdater::Outcome::updated("1.0 → новая сборка")}));
        QCOMPARE(results[1], (std::pair<QString, LMUpdater::Outcome>{
                                 "Delmar OS", LMUpdater::Outcome::updated("1.0 → 2.0")}));
        // A second run against the same list finds both apps up to date, which shows that the
        // first run's result is what gets read back from disk.
        QCOMPARE(aside([&] { return LMUpdater::run(base, false); }),
                 (QList<std::pair<QString, LMUpdater::Outcome>>{{"Вельта", LMUpdater::Outcome::upToDate()}}));
        // The server now answers 404 for the list, and that is reported in the same words as a
        // lost connection.
        m_files.remove("latest.json");
        QCOMPARE(aside([&] { return LMUpdater::run(base, false); }),
                 (QList<std::pair<QString, LMUpdater::Outcome>>{
                     {"Вельта", LMUpdater::Outcome::failed("нет связи с сервером обновлений")}}));
    }

private:
    // A small file system of its own, mounted for the test (root only), gone with it.
    struct SmallFileSystem {
        QTemporaryDir dir;
        // Taken from `dir`, so it has to be declared after it: members are initialised in the
        // order of declaration.
        QString path = dir.path();
        bool mounted = false;
        explicit SmallFileSystem(qint64 bytes) {
            // Without root the mount isn't tried and `mounted` stays false, which the tests turn
            // into a skip. The user id is checked first for that reason.
            mounted = ::geteuid() == 0 && dir.isValid() &&
                      QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=" + QString::number(bytes),
                                                  "tmpfs", path}) == 0;
        }
        ~SmallFileSystem() {
            // The destructor's body runs before its members are destroyed, so the file system is
            // unmounted before `dir` removes the folder it was mounted on.
            if (mounted) QProcess::execute("umount", {path});
        }
    };

    // The parent's home, hub, apps folder, key and release server, as the children of `killed` and
    // `largeArchiveInLittleMemory` take them; the entry the parent serves.
    static std::pair<QStringList, LMRelease::File> parentsSetup() {
        // Undoes for the child what its own `init` set up. The sleeper isn't touched here: the
        // child keeps the one from `init` that returns at once, unless it sets another.
        const QString home = qEnvironmentVariable("UPDATER_TEST_HOME");
        qputenv("HOME", QFile::encodeName(home));
        LMHub::setRoot(qEnvironmentVariable("UPDATER_TEST_HUB"));
        LMLiveSystem::Tools tools;
        tools.systemApplications = home + "/System";
        tools.pkill = QStringLiteral("/bin/true");
        LMLiveSystem::setTools(tools);
        LMUpdater::setOwnerKey(QByteArray::fromHex(qgetenv("UPDATER_TEST_KEY")));
        LMUpdater::setAccessFile(home + "/no-access");
        // The entry is put together again by hand, and its id, version, build and archive name
        // have to match what both parents serve. Only the checksum and size come through the
        // environment, since they differ from run to run.
        return {{qEnvironmentVariable("UPDATER_TEST_APPS"), home + "/System"},
                {"kordan", kApp, "1.1", 2, "kordan.zip", qEnvironmentVariable("UPDATER_TEST_SHA"),
                 qEnvironmentVariable("UPDATER_TEST_SIZE").toLongLong(), false}};
    }

    // The child of `largeArchiveInLittleMemory`: the update under an address-space cap far below the
    // archive's size.
    void largeArchiveChild() {
        const auto [dirs, entry] = parentsSetup();
        QFile statm(QStringLiteral("/proc/self/statm"));
        QVERIFY(statm.open(QIODevice::ReadOnly));
        // The first number in statm is the size of the address space in pages. With 4096-byte
        // pages, 50,000 pages make 204,800,000 bytes.
        const rlim_t used =
            statm.readAll().split(' ').value(0).toULongLong() * rlim_t(::sysconf(_SC_PAGESIZE));
        rlimit cap{};
        QCOMPARE(::getrlimit(RLIMIT_AS, &cap), 0);
        // The limit covers address space, mapped files included, and is set to what is in use now
        // plus 256 MiB. Holding or mapping the 600 MiB archive as a whole would go past it. Only
        // the soft limit is lowered.
        cap.rlim_cur = used + (rlim_t(256) << 20);
        QCOMPARE(::setrlimit(RLIMIT_AS, &cap), 0);
        FakeSystem system;
        const qint64 writtenBefore = bytesWritten();
        const LMUpdater::Outcome outcome =
            LMUpdater::apply(entry, qEnvironmentVariable("UPDATER_TEST_BASE"), dirs, system,
                             LMUpdater::signedByOwner, [](const QString&) { return true; });
        QCOMPARE(outcome, LMUpdater::Outcome::updated("1.0 → 1.1"));
        // The archive's copy and what it unpacks to, once each.
        QVERIFY(bytesWritten() - writtenBefore < 2 * entry.size + (1 << 20));
    }

    // The live system, with the catalogue module's process standing for the test's own program.
    class RunningAs final : public LMVeltaSystem {
    public:
        // Keeps a reference to the live system, which must outlive this object, and its own copy
        // of the module.
        RunningAs(LMLiveSystem& live, LMModule module)
            : m_live(live)
            , m_module(std::move(module)) {}
        std::optional<QString> appPath(const LMModule&) override { return std::nullopt; }
        // The module asked about is ignored in favour of the one given at construction. Opening,
        // versions and the boot id go to the live system; the service calls are answered with
        // false because this app is opened directly.
        bool running(const LMModule&) override { return m_live.running(m_module); }
        bool portAlive(int) override { return false; }
        bool agentRunning(const QString&) override { return false; }
        bool agentKnown(const QString&) override { return false; }
        bool start(const QString&) override { return false; }
        bool restart(const QString&) override { return false; }
        bool open(const QString& path) override { return m_live.open(path); }
        QString version(const QString& path) override { return m_live.version(path); }
        std::optional<QString> bootID() override { return m_live.bootID(); }

    private:
        LMLiveSystem& m_live;
        LMModule m_module;
    };

    // The child of `killed`: the parent's home, key and server; it stops at `at` and waits there to be
    // killed.
    void killedChild(const QString& at) {
        const auto [dirs, entry] = parentsSetup();
        const QString home = qEnvironmentVariable("UPDATER_TEST_HOME");
        // Does nothing for steps other than the row's. At the right one it writes the marker file
        // that the parent waits for and then sleeps for ever, so the updater stays in the middle
        // of its work until it is killed. The marker lies in the parent's home, which is new for
        // each row, so an old one can't be mistaken for it.
        const auto reached = [&](const QString& step) {
            if (step != at) return;
            QVERIFY(put(home + "/reached", step.toUtf8()));
            while (true)
                std::this_thread::sleep_for(std::chrono::seconds(1));
        };
        FakeSystem system;
        system.runningIds = {"kordan"};
        // Empties the set first, so that the stop counts as done, and then holds the run at the
        // moment the app is down and its bundle not yet replaced.
        LMUpdater::setSleeper([&](double) {
            system.runningIds.clear();
            reached("stopped");
        });
        (void)LMUpdater::apply(
            entry, qEnvironmentVariable("UPDATER_TEST_BASE"), dirs, system,
            [&](const QString& path) {
                reached("verify");
                return LMUpdater::signedByOwner(path);
            },
            [&](const QString&) {
                reached("started");
                return true;
            });
        // Reached if no step matched. For "copying" that is how a run ends that the parent failed
        // to catch in time.
        QFAIL("the run went past the step where it waits to be killed");
    }

    // Kordan 0.9 as an earlier update set it aside in the rollback folder; its tree.
    QStringList setAsideEarlier() {
        // Goes through the normal install path and then moves the bundle, so the app's place is
        // free again afterwards.
        install(kApp, "kordan", "0.9", 1);
        const QString backup = LMUpdater::rollbackFolder() + "/" + kApp + ".app";
        // `moveNoReplace` gives a value that counts as true when it fails. Either failure returns
        // an empty list, which can't match the listing of a real bundle.
        if (!QDir().mkpath(LMUpdater::rollbackFolder()) ||
            moveNoReplace(m_dirs[0] + "/" + kApp + ".app", backup))
            return {};
        return tree(backup);
    }

    // Installs an app into the first folder; its tree as `tree` gives it.
    QStringList install(const QString& app, const QString& exe, const QString& version, qint64 build,
                        const QByteArray& script = "#!/bin/sh\nexec sleep 600\n", int resources = 0) {
        // Writes over what is there and removes nothing, so files put into the bundle beforehand
        // remain and appear in the returned listing.
        const QString root = m_dirs[0] + "/" + app + ".app";
        put(root + "/Contents/Info.plist", infoPlist(exe, version, build, idFor(app, exe)));
        put(root + "/Contents/MacOS/" + exe, script);
        // Spreads the files a hundred to a folder: number 250 becomes "2/r250". 3000 of them fill
        // 30 folders with 512 bytes each, about 1.5 MB, many small files rather than a few large
        // ones.
        for (int i = 0; i < resources; ++i)
            put(root + "/Contents/Resources/" + QString::number(i / 100) + "/r" + QString::number(i),
                QByteArray(512, char('a' + i % 26)));
        ::chmod(QFile::encodeName(root + "/Contents/MacOS/" + exe).constData(), 0755);
        return tree(root);
    }

    QByteArray signedZip(const QString& app, const QString& exe, const QString& version, qint64 build,
                         const QByteArray& script = "#!/bin/sh\nexec sleep 600\n") {
        // Takes the same default script and identifier as `install`, so an installed copy and its
        // update differ only in version and build unless a test passes its own script.
        return BundleRecipe::app_(app, exe, version, build, script, idFor(app, exe)).signedBy(m_owner).zip();
    }

    // The entry of an archive the fake server serves under the module's id.
    LMRelease::File serve(const QString& id, const QString& app, const QString& version, qint64 build,
                          const QByteArray& zip) {
        // Replaces any archive served earlier under the same id. The checksum and size are taken
        // from the bytes given, so a test that wants them to disagree changes the entry or
        // `m_files` afterwards.
        m_files[id + ".zip"] = zip;
        return {id, app, version, build, id + ".zip", sha(zip), zip.size(), false};
    }

    LMUpdater::Outcome applyAside(const LMRelease::File& entry, FakeSystem& system,
                                  LMUpdater::Check started = nullptr) {
        // Without a check of its own a test gets one that says the new copy started, so the update
        // isn't rolled back for that reason.
        if (!started) started = [](const QString&) { return true; };
        return aside([&] {
            return LMUpdater::apply(entry, m_web->url().toString(), m_dirs, system, LMUpdater::signedByOwner,
                                    started);
        });
    }

    // Ends the test's own program by its process id.
    static void stopOwn(const QString& exe) {
        QProcess pgrep;
        // Matches the exact process name and this user only, so no other program is hit.
        pgrep.start("/usr/bin/pgrep", {"-u", QString::number(::geteuid()), "-x", exe});
        pgrep.waitForFinished();
        // The output ends in a line break, so the split leaves an empty last piece. It must be
        // skipped: it would parse as 0, and signalling process 0 kills the caller's whole process
        // group, the test included.
        for (const QByteArray& pid : pgrep.readAllStandardOutput().split('\n'))
            if (!pid.isEmpty()) ::kill(pid.toInt(), SIGKILL);
    }

    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<WebFake> m_web;
    // What the fake server has to offer, by name without the leading slash. The server's handler
    // reads it on each request, and `init` empties it.
    QMap<QString, QByteArray> m_files;
    // The folders searched for apps, in order of preference. Tests may replace the first to move
    // the apps to another file system, but must do so before they work out paths or install
    // anything.
    QStringList m_dirs;
    // Made once for the whole run and not renewed by `init`. Its public half is what the updater
    // is told to trust, so archives signed with another key are refused.
    Ed25519Key m_owner;
};

// Starts the tests without a graphical display. It still provides the event loop that the fake
// server and the waiting macros need. The generated file is included after it because the class
// with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestUpdater)
#include "TestUpdater.moc"
