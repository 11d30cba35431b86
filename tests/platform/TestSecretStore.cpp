/*
 * Drives SecretStore against real Secret Service keyrings, and looks at the resulting items a
 * second way through the search and storeElsewhere helpers. The plain tests use the keyring of the
 * current session and record their items, which cleanup removes after each test. The tests of
 * missing, locked or refusing keyrings run in two halves: the parent half prepares an environment
 * and calls runInChild, and the half behind isChildRun makes the SecretStore calls there.
 * Afterwards the parent may inspect what the child left behind. Failures must be told apart from a
 * missing item, both in the returned error and, where it is captured, in the log.
 */
#include "platform/SecretStore.h"
#include "tests/LockedKeyring.h"
#include "tests/SecretTool.h"
#include "tests/SelfRun.h"

#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Asks the process to end, waits up to 30 seconds, then kills it; the last wait collects a killed
// process before its QProcess is destroyed. A process that is not running is left alone, so a test
// may call this by hand and again through its scope guard.
void endChild(QProcess& process) {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    if (!process.waitForFinished(30'000)) process.kill();
    process.waitForFinished();
}

// A D-Bus session bus of the test's own that starts no services: nothing answers for the Secret
// Service unless the test starts it. Its policy can refuse chosen methods of the Secret Service, as a
// bus refuses what its policy forbids.
class PrivateBus {
public:
    // Starts the daemon and waits for its address. Nothing is thrown on failure: the address just
    // stays empty, which callers must check before using the bus.
    explicit PrivateBus(const QString& dir)
        : m_dir(dir) {
        if (!writeConfig({})) return;
        m_daemon.setStandardErrorFile(QProcess::nullDevice());
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                        QStringLiteral("--config-file=") + configPath()});
        // The address may arrive in pieces, so this waits until a whole line is there. It also
        // ends when the wait times out or the daemon exits, and the line read next is then empty
        // or incomplete.
        while (m_daemon.waitForReadyRead(30'000) && !m_daemon.canReadLine()) {
        }
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }

    ~PrivateBus() { endChild(m_daemon); }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const QString& address() const { return m_address; }

    // Refuses calls to these methods ("Interface.Member" under org.freedesktop.Secret) from now on;
    // an empty list allows everything again.
    bool refuse(const QStringList& methods) {
        // The file has to be rewritten before the daemon is told to read it again. The daemon
        // keeps running on the same address, so connected clients and the keyring stay where they
        // are.
        if (!writeConfig(methods)) return false;
        QProcess reload;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        reload.setProcessEnvironment(env);
        reload.start(QStringLiteral("dbus-send"),
                     {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                      QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                      QStringLiteral("org.freedesktop.DBus.ReloadConfig")});
        // With --print-reply, dbus-send waits for the daemon's answer and exits with an error if
        // the call failed. A true result therefore means that the new policy has been loaded, not
        // merely asked for.
        return reload.waitForFinished(60'000) && reload.exitCode() == 0;
    }

private:
    QString configPath() const { return m_dir + QStringLiteral("/bus.conf"); }

    // Writes the complete configuration each time, so the refusals of an earlier call do not
    // linger. The folder serves both for this file and for the daemon's socket.
    bool writeConfig(const QStringList& refused) {
        QByteArray denials;
        for (const QString& method : refused) {
            // The last dot parts interface from member: "Service.SearchItems" denies SearchItems
            // on the interface org.freedesktop.Secret.Service.
            const qsizetype dot = method.lastIndexOf(QLatin1Char('.'));
            denials += "<deny send_destination=\"org.freedesktop.secrets\" "
                       "send_interface=\"org.freedesktop.Secret." +
                       method.left(dot).toUtf8() + "\" send_member=\"" + method.mid(dot + 1).toUtf8() +
                       "\"/>";
        }
        QFile config(configPath());
        if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
        // Within a policy the last matching rule wins, so the denials must follow the general
        // allow rules. Put before them, they would have no effect.
        config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                     " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                     "<busconfig><type>session</type><listen>unix:dir=" +
                     m_dir.toHtmlEscaped().toUtf8() +
                     "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                     "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                     "<allow own=\"*\"/>" +
                     denials + "</policy></busconfig>\n");
        return config.error() == QFileDevice::NoError;
    }

    const QString m_dir;
    QProcess m_daemon;
    QString m_address;
};

// An environment whose keyring, bus and home are the test's own, under `root`.
QProcessEnvironment isolatedEnvironment(const QString& root) {
    // Starts from the real environment so that programs are still found through PATH. The bus
    // address is still the inherited one at this point; every caller has to replace it before
    // starting anything, or the user's own bus would be used.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), root);
    env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root);
    // With both display variables gone and the runtime folder moved, a program started here does
    // not find the user's desktop to put a prompt on.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return env;
}

