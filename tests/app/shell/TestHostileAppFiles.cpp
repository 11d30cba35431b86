// Every reader of the application of a file on disk, over the hostile inputs of the kit's readers, on a
// worker under an address-space cap; the program itself started over each of its own files made hostile;
// and the welcome's word on settings that could not be read.

#include "app/backup/Engine.h"
#include "app/backup/Recovery.h"
#include "app/backup/Restic.h"
#include "app/common/Keychain.h"
#include "app/common/L10n.h"
#include "app/common/Settings.h"
#include "app/envvault/EnvStore.h"
#include "app/envvault/EnvVault/Internal.h"
#include "app/keys/KeyFileModel.h"
#include "app/shell/RootView.h"
#include "app/ui/ViewParts.h"
#include "platform/Defaults.h"
#include "platform/FileChoice.h"
#include "platform/LoginItem.h"
#include "tests/HostileFiles.h"
#include "tests/app/ArkelProcess.h"
#include "tests/app/EnvFixture.h"
#include "tests/kit/glass/GlassFixture.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QLabel>
#include <QScopeGuard>

#include <csignal>

using namespace HostileFiles;

namespace {

const QString kPassword = QStringLiteral("a key file's password");

QString dataFolder(const QString& d) {
    const QString data = d + QStringLiteral("/data");
    QDir().mkpath(data);
    qputenv("ARKEL_DATA_DIR", QFile::encodeName(data));
    return data;
}

QByteArray index(const QString& name) {
    return R"([{"added":"2025-01-01T00:00:00Z","group":"g","kind":"value","name":")" + name.toUtf8() +
           R"(","updated":"2025-01-01T00:00:00Z"}])";
}

Place sftpPlace() {
    Place place;
    place.kind = PlaceKind::sftp;
    place.host = QStringLiteral("127.0.0.1");
    // Nothing listens there: a scan for keys ends at once.
    place.port = QStringLiteral("1");
    return place;
}

const std::vector<Reader>& readers() {
    static const std::vector<Reader> list{
        {"settings", [](const QString& d) { return dataFolder(d) + QStringLiteral("/settings.json"); },
         [] { return QByteArray(R"({"setupDone":true})"); },
         [](const QString&, const QString&) {
             const Store::Loaded loaded = Store::read();
             return found(!loaded.damage && loaded.settings.setupDone);
         }},
        {"key index", [](const QString& d) { return dataFolder(d) + QStringLiteral("/env.json"); },
         [] { return index(QStringLiteral("KEY")); },
         [](const QString&, const QString&) { return found(!EnvStore::load().isEmpty()); }},
        // What the bridge answers from: the keyring of this run holds no key, so a damaged index
        // gives none either.
        {"bridge's keys", [](const QString& d) { return dataFolder(d) + QStringLiteral("/env.json"); },
         [] { return index(QStringLiteral("KEY")); },
         [](const QString&, const QString&) { return found(!EnvStore::known().isEmpty()); }},
        {"import's index", [](const QString& d) { return dataFolder(d) + QStringLiteral("/env.json"); },
         [] { return index(QStringLiteral("KEY")); },
         [](const QString&, const QString&) {
             std::optional<EnvStore::Writer> writer = EnvStore::Writer::begin();
             return found(writer && !writer->entries().isEmpty());
         }},
        {"access document",
         [](const QString& d) {
             qputenv("ARKEL_DOC_FILE", QFile::encodeName(d + QStringLiteral("/doc.md")));
             return d + QStringLiteral("/doc.md");
         },
         [] { return QByteArray("# Keys\n| KEY | the key |\n"); },
         [](const QString&, const QString&) { return found(!EnvStore::document().isEmpty()); }, true},
        {"key file", [](const QString& d) { return d + QStringLiteral("/recovery.arkelkey"); },
         [] { return KeyFile::seal(QStringLiteral("phrase"), kPassword, KeyFile::minRounds).value(); },
         [](const QString&, const QString& f) {
             OpenKeyModel model;
             model.choose(FileChoice{true, f});
             model.setPassword(kPassword);
             return found(model.open().has_value());
         }},
        // A file that holds text of any kind is read for its lines; only what is no file, or far larger
        // than one, must stop the pinning.
        {"server keys", [](const QString& d) { return dataFolder(d) + QStringLiteral("/known_hosts"); },
         [] { return QByteArray("[127.0.0.1]:1 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHostile\n"); },
         [](const QString&, const QString&) {
             const Place place = sftpPlace();
             return found(!QCoro::waitFor(Rclone::pinHostKey(place)).has_value());
         },
         true},
    };
    return list;
}

