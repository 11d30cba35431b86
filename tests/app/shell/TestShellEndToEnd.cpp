#include "tests/SelfRun.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScopeGuard>
#include <QScreen>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <csignal>
#include <memory>

namespace {

constexpr int kLimit = 30'000;

struct Result {
    int code = -1;
    QString out;
    QString err;
};

// The process's end within the bound (killed beyond it), its code and what it wrote.
Result finish(QProcess& process) {
    Result result;
    if (!process.waitForFinished(kLimit)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

Result run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    return finish(process);
}

// The top-level windows from the top of the stack down, as xwininfo lists them.
QList<qulonglong> stacking() {
    QList<qulonglong> ids;
    const QString tree =
        run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-children")}).out;
    for (const QString& line : tree.split(QLatin1Char('\n'))) {
        const QString word = line.trimmed().section(QLatin1Char(' '), 0, 0);
        bool ok = false;
        const qulonglong id = word.toULongLong(&ok, 16);
        if (ok && word.startsWith(QLatin1String("0x"))) ids.append(id);
    }
    return ids;
}

// `top` lies above `bottom` in the stack.
bool above(qulonglong top, qulonglong bottom) {
    const QList<qulonglong> ids = stacking();
    return ids.contains(top) && ids.contains(bottom) && ids.indexOf(top) < ids.indexOf(bottom);
}

QString xdotool(const QStringList& arguments) {
    return run(QStringLiteral("xdotool"), arguments).out;
}

// Waits, within a generous bound, until `done` holds, letting this process's events run meanwhile.
bool eventually(const std::function<bool()>& done) {
    return QTest::qWaitFor(done, kLimit);
}

// The watcher of a tray host, as a desktop's panel runs it on the session bus: Qt's tray icon becomes
// a status item only when it finds one, and registers the item with it.
class TrayWatcher final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

public:
    // The bus names of the items registered so far.
    QStringList registered;

    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const { return registered; }

public slots:
    // An item names its bus name, or only its path on the caller's connection.
    void RegisterStatusNotifierItem(const QString& item, const QDBusMessage& message) {
        registered.append(item.startsWith(QLatin1Char('/')) ? message.service() : item);
    }
    void RegisterStatusNotifierHost(const QString&) {}
};

} // namespace

// The real program on a virtual X display (xvfb-run), with a fresh data folder, a test Keychain
// service and no tray host: its window appears, a second copy brings it forward and ends, the quit key
// and SIGTERM end it, and a new copy starts afterwards.
class TestShellEndToEnd : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_root;

    // The program's environment: everything it keeps is in the test's own folder.
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"ARKEL_TEST_OWNER", "ARKEL_OPEN_TAB", "QT_QPA_PLATFORM", "ARKEL_TEST_CHILD"})
            env.remove(QString::fromLatin1(name));
        const std::pair<const char*, const char*> folders[] = {{"HOME", "home"},
                                                               {"XDG_CONFIG_HOME", "config"},
                                                               {"XDG_DATA_HOME", "share"},
                                                               {"XDG_CACHE_HOME", "cache"},
                                                               {"XDG_RUNTIME_DIR", "runtime"},
                                                               {"ARKEL_DATA_DIR", "data"},
                                                               {"ARKEL_DEFAULTS_DIR", "defaults"}};
        for (const auto& [variable, name] : folders)
            env.insert(QString::fromLatin1(variable), m_root->filePath(QString::fromLatin1(name)));
        env.insert(QStringLiteral("ARKEL_KEYCHAIN_SERVICE"),
                   QStringLiteral("app.delmar.arkel.ctest.TestShellEndToEnd.test"));
        env.insert(QStringLiteral("LANGUAGE"), QStringLiteral("en"));
        return env;
    }

    std::unique_ptr<QProcess> start(const QString& language = QStringLiteral("en")) const {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("LANGUAGE"), language);
        process->setProcessEnvironment(env);
        process->setStandardInputFile(QProcess::nullDevice());
        process->start(QStringLiteral(ARKEL_EXE), QStringList{});
        return process->waitForStarted() ? std::move(process) : nullptr;
    }

    // The program's window once it is on screen; empty when none appears.
    static QString windowOf(const QProcess& process) {
        const QString found =
            run(QStringLiteral("xdotool"),
                {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                 QStringLiteral("--pid"), QString::number(process.processId())})
                .out;
        return found.section(QLatin1Char('\n'), 0, 0);
    }

    // Starts a copy, checks that its window appears, and ends it with SIGTERM.
    void startsAndEndsCleanly() {
        const std::unique_ptr<QProcess> copy = start();
        QVERIFY(copy);
        QVERIFY2(!windowOf(*copy).isEmpty(), "the new copy shows no window");
        ::kill(pid_t(copy->processId()), SIGTERM);
        const Result ended = finish(*copy);
        QVERIFY2(ended.code == 0, qPrintable(ended.err));
    }

    bool underDisplay() {
        if (isChildRun()) return true;
        runInChildOnDisplay(QProcessEnvironment::systemEnvironment());
        return false;
    }