// A folder, a bus and an environment that leads to them, all the test's own.
struct OwnBus {
    // The initialisers rely on the order of the members: the folder must exist before the bus
    // writes its configuration there, and the bus must run before its address can go into the
    // environment.
    OwnBus()
        : bus(root.path())
        , env(isolatedEnvironment(root.path())) {
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    }
    bool ok() const { return root.isValid() && !bus.address().isEmpty(); }

    // Members are destroyed in reverse order, so the daemon is ended before its folder is deleted.
    QTemporaryDir root;
    PrivateBus bus;
    QProcessEnvironment env;
};

// A keyring daemon on the bus of `env`, started with a login keyring that holds one item made
// elsewhere; false when it did not come up.
bool startKeyring(QProcess& keyring, const QProcessEnvironment& env, const QString& service,
                  const QString& account, const QByteArray& value) {
    // The caller owns the process and must end it, also when this returns false, since the daemon
    // may already be running by then.
    keyring.setProcessEnvironment(env);
    keyring.setStandardOutputFile(QProcess::nullDevice());
    keyring.start(
        QStringLiteral("gnome-keyring-daemon"),
        {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
    if (!keyring.waitForStarted(60'000)) return false;
    // With --unlock the daemon reads the password from its standard input up to the end of the
    // input. Closing the channel below is what ends it; while the channel stays open the daemon
    // goes on waiting.
    keyring.write("private-keyring-password");
    if (!keyring.waitForBytesWritten(60'000)) return false;
    keyring.closeWriteChannel();
    // The daemon answers once it has made the login keyring; storing waits for that.
    for (int attempt = 0; attempt < 300; ++attempt) {
        // This one call is both the readiness probe and the way the promised item gets made. Up to
        // 300 tries with a pause of 100 ms give the daemon at least 30 seconds.
        if (storeElsewhere(service, account, value, env)) return true;
        QTest::qSleep(100);
    }
    return false;
}

// The keyring's log lines while it lives.
class KeyringLog {
public:
    // Puts its own message handler in place of the current one and empties the shared list, so
    // each log starts at zero. Logs must not overlap, because they would share the lines and
    // restore the handlers in the wrong order.
    KeyringLog()
        : m_previous(qInstallMessageHandler(&KeyringLog::take)) {
        s_lines.clear();
    }
    ~KeyringLog() { qInstallMessageHandler(m_previous); }
    KeyringLog(const KeyringLog&) = delete;
    KeyringLog& operator=(const KeyringLog&) = delete;

    const QStringList& lines() const { return s_lines; }

private:
    // Keeps the lines of the keyring category and drops all other messages: nothing is passed on
    // to the previous handler while a log lives.
    static void take(QtMsgType, const QMessageLogContext& context, const QString& message) {
        if (context.category && qstrcmp(context.category, "arkel.keyring") == 0) s_lines.append(message);
    }
    // Static because a Qt message handler is a plain function without an object to reach.
    static inline QStringList s_lines;
    QtMessageHandler m_previous;
};

// The ways a keyring can be out of reach: no socket file at the bus address, a socket file nobody
// listens on, a working bus without the service, and a service whose login collection is locked.
enum class Absence { NoSocket, DeadSocket, NoService, LockedKeyring };

} // namespace

// Both enums are columns of a data table, and Qt Test carries those as metatypes.
Q_DECLARE_METATYPE(Absence)
Q_DECLARE_METATYPE(SecretStore::Failure)

class TestSecretStore : public QObject {
    Q_OBJECT

private slots:
    void cleanup();

    void storeAndRead_data();
    void storeAndRead();
    void replaceKeepsTheItem();
    void removeDeletes();
    void servicesAndAccountsApart();
    void fromSeveralThreads();
    void withoutUsableKeyring_data();
    void withoutUsableKeyring();
    void keyringGoneAfterFirstUse();
    void refusedRequests_data();
    void refusedRequests();
    void lockedKeyringHidesNothing();
    void batchMakesTheSameItems();

private:
    // Every item a test makes, removed after it.
    QString track(const QString& service, const QString& account) {
        // Called before the item is stored, so that a test that fails halfway is still cleaned up.
        // Recording an account that never gets an item does no harm, as removing a missing item
        // counts as success.
        m_made.append({service, account});
        return account;
    }
    QList<std::pair<QString, QString>> m_made;
    const QString m_service = unique("app.delmar.arkel.secretstore");
};

void TestSecretStore::cleanup() {
    // Qt Test calls this after every test function and every data row. A failed QVERIFY returns
    // before the list is cleared, so the next cleanup tries the same items again.
    for (const auto& [service, account] : std::as_const(m_made))
        QVERIFY(SecretStore::remove(service, account));
    m_made.clear();
}

void TestSecretStore::storeAndRead_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::newRow("text") << QByteArray("correct horse battery staple");
    // The length is given because a plain C string would end at the first NUL: a, NUL, b, NUL,
    // NUL, c make 6 bytes.
    QTest::newRow("NUL bytes inside") << QByteArray("a\0b\0\0c", 6);
    QTest::newRow("only NUL") << QByteArray(1, '\0');
    QTest::newRow("not UTF-8") << QByteArray("\xff\xfe\x80\xc0\xaf", 5);
    QByteArray key(32, '\0');
    // Eight 32-bit numbers fill exactly the 32 bytes of the key; the count and the size of the
    // array must change together.
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(key.data()), 8);
    QTest::newRow("random key") << key;
    QTest::newRow("large") << QByteArray(256 * 1024, '\x5a');
}

void TestSecretStore::storeAndRead() {
    QFETCH(QByteArray, value);
    const QString account = track(m_service, unique("value"));
    // The account is new, so nothing may be found yet; a value left over from another run would
    // make the next checks meaningless.
    QCOMPARE(SecretStore::read(m_service, account), std::nullopt);
    QVERIFY(SecretStore::store(m_service, account, value));
    QCOMPARE(SecretStore::read(m_service, account), value);
    // Reading the value back would not show a duplicate, so the items are counted as well.
    QCOMPARE(search(m_service, account).count, 1);
}

void TestSecretStore::replaceKeepsTheItem() {
    const QString account = track(m_service, unique("replace"));
    // The item is not made by SecretStore, so its label and origin attribute are ones that a
    // delete followed by a new store would lose.
    QVERIFY(storeElsewhere(m_service, account, "first"));
    QCOMPARE(SecretStore::read(m_service, account), QByteArray("first"));
    const Listing before = search(m_service, account);

    QVERIFY(SecretStore::store(m_service, account, QByteArray("second\0", 7)));
    // The seventh byte is the NUL at the end. It must survive replacing as it survives storing.
    QCOMPARE(SecretStore::read(m_service, account), QByteArray("second\0", 7));
    const Listing after = search(m_service, account);
    QCOMPARE(after.count, 1);
    for (const char* kept : {"path", "label", "created", "schema", "attribute.origin"})
        QCOMPARE(after.fields.value(QString::fromLatin1(kept)),
                 before.fields.value(QString::fromLatin1(kept)));
    // A field missing on both sides would compare equal in the loop above. The literal label shows
    // that a real label was there and was kept.
    QCOMPARE(after.fields.value(QStringLiteral("label")), QStringLiteral("Made elsewhere"));

    // Our own items are replaced in place the same way.
    const QString own = track(m_service, unique("replace-own"));
    QVERIFY(SecretStore::store(m_service, own, "first"));
    // The object path identifies the item in the service. The same path after the second store
    // means that the value was changed inside the item, not that a new item took its place.
    const QString path = search(m_service, own).fields.value(QStringLiteral("path"));
    QVERIFY(SecretStore::store(m_service, own, "second"));
    QCOMPARE(search(m_service, own).count, 1);
    QCOMPARE(search(m_service, own).fields.value(QStringLiteral("path")), path);
    QCOMPARE(SecretStore::read(m_service, own), QByteArray("second"));
}

void TestSecretStore::removeDeletes() {
    const QString account = track(m_service, unique("remove"));
    QVERIFY(SecretStore::store(m_service, account, "value"));
    QVERIFY(SecretStore::remove(m_service, account));
    QCOMPARE(SecretStore::read(m_service, account), std::nullopt);
    QCOMPARE(search(m_service, account).count, 0);
    // Nothing left to remove is success too.
    QVERIFY(SecretStore::remove(m_service, account));
    QVERIFY(SecretStore::remove(m_service, unique("never-stored")));
}

void TestSecretStore::servicesAndAccountsApart() {
    // The same account name is used under two services, so only the service can tell the two items
    // apart. Both pairs are tracked, since cleanup removes by the pair.
    const QString other = unique("app.delmar.arkel.secretstore.other");
    const QString account = track(m_service, unique("apart"));
    track(other, account);
    QVERIFY(SecretStore::store(m_service, account, "mine"));
    QCOMPARE(SecretStore::read(other, account), std::nullopt);
    // One account name is longer than the stored one and the next is shorter by a character.
    // Finding either would mean that names are matched by prefix instead of exactly.
    QCOMPARE(SecretStore::read(m_service, account + QStringLiteral("-2")), std::nullopt);
    QCOMPARE(SecretStore::read(m_service, account.left(account.size() - 1)), std::nullopt);

    QVERIFY(SecretStore::store(other, account, "theirs"));
    QCOMPARE(SecretStore::read(m_service, account), QByteArray("mine"));
    QCOMPARE(SecretStore::read(other, account), QByteArray("theirs"));
    // Removing must match on the service too; by account alone it would take the other item along.
    QVERIFY(SecretStore::remove(other, account));
    QCOMPARE(SecretStore::read(m_service, account), QByteArray("mine"));
}

void TestSecretStore::fromSeveralThreads() {
    constexpr int threads = 6;
    constexpr int rounds = 5;
    // The accounts are all made and tracked before a thread starts, because track appends to a
    // list that has no lock. The workers only read them.
    QStringList accounts;
    for (int t = 0; t < threads; ++t)
        accounts.append(track(m_service, unique("thread")));
    // Each worker counts in its own slot, and the slots are read only after all workers are
    // joined, so no lock is needed. Counting also leaves the QCOMPARE calls to the main thread;
    // inside a worker a failed one would merely leave the lambda.
    std::vector<int> good(threads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int r = 0; r < rounds; ++r) {
                // Thread 2 in round 3 stores "2:3". A value from another thread or from an earlier
                // round would therefore not pass as the right one.
                const QByteArray value = QByteArray::number(t) + ':' + QByteArray::number(r);
                if (SecretStore::store(m_service, accounts.at(t), value) &&
                    SecretStore::read(m_service, accounts.at(t)) == value)
                    ++good[t];
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    for (int t = 0; t < threads; ++t) {
        QCOMPARE(good[t], rounds);
        QCOMPARE(search(m_service, accounts.at(t)).count, 1);
    }
}

void TestSecretStore::withoutUsableKeyring_data() {
    QTest::addColumn<Absence>("absence");
    QTest::addColumn<SecretStore::Failure>("failure");
    // The first three rows must look the same to the caller, as NoService. Only a keyring that is
    // there but locked has a kind of its own.
    QTest::newRow("no bus socket") << Absence::NoSocket << SecretStore::Failure::NoService;
    QTest::newRow("dead bus socket") << Absence::DeadSocket << SecretStore::Failure::NoService;
    QTest::newRow("bus without Secret Service") << Absence::NoService << SecretStore::Failure::NoService;
    QTest::newRow("locked keyring") << Absence::LockedKeyring << SecretStore::Failure::Locked;
}

void TestSecretStore::withoutUsableKeyring() {
    QFETCH(Absence, absence);
    QFETCH(SecretStore::Failure, failure);
    // The names are fixed because parent and child are separate runs that must agree on them.
    const QString service = QStringLiteral("app.delmar.arkel.secretstore.locked");
    const QString account = QStringLiteral("stored-before-locking");
    if (isChildRun()) {
        // read gives the same empty result for a failure as for a missing item, so this line alone
        // proves little. The lookup below tells the two apart through its error.
        QCOMPARE(SecretStore::read(service, account), std::nullopt);
        QVERIFY(!SecretStore::store(service, account, "new"));
        QVERIFY(!SecretStore::store(service, QStringLiteral("fresh"), "new"));
        if (absence != Absence::LockedKeyring) QVERIFY(!SecretStore::remove(service, account));
        // Told apart from a missing item, in every operation.
        const SecretStore::Lookup found = SecretStore::lookup(service, account);
        QVERIFY(!found.value);
        QVERIFY(found.error);
        QCOMPARE(found.error->kind, failure);
        const SecretStore::Status stored = SecretStore::store(service, account, "new");
        QVERIFY(stored.error());
        QCOMPARE(stored.error()->kind, failure);
        const SecretStore::Status removed = SecretStore::remove(service, account);
        QVERIFY(removed.error());
        QCOMPARE(removed.error()->kind, failure);
        return;
    }

    QTemporaryDir root;
    QVERIFY(root.isValid());
    QProcessEnvironment env = isolatedEnvironment(root.path());
    std::optional<PrivateBus> bus;
    QProcess keyring;
    // Declared after the bus, so the guard runs first and the keyring ends while its bus is still
    // up, also when a check returns early.
    const auto stopKeyring = qScopeGuard([&keyring] { endChild(keyring); });
    switch (absence) {
    case Absence::NoSocket:
        // The folder is new and nothing creates this file, so connecting fails at the first step.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=") + root.filePath(QStringLiteral("none")));
        break;
    case Absence::DeadSocket: {
        // Bound once and closed: the file is there, nobody listens.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(root.filePath(QStringLiteral("dead")));
        qstrncpy(address.sun_path, path.constData(), sizeof address.sun_path);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        // Checked only after the descriptor is closed, since a failed QVERIFY returns at once and
        // would leave it open. Closing does not delete the socket file, which is what this case
        // needs.
        QVERIFY(bound);
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=") + QFile::decodeName(path));
        break;
    }
    case Absence::NoService:
    case Absence::LockedKeyring:
        bus.emplace(root.path());
        QVERIFY2(!bus->address().isEmpty(), "dbus-daemon did not start");
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus->address());
        // Up to here both cases are alike. A private bus starts no services, so a bare one already
        // is the case without a Secret Service.
        if (absence == Absence::NoService) break;

        // A keyring of this test's own, with one of our items, then locked.
        QVERIFY2(startKeyring(keyring, env, service, account, "before"), "the keyring did not start");
        // Confirms that the item exists before locking; otherwise the child's failure to read it
        // could have another cause.
        QCOMPARE(search(service, account, env).count, 1);
        QProcess lock;
        lock.setProcessEnvironment(env);
        lock.start(QStringLiteral("dbus-send"),
                   {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                    QStringLiteral("--dest=org.freedesktop.secrets"),
                    QStringLiteral("/org/freedesktop/secrets"),
                    QStringLiteral("org.freedesktop.Secret.Service.Lock"),
                    QStringLiteral("array:objpath:/org/freedesktop/secrets/collection/login")});
        QVERIFY(lock.waitForFinished(60'000));
        // The reply to Lock lists the objects that were really locked, so it must name the login
        // collection. A call that merely came back without an error would not prove that.
        QVERIFY2(lock.readAllStandardOutput().contains("collection/login"), "the keyring was not locked");
        break;
    }

    runInChild(env);
    // Only this case has a service left to ask. The item must still be there without a readable
    // secret, and the store of "fresh" must not have made one.
    if (absence == Absence::LockedKeyring) {
        // Still locked, still one item, nothing made elsewhere.
        const Listing after = search(service, account, env);
        QCOMPARE(after.count, 1);
        QVERIFY(!after.fields.contains(QStringLiteral("secret")));
        QCOMPARE(search(service, QStringLiteral("fresh"), env).count, 0);
    }
}

// A keyring that goes away after the first use: what the process knew of it is no answer now.
void TestSecretStore::keyringGoneAfterFirstUse() {
    const QString service = QStringLiteral("app.delmar.arkel.secretstore.gone");
    const QString account = QStringLiteral("stored-while-running");
    // The keyring is started and ended inside the child because the same process has to use
    // SecretStore before and after. The child's system environment is already the isolated one
    // that the parent handed over.
    if (isChildRun()) {
        QProcess keyring;
        const auto stopKeyring = qScopeGuard([&keyring] { endChild(keyring); });
        QVERIFY2(startKeyring(keyring, QProcessEnvironment::systemEnvironment(), service, account, "before"),
                 "the keyring did not start");
        QCOMPARE(SecretStore::read(service, account), QByteArray("before"));
        endChild(keyring);

        // Created only after the keyring has gone, so the log holds the lines of the failing calls
        // and none from the first use.
        const KeyringLog log;
        const SecretStore::Lookup found = SecretStore::lookup(service, account);
        QVERIFY(!found.value);
        QVERIFY(found.error);
        QCOMPARE(found.error->kind, SecretStore::Failure::NoService);
        // The calls in the braces run from left to right, and all three are finished before the
        // first status is checked.
        for (const SecretStore::Status& status : {SecretStore::store(service, account, "after"),
                                                  SecretStore::store(service, QStringLiteral("fresh"), "new"),
                                                  SecretStore::remove(service, account)}) {
            QVERIFY(!status);
            QCOMPARE(status.error()->kind, SecretStore::Failure::NoService);
        }
        // One line for the lookup and one for each of the three calls after it. The lookup came
        // first, so its text must be in the first line.
        QCOMPARE(log.lines().size(), 4);
        QVERIFY2(log.lines().constFirst().contains(found.error->text), qPrintable(log.lines().join(u'\n')));
        return;
    }
    const OwnBus own;
    QVERIFY2(own.ok(), "dbus-daemon did not start");
    runInChild(own.env);
}

// A keyring that refuses one kind of request: that operation fails with the service's own words in the
// log and in its error, and nothing is done in its place; a refused search above all makes no second
// item and removes nothing.
void TestSecretStore::refusedRequests_data() {
    // The four flags follow the order of the child's calls: read the existing item, create a fresh
    // one, replace the existing one, remove it.
    QTest::addColumn<QStringList>("refused");
    QTest::addColumn<bool>("readOk");
    QTest::addColumn<bool>("createOk");
    QTest::addColumn<bool>("replaceOk");
    QTest::addColumn<bool>("removeOk");
    // Reading, storing and removing all have to find the item first, so a refused search must fail
    // every one of them. Taking the refusal for "not found" would let a store add a duplicate and
    // a remove report success.
    QTest::newRow("search") << QStringList{QStringLiteral("Service.SearchItems")} << false << false << false
                            << false;
    // The service can hand out a secret in two ways, for a list of items or from the item itself.
    // Both are refused, so that reading cannot succeed by the other one.
    QTest::newRow("handing out secrets")
        << QStringList{QStringLiteral("Service.GetSecrets"), QStringLiteral("Item.GetSecret")} << false
        << true << true << true;
    // This row and the next are opposites: creating goes through CreateItem and replacing through
    // SetSecret, and neither may fall back on the other.
    QTest::newRow("creating an item")
        << QStringList{QStringLiteral("Collection.CreateItem")} << true << false << true << true;
    QTest::newRow("replacing a value")
        << QStringList{QStringLiteral("Item.SetSecret")} << true << true << false << true;
    QTest::newRow("deleting an item")
        << QStringList{QStringLiteral("Item.Delete")} << true << true << true << false;
}

void TestSecretStore::refusedRequests() {
    QFETCH(QStringList, refused);
    QFETCH(bool, readOk);
    QFETCH(bool, createOk);
    QFETCH(bool, replaceOk);
    QFETCH(bool, removeOk);
    const QString service = QStringLiteral("app.delmar.arkel.secretstore.refused");
    const QString existing = QStringLiteral("existing");
    const QString fresh = QStringLiteral("fresh");
    // Both values are spelled so that ordinary log text would not contain them by chance, which
    // the search through the log lines relies on.
    const QByteArray oldValue = "0ld-s3cr3t-value";
    const QByteArray newValue = "n3w-s3cr3t-value";
    if (isChildRun()) {
        const KeyringLog log;
        int failures = 0;
        // Compares one result with its row. Success must carry no error and returns before the
        // error is used; a failure must add exactly one log line, and that line must hold the
        // error's text. The running count catches both a silent failure and a double report.
        const auto check = [&](bool ok, const std::optional<SecretStore::Error>& error) {
            QCOMPARE(!error, ok);
            if (ok) return;
            ++failures;
            // A refusal is neither a missing service nor a locked keyring: the service is there
            // and the single request failed.
            QCOMPARE(error->kind, SecretStore::Failure::Failed);
            // The bus's own words for a refusal.
            QVERIFY2(error->text.contains(QLatin1String("Rejected send message")), qPrintable(error->text));
            QCOMPARE(log.lines().size(), failures);
            QVERIFY2(log.lines().constLast().contains(error->text), qPrintable(log.lines().constLast()));
        };
        // The order matters: the lookup expects the old value and so comes before the replacement,
        // and the removal comes last because it takes away the item the others need.
        const SecretStore::Lookup found = SecretStore::lookup(service, existing);
        check(readOk, found.error);
        QCOMPARE(found.value, readOk ? std::optional<QByteArray>(oldValue) : std::nullopt);
        check(createOk, SecretStore::store(service, fresh, newValue).error());
        check(replaceOk, SecretStore::store(service, existing, newValue).error());
        check(removeOk, SecretStore::remove(service, existing).error());
        for (const QString& line : log.lines())
            QVERIFY2(!line.contains(QLatin1String(oldValue)) && !line.contains(QLatin1String(newValue)),
                     qPrintable(line));
        return;
    }
    OwnBus own;
    QVERIFY2(own.ok(), "dbus-daemon did not start");
    const QProcessEnvironment& env = own.env;
    QProcess keyring;
    const auto stopKeyring = qScopeGuard([&keyring] { endChild(keyring); });
    QVERIFY2(startKeyring(keyring, env, service, existing, oldValue), "the keyring did not start");

    // Refusing starts only after the keyring holds its first item, as making that item needs some
    // of the same methods. It is lifted again after the child, so that the searches below see the
    // true state.
    QVERIFY(own.bus.refuse(refused));
    runInChild(env);
    QVERIFY(own.bus.refuse({}));

    QCOMPARE(search(service, fresh, env).count, createOk ? 1 : 0);
    const Listing left = search(service, existing, env);
    // With deleting refused, the item stays and holds the new value, as replacing still worked.
    // With searching refused, it stays with the old value and no fresh item exists.
    QCOMPARE(left.count, removeOk ? 0 : 1);
    if (!removeOk)
        QCOMPARE(left.fields.value(QStringLiteral("secret")),
                 QString::fromLatin1(replaceOk ? newValue : oldValue));
}

// A daemon that loaded the login keyring locked finds none of its items, and says so only when asked
// whether the keyring is locked: that is no missing item.
void TestSecretStore::lockedKeyringHidesNothing() {
    // Outside the child the test only hands over to the helper; everything below runs in the
    // child. The stored account is not tracked, so the test removes it itself at the end.
    if (!isChildRun()) return LockedKeyring::runBesideOwnKeyring();
    const QString stored = unique("stored");
    const QString missing = unique("missing");
    QVERIFY(storeElsewhere(m_service, stored, "kept"));
    QVERIFY(LockedKeyring::restartLocked());

    // Both accounts must give the same answer: while the keyring is locked, an existing item
    // cannot be told from one that never was.
    for (const QString& account : {stored, missing}) {
        const SecretStore::Lookup found = SecretStore::lookup(m_service, account);
        QCOMPARE(found.value, std::nullopt);
        QVERIFY(found.error);
        QCOMPARE(found.error->kind, SecretStore::Failure::Locked);
        const SecretStore::Status removed = SecretStore::remove(m_service, account);
        QVERIFY(!removed.ok());
        QCOMPARE(removed.error()->kind, SecretStore::Failure::Locked);
        QVERIFY(!SecretStore::store(m_service, account, "other").ok());
        SecretStore::Batch batch(m_service);
        const SecretStore::Lookup batchFound = batch.lookup(account);
        QVERIFY(!batchFound.value && batchFound.error);
        QCOMPARE(batchFound.error->kind, SecretStore::Failure::Locked);
        const SecretStore::Status batchStored = batch.store(account, "other");
        QVERIFY(!batchStored.ok());
        QCOMPARE(batchStored.error()->kind, SecretStore::Failure::Locked);
        // Each failed batch call has already reported its error, so nothing is left for finish to
        // report.
        QVERIFY(batch.finish().isEmpty());
    }

    QVERIFY(LockedKeyring::unlock());
    // The old value proves that neither the refused stores nor the refused removal touched the
    // item.
    QCOMPARE(SecretStore::lookup(m_service, stored).value, QByteArray("kept"));
    const SecretStore::Lookup none = SecretStore::lookup(m_service, missing);
    // Now neither value nor error: this is what a truly missing item looks like, in contrast to
    // the Locked error for the same account above.
    QVERIFY(!none.value && !none.error);
    QVERIFY(SecretStore::remove(m_service, stored).ok());
    QCOMPARE(search(m_service, stored).count, 0);
}

// A batch's items are those of the single calls: the same label, attributes and schema. An item made
// elsewhere is replaced in place, and an account stored twice in one batch stays one item.
void TestSecretStore::batchMakesTheSameItems() {
    const QString single = track(m_service, unique("single"));
    const QString batched = track(m_service, unique("batched"));
    const QString elsewhere = track(m_service, unique("elsewhere"));
    const QString twice = track(m_service, unique("twice"));
    QVERIFY(SecretStore::store(m_service, single, "one"));
    QVERIFY(storeElsewhere(m_service, elsewhere, "first"));
    // Taken before the batch runs, to compare path, label and times with the state afterwards.
    const Listing before = search(m_service, elsewhere);
    {
        // The batch lives in a block of its own, so it is gone before the results are checked with
        // single calls.
        SecretStore::Batch batch(m_service);
        QCOMPARE(batch.lookup(elsewhere).value, QByteArray("first"));
        const SecretStore::Lookup none = batch.lookup(batched);
        QVERIFY(!none.value && !none.error);
        QVERIFY(batch.store(batched, QByteArray("two\0", 4)));
        QVERIFY(batch.store(elsewhere, "second"));
        QVERIFY(batch.store(twice, "a"));
        // The second value for the same account must win without adding an item: the checks at the
        // end expect one item that reads "b".
        QVERIFY(batch.store(twice, "b"));
        // Read before the batch has waited for the answers.
        QCOMPARE(batch.lookup(batched).value, QByteArray("two\0", 4));
        // An empty result from finish means that no store of the batch failed.
        QVERIFY(batch.finish().isEmpty());
    }
    QCOMPARE(SecretStore::read(m_service, batched), QByteArray("two\0", 4));
    const Listing one = search(m_service, single);
    const Listing made = search(m_service, batched);
    QCOMPARE(made.count, 1);
    // The label is built from service and account, joined by a colon and a space, so it names both
    // of them.
    QCOMPARE(made.fields.value(QStringLiteral("label")), m_service + QStringLiteral(": ") + batched);
    QCOMPARE(made.fields.value(QStringLiteral("attribute.account")), batched);
    QStringList own = one.fields.keys();
    QStringList theirs = made.fields.keys();
    // First the field names must agree, so that an attribute found on only one of the items is
    // noticed. The loop then compares the values.
    QCOMPARE(theirs, own);
    // Left out are the fields that rightly differ between two items: those naming the account, the
    // label built from it, the path, the secret and the two times. Everything else must match,
    // such as the schema.
    for (const QString& field : own)
        if (!field.contains(QLatin1String("account")) && field != QLatin1String("label") &&
            field != QLatin1String("path") && field != QLatin1String("secret") &&
            field != QLatin1String("created") && field != QLatin1String("modified"))
            QCOMPARE(made.fields.value(field), one.fields.value(field));

    const Listing after = search(m_service, elsewhere);
    QCOMPARE(after.count, 1);
    for (const char* kept : {"path", "label", "created", "schema", "attribute.origin"})
        QCOMPARE(after.fields.value(QString::fromLatin1(kept)),
                 before.fields.value(QString::fromLatin1(kept)));
    QCOMPARE(SecretStore::read(m_service, elsewhere), QByteArray("second"));
    QCOMPARE(search(m_service, twice).count, 1);
    QCOMPARE(SecretStore::read(m_service, twice), QByteArray("b"));
}

QTEST_GUILESS_MAIN(TestSecretStore)
#include "TestSecretStore.moc"