// The files of the program that start-up or a request reads, as the tests name them.
QString programFile(const QString& which, const QString& root) {
    if (which == QLatin1String("settings")) return root + QStringLiteral("/data/settings.json");
    if (which == QLatin1String("key index")) return root + QStringLiteral("/data/env.json");
    if (which == QLatin1String("defaults"))
        return root + QStringLiteral("/share/delmar/defaults/app.delmar.arkel.json");
    return root + QStringLiteral("/config/autostart/app.delmar.arkel.desktop");
}

// What the file is, so that a file kept can be told from one replaced: for a regular file its bytes,
// for anything else its kind and, for a link, its target.
QByteArray identity(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return "missing";
    if (S_ISLNK(st.st_mode)) return "link to " + QFile::encodeName(QFile::symLinkTarget(path));
    if (!S_ISREG(st.st_mode)) return "kind " + QByteArray::number(st.st_mode & S_IFMT);
    if (st.st_size > (1 << 20)) return "size " + QByteArray::number(qint64(st.st_size));
    const FileContents file = readRegularFile(path, 1 << 20);
    return "bytes " + file.data.toHex();
}

// The lines of the program's standard error that name `file`.
QList<QByteArray> linesNaming(const QByteArray& err, const QString& file) {
    QList<QByteArray> lines;
    for (const QByteArray& line : err.split('\n'))
        if (line.startsWith(QFile::encodeName(file) + ": ")) lines.append(line);
    return lines;
}

} // namespace

class TestHostileAppFiles : public QObject {
    Q_OBJECT

    const SavedVariables m_saved{"HOME", "ARKEL_DATA_DIR", "ARKEL_DOC_FILE"};
    QTemporaryDir m_root;

private slots:
    void initTestCase() {
        QVERIFY(m_root.isValid());
        QVERIFY(useOwnKeychainService("TestHostileAppFiles"));
        qunsetenv("ARKEL_TEST_RCLONE_TYPE");
    }
    void cleanup() { m_saved.restore(); }

    void readerAnswers_data() { rows(readers()); }
    void readerAnswers() {
        QFETCH(QString, reader);
        QFETCH(QString, input);
        check(readers(), reader, input);
    }

    // The program over each of its own files made hostile, in an address space a modest machine gives:
    // it starts, leaves the file as it is (or keeps a copy before replacing it), says so in one line
    // when it had to set the file aside, and answers a key's request from the keyring.
    void programOverHostileFiles_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("input");
        for (const char* file : {"settings", "key index", "defaults", "login entry"})
            for (const QString& input : inputs())
                if (input != QLatin1String("valid") && input != QLatin1String("no read permission"))
                    QTest::addRow("%s, %s", file, qPrintable(input)) << QString::fromLatin1(file) << input;
    }
    void programOverHostileFiles() {
        QFETCH(QString, file);
        QFETCH(QString, input);
        QTemporaryDir root(m_root.filePath(QStringLiteral("p-XXXXXX")));
        QVERIFY(root.isValid());
        for (const char* folder : {"home", "data", "config", "share", "cache", "runtime"})
            QVERIFY(QDir().mkpath(root.filePath(QLatin1String(folder))));
        QVERIFY(::chmod(QFile::encodeName(root.filePath(QStringLiteral("runtime"))).constData(), 0700) == 0);
        // The key the request asks for: in the keyring, and in the index unless that is the hostile file.
        qputenv("ARKEL_DATA_DIR", QFile::encodeName(root.filePath(QStringLiteral("data"))));
        QStringList names;
        QVERIFY(storeKeys({{QStringLiteral("KEY"), "value"}}, names));
        const auto forget = qScopeGuard([&] { removeKeys(names); });
        const QString path = programFile(file, root.path());
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile::remove(path);
        QVERIFY2(makeInput(input, path,
                           file == QLatin1String("key index") ? index(QStringLiteral("KEY"))
                                                              : QByteArray("{\"setupDone\":false}")),
                 qPrintable(path));
        const QByteArray before = identity(path);

        QProcessEnvironment env = arkelEnvironment(root.filePath(QStringLiteral("data")), Keychain::service(),
                                                   root.filePath(QStringLiteral("doc.md")));
        const std::pair<const char*, const char*> folders[] = {{"HOME", "home"},
                                                               {"XDG_CONFIG_HOME", "config"},
                                                               {"XDG_DATA_HOME", "share"},
                                                               {"XDG_CACHE_HOME", "cache"},
                                                               {"XDG_RUNTIME_DIR", "runtime"}};
        for (const auto& [variable, name] : folders)
            env.insert(QString::fromLatin1(variable), root.filePath(QString::fromLatin1(name)));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("ARKEL_TEST_OWNER"), QStringLiteral("yes"));
        env.remove(QStringLiteral("ARKEL_DEFAULTS_DIR"));

        QProcess app;
        app.setProcessEnvironment(env);
        app.setStandardInputFile(QProcess::nullDevice());
        app.setWorkingDirectory(root.path());