private slots:
    void init() {
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(m_root->isValid());
        for (const char* name : {"home", "config", "share", "cache", "runtime", "data", "defaults"}) {
            const QString path = m_root->filePath(QString::fromLatin1(name));
            QVERIFY(QDir().mkpath(path));
            QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                    QFileDevice::ExeOwner));
        }
    }

    void windowAppearsAndASecondCopyBringsItForward() {
        if (!underDisplay()) return;
        const std::unique_ptr<QProcess> first = start();
        QVERIFY(first);
        const QString window = windowOf(*first);
        QVERIFY2(!window.isEmpty(), "no window appeared");
        const QString info = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window}).out;
        QVERIFY2(info.contains(QStringLiteral("Map State: IsViewable")), qPrintable(info));
        QVERIFY2(info.contains(QStringLiteral("Width: 860")) && info.contains(QStringLiteral("Height: 600")),
                 qPrintable(info));
        QVERIFY2(info.contains(QStringLiteral("\"Holdwell\"")), qPrintable(info));

        // Another window comes on top; the second copy brings the first one's window above it.
        QWindow other;
        other.resize(200, 100);
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        const qulonglong otherId = other.winId();
        QVERIFY2(eventually([&] { return above(otherId, window.toULongLong()); }),
                 "the other window is not on top");

        QProcess second;
        second.setProcessEnvironment(environment());
        second.start(QStringLiteral(ARKEL_EXE), QStringList{});
        const Result secondEnded = finish(second);
        QVERIFY2(secondEnded.code == 0, qPrintable(secondEnded.err));
        QVERIFY2(secondEnded.err.contains(QStringLiteral("the second copy exits")),
                 qPrintable(secondEnded.err));
        QVERIFY2(eventually([&] { return above(window.toULongLong(), otherId); }),
                 "the running copy did not come forward");
        QCOMPARE(first->state(), QProcess::Running);

        ::kill(pid_t(first->processId()), SIGTERM);
        const Result ended = finish(*first);
        QVERIFY2(ended.code == 0, qPrintable(ended.err));
    }

    void endings_data() {
        QTest::addColumn<bool>("quitKey");
        QTest::newRow("Ctrl+Q") << true;
        QTest::newRow("SIGTERM") << false;
    }
    void endings() {
        if (!underDisplay()) return;
        QFETCH(bool, quitKey);
        const std::unique_ptr<QProcess> copy = start();
        QVERIFY(copy);
        const QString window = windowOf(*copy);
        QVERIFY2(!window.isEmpty(), "no window appeared");
        if (quitKey) {
            xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
            xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+q")});
        } else {
            ::kill(pid_t(copy->processId()), SIGTERM);
        }
        const Result ended = finish(*copy);
        QVERIFY2(ended.code == 0, qPrintable(QStringLiteral("code %1: %2").arg(ended.code).arg(ended.err)));
        // Nothing of the ended copy stands in the way of the next one.
        startsAndEndsCleanly();
    }

    void startsInTheDesktopsScheme_data() {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark desktop") << QStringLiteral("1") << true;
        QTest::newRow("light desktop") << QStringLiteral("2") << false;
    }
    // The look "system" follows the desktop's colour scheme from the start: the first window is drawn
    // in it, with no change of the look before.
    void startsInTheDesktopsScheme() {
        if (!underDisplay()) return;
        QFETCH(QString, scheme);
        QFETCH(bool, dark);
        QProcess portal;
        portal.start(QStringLiteral(PORTAL_STAND_IN), {scheme});
        QVERIFY(portal.waitForReadyRead(kLimit));
        QCOMPARE(portal.readLine(), QByteArray("ready\n"));
        const auto stopPortal = qScopeGuard([&] {
            portal.closeWriteChannel();
            portal.waitForFinished();
        });
        const std::unique_ptr<QProcess> copy = start();
        QVERIFY(copy);
        const QString window = windowOf(*copy);
        QVERIFY2(!window.isEmpty(), "no window appeared");
        // The window's pixels once it is drawn (more than one colour), and their mean lightness.
        double lightness = -1;
        QVERIFY2(eventually([&] {
                     const QImage shot =
                         QGuiApplication::primaryScreen()->grabWindow(WId(window.toULongLong())).toImage();
                     if (shot.isNull() || shot.width() < 100) return false;
                     double sum = 0;
                     int samples = 0;
                     QSet<QRgb> colours;
                     for (int y = 0; y < shot.height(); y += 7)
                         for (int x = 0; x < shot.width(); x += 7) {
                             const QColor c = shot.pixelColor(x, y);
                             colours.insert(c.rgb());
                             sum += c.lightnessF();
                             ++samples;
                         }
                     if (colours.size() < 3) return false;
                     lightness = sum / samples;
                     return true;
                 }),
                 "the window was never drawn");
        QVERIFY2(dark ? lightness < 0.4 : lightness > 0.6, qPrintable(QString::number(lightness)));
        ::kill(pid_t(copy->processId()), SIGTERM);
        const Result ended = finish(*copy);
        QVERIFY2(ended.code == 0, qPrintable(ended.err));
    }

    // The status item's id and the window's X11 class, by which trays and window managers remember the
    // program, are the application's name in every language, never the file's; Qt titles the item with
    // the same name. The window's title follows the language; it carries the program's icon.
    void trayItemTitle_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("title");
        QTest::newRow("English") << QStringLiteral("en") << QStringLiteral("Holdwell");
        QTest::newRow("Russian") << QStringLiteral("ru") << QStringLiteral("Аркел");
    }
    void trayItemTitle() {
        if (!underDisplay()) return;
        QFETCH(QString, language);
        QFETCH(QString, title);
        QDBusConnection bus = QDBusConnection::sessionBus();
        QVERIFY2(bus.isConnected(), "no session bus");
        TrayWatcher watcher;
        const QString service = QStringLiteral("org.kde.StatusNotifierWatcher");
        const QString path = QStringLiteral("/StatusNotifierWatcher");
        QVERIFY(bus.registerObject(path, &watcher, QDBusConnection::ExportAllContents));
        QVERIFY(bus.registerService(service));
        const auto unregister = qScopeGuard([&] {
            bus.unregisterService(service);
            bus.unregisterObject(path);
        });

        const std::unique_ptr<QProcess> copy = start(language);
        QVERIFY(copy);
        QVERIFY2(eventually([&] { return !watcher.registered.isEmpty(); }), "no status item was registered");
        const auto property = [&](const QString& name) {
            QDBusMessage get = QDBusMessage::createMethodCall(
                watcher.registered.first(), QStringLiteral("/StatusNotifierItem"),
                QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
            get << QStringLiteral("org.kde.StatusNotifierItem") << name;
            const QDBusMessage reply = bus.call(get);
            return reply.type() == QDBusMessage::ReplyMessage
                       ? reply.arguments().value(0).value<QDBusVariant>().variant().toString()
                       : QStringLiteral("error: ") + reply.errorMessage();
        };
        QCOMPARE(property(QStringLiteral("Id")), QStringLiteral("Holdwell"));
        QCOMPARE(property(QStringLiteral("Title")), QStringLiteral("Holdwell"));
        // Setup is not done in the fresh folder: the window is up.
        const QString window = windowOf(*copy);
        QVERIFY2(!window.isEmpty(), "no window appeared");
        QCOMPARE(
            run(QStringLiteral("xprop"), {QStringLiteral("-id"), window, QStringLiteral("WM_CLASS")}).out,
            QStringLiteral("WM_CLASS(STRING) = \"arkel\", \"Holdwell\""));
        QCOMPARE(run(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), window}).out, title);
        // The window carries the program's picture, which panels and docks show for it.
        const QString icon =
            run(QStringLiteral("xprop"), {QStringLiteral("-id"), window, QStringLiteral("_NET_WM_ICON")}).out;
        QVERIFY2(icon.startsWith(QStringLiteral("_NET_WM_ICON(CARDINAL) = ")) &&
                     icon.contains(QStringLiteral("Icon (48 x 48)")),
                 qPrintable(icon.left(200)));

        ::kill(pid_t(copy->processId()), SIGTERM);
        const Result ended = finish(*copy);
        QVERIFY2(ended.code == 0, qPrintable(ended.err));
    }
};

QTEST_MAIN(TestShellEndToEnd)
#include "TestShellEndToEnd.moc"
