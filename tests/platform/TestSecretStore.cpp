#include "SecretStore.h"
#include "SecretTool.h"
#include "SelfRun.h"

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

void endChild(QProcess& process) {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    if (!process.waitForFinished(30'000)) process.kill();
    process.waitForFinished();
}

// A D-Bus session bus of the test's own that starts no services: nothing answers for the Secret
// Service unless the test starts it.
class PrivateBus {
public:
    explicit PrivateBus(const QString& dir) {
        QFile config(dir + QStringLiteral("/bus.conf"));
        if (!config.open(QIODevice::WriteOnly)) return;
        config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                     " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                     "<busconfig><type>session</type><listen>unix:dir=" +
                     dir.toHtmlEscaped().toUtf8() +
                     "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                     "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                     "<allow own=\"*\"/></policy></busconfig>\n");
        config.close();
        m_daemon.setStandardErrorFile(QProcess::nullDevice());
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                        QStringLiteral("--config-file=") + config.fileName()});
        while (m_daemon.waitForReadyRead(30'000) && !m_daemon.canReadLine()) {
        }
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }

    ~PrivateBus() { endChild(m_daemon); }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const QString& address() const { return m_address; }

private:
    QProcess m_daemon;
    QString m_address;
};

enum class Absence { NoSocket, DeadSocket, NoService, LockedKeyring };

} // namespace

Q_DECLARE_METATYPE(Absence)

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

private:
    // Every item a test makes, removed after it.
    QString track(const QString& service, const QString& account) {
        m_made.append({service, account});
        return account;
    }
    QList<std::pair<QString, QString>> m_made;
    const QString m_service = unique("app.delmar.arkel.secretstore");
};

void TestSecretStore::cleanup() {
    for (const auto& [service, account] : std::as_const(m_made))
        QVERIFY(SecretStore::remove(service, account));
    m_made.clear();
}

void TestSecretStore::storeAndRead_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::newRow("text") << QByteArray("correct horse battery staple");
    QTest::newRow("NUL bytes inside") << QByteArray("a\0b\0\0c", 6);
    QTest::newRow("only NUL") << QByteArray(1, '\0');
    QTest::newRow("not UTF-8") << QByteArray("\xff\xfe\x80\xc0\xaf", 5);
    QByteArray key(32, '\0');
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(key.data()), 8);
    QTest::newRow("random key") << key;
    QTest::newRow("large") << QByteArray(256 * 1024, '\x5a');
}

void TestSecretStore::storeAndRead() {
    QFETCH(QByteArray, value);
    const QString account = track(m_service, unique("value"));
    QCOMPARE(SecretStore::read(m_service, account), std::nullopt);
    QVERIFY(SecretStore::store(m_service, account, value));
    QCOMPARE(SecretStore::read(m_service, account), value);
    QCOMPARE(search(m_service, account).count, 1);
}

void TestSecretStore::replaceKeepsTheItem() {
    const QString account = track(m_service, unique("replace"));
    QVERIFY(storeElsewhere(m_service, account, "first"));
    QCOMPARE(SecretStore::read(m_service, account), QByteArray("first"));
    const Listing before = search(m_service, account);

    QVERIFY(SecretStore::store(m_service, account, QByteArray("second\0", 7)));
    QCOMPARE(SecretStore::read(m_service, account), QByteArray("second\0", 7));
    const Listing after = search(m_service, account);
    QCOMPARE(after.count, 1);
    for (const char* kept : {"path", "label", "created", "schema", "attribute.origin"})
        QCOMPARE(after.fields.value(QString::fromLatin1(kept)),
                 before.fields.value(QString::fromLatin1(kept)));
    QCOMPARE(after.fields.value(QStringLiteral("label")), QStringLiteral("Made elsewhere"));

    // Our own items are replaced in place the same way.
    const QString own = track(m_service, unique("replace-own"));
    QVERIFY(SecretStore::store(m_service, own, "first"));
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
    const QString other = unique("app.delmar.arkel.secretstore.other");
    const QString account = track(m_service, unique("apart"));
    track(other, account);
    QVERIFY(SecretStore::store(m_service, account, "mine"));
    QCOMPARE(SecretStore::read(other, account), std::nullopt);
    QCOMPARE(SecretStore::read(m_service, account + QStringLiteral("-2")), std::nullopt);
    QCOMPARE(SecretStore::read(m_service, account.left(account.size() - 1)), std::nullopt);

    QVERIFY(SecretStore::store(other, account, "theirs"));
    QCOMPARE(SecretStore::read(m_service, account), QByteArray("mine"));
    QCOMPARE(SecretStore::read(other, account), QByteArray("theirs"));
    QVERIFY(SecretStore::remove(other, account));
    QCOMPARE(SecretStore::read(m_service, account), QByteArray("mine"));
}

void TestSecretStore::fromSeveralThreads() {
    constexpr int threads = 6;
    constexpr int rounds = 5;
    QStringList accounts;
    for (int t = 0; t < threads; ++t)
        accounts.append(track(m_service, unique("thread")));
    std::vector<int> good(threads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int r = 0; r < rounds; ++r) {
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
    QTest::newRow("no bus socket") << Absence::NoSocket;
    QTest::newRow("dead bus socket") << Absence::DeadSocket;
    QTest::newRow("bus without Secret Service") << Absence::NoService;
    QTest::newRow("locked keyring") << Absence::LockedKeyring;
}

void TestSecretStore::withoutUsableKeyring() {
    QFETCH(Absence, absence);
    const QString service = QStringLiteral("app.delmar.arkel.secretstore.locked");
    const QString account = QStringLiteral("stored-before-locking");
    if (isChildRun()) {
        QCOMPARE(SecretStore::read(service, account), std::nullopt);
        QVERIFY(!SecretStore::store(service, account, "new"));
        QVERIFY(!SecretStore::store(service, QStringLiteral("fresh"), "new"));
        if (absence != Absence::LockedKeyring) QVERIFY(!SecretStore::remove(service, account));
        return;
    }

    QTemporaryDir root;
    QVERIFY(root.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), root.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.path());
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    std::optional<PrivateBus> bus;
    QProcess keyring;
    const auto stopKeyring = qScopeGuard([&keyring] { endChild(keyring); });
    switch (absence) {
    case Absence::NoSocket:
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
        if (absence == Absence::NoService) break;

        // A keyring of this test's own, with one of our items, then locked.
        keyring.setProcessEnvironment(env);
        keyring.setStandardOutputFile(QProcess::nullDevice());
        keyring.start(QStringLiteral("gnome-keyring-daemon"),
                      {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                       QStringLiteral("--components=secrets")});
        QVERIFY(keyring.waitForStarted(60'000));
        keyring.write("locked-keyring-password");
        QVERIFY(keyring.waitForBytesWritten(60'000));
        keyring.closeWriteChannel();
        // The daemon answers once it has made the login keyring; storing waits for that.
        for (int attempt = 0; attempt < 300 && !storeElsewhere(service, account, "before", env); ++attempt)
            QTest::qSleep(100);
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
        QVERIFY2(lock.readAllStandardOutput().contains("collection/login"), "the keyring was not locked");
        break;
    }

    runInChild(env);
    if (absence == Absence::LockedKeyring) {
        // Still locked, still one item, nothing made elsewhere.
        const Listing after = search(service, account, env);
        QCOMPARE(after.count, 1);
        QVERIFY(!after.fields.contains(QStringLiteral("secret")));
        QCOMPARE(search(service, QStringLiteral("fresh"), env).count, 0);
    }
}

QTEST_GUILESS_MAIN(TestSecretStore)
#include "TestSecretStore.moc"