#if defined(__SANITIZE_ADDRESS__)
        // The address sanitizer reserves far more address space than any cap allows; its own limit on
        // what the program holds stands in.
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":hard_rss_limit_mb=2048"));
        app.setProcessEnvironment(env);
        app.start(QStringLiteral(ARKEL_EXE), {});
#else
        // 2 GiB of address space: what a modest machine leaves a program, and far less than the file.
        app.start(QStringLiteral("prlimit"), {QStringLiteral("--as=%1").arg(qint64(2) << 30),
                                              QStringLiteral("--"), QStringLiteral(ARKEL_EXE)});
#endif
        QVERIFY(app.waitForStarted());
        const auto stop = qScopeGuard([&] {
            if (app.state() != QProcess::NotRunning) {
                app.kill();
                app.waitForFinished();
            }
        });
        const QString socket = root.filePath(QStringLiteral("data/vault.sock"));
        QVERIFY2(
            QTest::qWaitFor([&] { return QFileInfo::exists(socket) || app.state() == QProcess::NotRunning; },
                            120'000),
            "the program neither started nor ended");
        // Gathered as it comes: a message of a check reads it too.
        QByteArray err;
        const auto gather = [&] { return err += app.readAllStandardError(); };
        QVERIFY2(app.state() == QProcess::Running, gather().constData());

        // Asked twice: the first request meets the hostile index, the second finds the program still
        // serving.
        QProcessEnvironment client = env;
        client.remove(QStringLiteral("QT_QPA_PLATFORM"));
        for (int i = 0; i < 2; ++i) {
            QProcess get;
            startArkel(get, {QStringLiteral("env-get"), QStringLiteral("KEY")}, client, root.path());
            const Ran ran = finishSpinning(get);
            QCOMPARE(ran.err, QByteArray());
            QCOMPARE(ran.out, QByteArray("value"));
            QCOMPARE(ran.code, 0);
        }
        if (file == QLatin1String("key index")) {
            const Ran listed = runArkel({QStringLiteral("env-list")}, client, root.path());
            QCOMPARE(listed.code, 1);
            QVERIFY2(listed.err.startsWith(("Описания ключей не читаются: " + path).toUtf8()),
                     listed.err.constData());
        }
        QCOMPARE(app.state(), QProcess::Running);
        ::kill(pid_t(app.processId()), SIGTERM);
        QVERIFY(QTest::qWaitFor([&] { return app.state() == QProcess::NotRunning; }, 60'000));
        gather();

        const QList<QByteArray> said = linesNaming(err, path);
        const QByteArray kept = "; kept as ";
        // Settings and the index are set aside at once; the defaults when the program first writes them,
        // and one that cannot be read at all at once; a login entry is only read.
        const bool defaults = file == QLatin1String("defaults");
        const bool unreadable = input == QLatin1String("8 GiB sparse") || input == QLatin1String("link loop");
        const bool mustSay = file == QLatin1String("settings") || file == QLatin1String("key index") ||
                             (defaults && unreadable);
        QVERIFY2(said.size() == (mustSay ? 1 : said.size()) && said.size() <= 1, err.constData());
        // What is no file at all holds no choices to keep: the defaults' first write may take its place.
        const bool nothingToKeep =
            defaults && (input == QLatin1String("FIFO") || input == QLatin1String("folder") ||
                         input == QLatin1String("link to /dev/zero") || input == QLatin1String("empty"));
        // An entry that cannot be read counts as on, and an Arkel outside a build folder (the sanitizer
        // build's) writes its own path into an entry that is on at each start.
        const bool entryRewritten = file == QLatin1String("login entry") &&
                                    !LoginItem::isBuild(QStringLiteral(ARKEL_EXE)) &&
                                    identity(path) != before;
        if (entryRewritten) {
            const FileContents entry = readRegularFile(path, 64 * 1024);
            QVERIFY2(entry.status == FileContents::Status::Read &&
                         entry.data.contains(QByteArrayLiteral(ARKEL_EXE)),
                     entry.data.constData());
        } else if (nothingToKeep) {
            QVERIFY2(said.isEmpty(), err.constData());
        } else if (said.isEmpty() || !said.first().contains(kept)) {
            QCOMPARE(identity(path), before);
        } else {
            // Replaced only after its copy was kept.
            const QByteArray copy = said.first().mid(said.first().indexOf(kept) + kept.size());
            QCOMPARE(identity(QFile::decodeName(copy)), before);
        }
        // Only the defaults are written at start; every other file is still there as it was.
        if (!defaults && !entryRewritten) QCOMPARE(identity(path), before);
    }

    // Settings that could not be read send the person to the welcome, which says so in one line with
    // where the copy is; a fresh process, since the engine loads the settings once.
    void welcomeSaysTheSettingsWereDamaged_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("ru") << "ru";
        QTest::newRow("en") << "en";
    }
    void welcomeSaysTheSettingsWereDamaged() {
        QFETCH(QString, language);
        if (!isChildRun()) {
            QTemporaryDir data(m_root.filePath(QStringLiteral("w-XXXXXX")));
            QVERIFY(data.isValid());
            QVERIFY(writeBytes(data.filePath(QStringLiteral("settings.json")), "{\"setupDone\":"));
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("ARKEL_DATA_DIR"), data.path());
            env.insert(QStringLiteral("LANGUAGE"), language);
            runInChild(env);
            return;
        }
        const GlassFixture glass{QStringLiteral("app.delmar.arkel")};
        const std::optional<Store::Damage>& damage = Engine::shared().settingsDamage();
        QVERIFY(damage);
        QVERIFY(damage->copy);
        QCOMPARE(identity(*damage->copy), identity(Store::settingsPath()));
        RootView root;
        QCOMPARE(root.state(), RootView::State::onboarding);
        const auto* line = root.page()->findChild<QLabel*>(QStringLiteral("settingsDamage"));
        QVERIFY(line);
        const QString expected =
            language == QLatin1String("ru")
                ? QStringLiteral("Настройки не удалось прочитать, их копия сохранена: ") + *damage->copy
                : QStringLiteral("The settings could not be read; a copy of them is kept at ") +
                      *damage->copy;
        QCOMPARE(line->text(), expected);
        QCOMPARE(line->textFormat(), Qt::PlainText);
        root.resize(900, 640);
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        QVERIFY(line->isVisible());
        QDir().mkpath(QStringLiteral(RENDERS_DIR));
        QVERIFY(root.grab().save(QStringLiteral(RENDERS_DIR "/welcome-settings-damaged-") + language +
                                 QStringLiteral(".png")));
        // Nothing was written over the file before the person finished the welcome.
        QCOMPARE(readRegularFile(Store::settingsPath(), 1024).data, QByteArray("{\"setupDone\":"));
    }
};

QTEST_MAIN(TestHostileAppFiles)
#include "TestHostileAppFiles.moc"
