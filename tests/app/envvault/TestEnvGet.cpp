/*
 * Starts the arkel executable with env-get as a child process and checks its exit code, output and
 * error text. The other end of the socket is a real EnvBridge in the test process, a FakeBridge
 * with a canned reply, or nothing that answers. init() gives each test function, and each row of
 * exitCodes, a fresh data directory with four stored keys, and cleanup() takes them away again.
 * The child learns the directory and the test's keychain service from its environment. A server
 * has to listen before envGet() starts the child.
 */
#include "app/common/Keychain.h"
#include "app/envvault/EnvBridge.h"
#include "app/envvault/EnvStore.h"
#include "app/envvault/EnvVault/Internal.h"
#include "kit/basics/SingleInstance.h"
#include "platform/Fd.h"
#include "platform/UnixSocket.h"
#include "platform/Uuid.h"
#include "tests/app/ArkelProcess.h"
#include "tests/app/EnvFixture.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>

namespace {

// Holds each byte value once, from 255 down to 0, so the first byte is invalid as UTF-8 and a line
// feed and a NUL are among the rest. A text conversion, or a stop at either of them, would change
// the output.
QByteArray binaryValue() {
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes.append(static_cast<char>(255 - i));
    return bytes;
}

// A stand-in for the application that answers one request with whatever bytes the test gives.
class FakeBridge {
public:
    // Binds and listens before the thread starts, so a client may connect as soon as ready() is
    // true. On failure it returns without a thread, which is why the later joins ask joinable()
    // first.
    FakeBridge(const QString& path, QByteArray reply) {
        const std::optional<sockaddr_un> address = UnixSocket::address(path);
        m_listener = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        m_ready = address && m_listener &&
                  ::bind(m_listener.get(), reinterpret_cast<const sockaddr*>(&*address),
                         sizeof(sockaddr_un)) == 0 &&
                  ::listen(m_listener.get(), 4) == 0;
        if (!m_ready) return;
        // The thread holds this and starts in the constructor body, when m_request already exists.
        // It would go on using the old object if the bridge could be copied or moved, hence the
        // deleted copies below.
        m_thread = std::thread([this, reply = std::move(reply)] {
            const Fd connection(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!connection) return;
            m_request = EnvProtocol::readLine(connection.get(), 1 << 20);
            (void)writeAll(connection.get(), reply.constData(), static_cast<size_t>(reply.size()));
        });
    }
    ~FakeBridge() {
        // On Linux this wakes a thread still blocked in accept4(), which then fails and returns;
        // without it the join would hang when no client had come.
        if (m_listener) ::shutdown(m_listener.get(), SHUT_RDWR);
        if (m_thread.joinable()) m_thread.join();
    }
    FakeBridge(const FakeBridge&) = delete;
    FakeBridge& operator=(const FakeBridge&) = delete;

    bool ready() const { return m_ready; }
    // What the client asked for; read once the client is done.
    std::optional<QString> request() {
        // The join also makes the thread's write to m_request visible here. It waits for a client,
        // so call this after one has connected.
        if (m_thread.joinable()) m_thread.join();
        return m_request;
    }

private:
    Fd m_listener;
    bool m_ready = false;
    std::thread m_thread;
    std::optional<QString> m_request;
};

} // namespace

class TestEnvGet : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    std::optional<QTemporaryDir> m_data;
    QString m_service;
    QStringList m_names;

    QString socketPath() const { return m_data->filePath(QStringLiteral("vault.sock")); }
    QProcessEnvironment environment() const {
        return arkelEnvironment(m_data->path(), m_service, m_data->filePath(QStringLiteral("doc.md")));
    }
    void store(const QList<std::pair<QString, QByteArray>>& keys) { QVERIFY(storeKeys(keys, m_names)); }
    Ran envGet(const QStringList& arguments, const QString& output = QStringLiteral("pipe")) {
        QProcess process;
        QStringList args = QStringList{QStringLiteral("env-get")} + arguments;
        if (output == QLatin1String("closed")) {
            process.setProcessEnvironment(environment());
            process.setStandardInputFile(QProcess::nullDevice());
            // The shell closes its standard output with >&- and then becomes arkel through exec,
            // so the exit code is arkel's own. The executable arrives as $0 and the arguments as
            // $@, so the shell does not parse their text.
            process.start(QStringLiteral("/bin/sh"),
                          QStringList{QStringLiteral("-c"), QStringLiteral("exec \"$0\" \"$@\" >&-"),
                                      QStringLiteral(ARKEL_EXE)} +
                              args);
        } else {
            // Writes to /dev/full fail with ENOSPC, as on a disk with no room left.
            if (output == QLatin1String("full")) process.setStandardOutputFile(QStringLiteral("/dev/full"));
            startArkel(process, args, environment(), m_data->path());
        }
        return finishSpinning(process);
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void exitCodes_data();
    void exitCodes();
    void refusalStandsForTheClient();
    void anotherAccountGetsNothing();
};

void TestEnvGet::initTestCase() {
    QVERIFY(m_root.isValid());
    QVERIFY(useOwnKeychainService("TestEnvGet"));
    m_service = Keychain::service();
    // The single-instance lock lives under the data home, the test's own for it and its children.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_root.filePath(QStringLiteral("share"))));
}

void TestEnvGet::init() {
    m_data.emplace(m_root.filePath(QStringLiteral("d-XXXXXX")));
    QVERIFY(m_data->isValid());
    // The bridge runs in this process and not in a child, so the data directory has to be set here
    // as well as in environment().
    qputenv("ARKEL_DATA_DIR", QFile::encodeName(m_data->path()));
    store({{QStringLiteral("KEY"), "value"},
           {QStringLiteral("BIN"), binaryValue()},
           {QStringLiteral("BIG"), QByteArray(EnvStore::kMaxValueBytes, 'z')},
           {QStringLiteral("EMPTY"), QByteArray()}});
}

void TestEnvGet::cleanup() {
    for (const QString& name : std::as_const(m_names))
        (void)Keychain::setData({}, EnvStore::account(name));
    m_names.clear();
    m_data.reset();
}

void TestEnvGet::exitCodes_data() {
    // yes and no start a real bridge whose owner agrees or refuses, fake sends fakeReply, and
    // folder puts a directory at the socket path. A name starting with running holds the
    // application lock, one ending in stale leaves a socket file without a listener, and none sets
    // up nothing.
    QTest::addColumn<QString>("server");
    QTest::addColumn<QByteArray>("fakeReply");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("output");
    // Codes in the rows: 0 value delivered, 1 no such entry, 2 wrong usage, 3 refused or a reply
    // not understood, 4 no server or no whole reply, 5 output not writable, 6 keyring locked.
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");

    const QByteArray usage = "Как: arkel env-get ИМЯ\n";
    const QByteArray denied = "Владелец не подтвердил доступ\n";
    const QByteArray notRunning = "Аркел не запущен\n";
    const QByteArray noAnswer = "Нет ответа от Аркела\n";
    const QByteArray closed = "Не удалось передать значение: вывод закрыт\n";
    const QStringList key{QStringLiteral("KEY")};
    const QByteArray none;

    QTest::newRow("granted: the value, no line feed")
        << "yes" << none << key << "pipe" << 0 << QByteArray("value") << none;
    QTest::newRow("binary value byte for byte")
        << "yes" << none << QStringList{"BIN"} << "pipe" << 0 << binaryValue() << none;
    QTest::newRow("the largest value") << "yes" << none << QStringList{"BIG"} << "pipe" << 0
                                       << QByteArray(EnvStore::kMaxValueBytes, 'z') << none;
    QTest::newRow("no such entry") << "yes" << none << QStringList{"OTHER"} << "pipe" << 1 << none
                                   << QByteArray("Нет такой записи: OTHER\n");
    // EMPTY was stored with no bytes; its caller cannot tell it from an unknown name, since the
    // message and code 1 are the same as in the row above.
    QTest::newRow("an entry without an item") << "yes" << none << QStringList{"EMPTY"} << "pipe" << 1 << none
                                              << QByteArray("Нет такой записи: EMPTY\n");
    QTest::newRow("the keyring locked")
        << "fake" << QByteArray("LOCKED\n") << key << "pipe" << 6 << none
        << QByteArray("Связка ключей заблокирована: разблокируйте её и повторите\n");
    QTest::newRow("no argument") << "yes" << none << QStringList{} << "pipe" << 2 << none << usage;
    QTest::newRow("two arguments") << "yes" << none << QStringList{"KEY", "BIN"} << "pipe" << 2 << none
                                   << usage;
    QTest::newRow("leading digit") << "yes" << none << QStringList{"1KEY"} << "pipe" << 2 << none << usage;
    QTest::newRow("hyphen") << "yes" << none << QStringList{"MY-KEY"} << "pipe" << 2 << none << usage;
    // No server runs here, so code 2 instead of 4 shows that the arguments are checked before any
    // connection.
    QTest::newRow("usage before connecting")
        << "none" << none << QStringList{} << "pipe" << 2 << none << usage;
    QTest::newRow("the owner refuses") << "no" << none << key << "pipe" << 3 << none << denied;
    QTest::newRow("BAD") << "fake" << QByteArray("BAD\n") << key << "pipe" << 3 << none << denied;
    QTest::newRow("another line") << "fake" << QByteArray("MAYBE\n") << key << "pipe" << 3 << none << denied;
    QTest::newRow("OK without its space")
        << "fake" << QByteArray("OKdmFsdWU=\n") << key << "pipe" << 3 << none << denied;
    // QByteArray::fromBase64 by default skips foreign characters and accepts missing padding. This
    // row and the next need a strict decode, or a damaged reply would pass as a value with code 0.
    QTest::newRow("OK with a character outside Base64")
        << "fake" << QByteArray("OK dmFs*WU=\n") << key << "pipe" << 3 << none << denied;
    QTest::newRow("OK without padding")
        << "fake" << QByteArray("OK dmFsdWU\n") << key << "pipe" << 3 << none << denied;
    QTest::newRow("OK of nothing") << "fake" << QByteArray("OK \n") << key << "pipe" << 0 << none << none;
    QTest::newRow("no application") << "none" << none << key << "pipe" << 4 << none << notRunning;
    // A socket file that nobody listens on refuses the connection, and the client reports it like
    // a missing one as long as the application lock is free.
    QTest::newRow("a socket file left by an earlier run")
        << "stale" << none << key << "pipe" << 4 << none << notRunning;
    const QByteArray noSocket = "Аркел запущен, но не принимает запросы: сокета нет: %SOCKET%\n";
    QTest::newRow("running, its socket not made")
        << "running" << none << key << "pipe" << 4 << none << noSocket;
    QTest::newRow("running, a socket file left by an earlier run")
        << "running stale" << none << key << "pipe" << 4 << none << noSocket;
    QTest::newRow("a folder in the socket's place")
        << "folder" << none << key << "pipe" << 4 << none
        << QByteArray("Аркел не может принимать запросы: на месте сокета не сокет: %SOCKET%\n");
    QTest::newRow("closed without a reply") << "fake" << none << key << "pipe" << 4 << none << noAnswer;
    QTest::newRow("a reply without its line feed")
        << "fake" << QByteArray("OK dmFsdWU=") << key << "pipe" << 4 << none << noAnswer;
    // What passes the limit by a whole read is never finished; a line just over it still is.
    QTest::newRow("a reply far beyond the limit") << "fake"
                                                  << "OK " + QByteArray(270'000, 'A') + "\n"
                                                  << key << "pipe" << 4 << none << noAnswer;
    // This length and the 270,000 above are both multiples of four, so the Base64 is well formed
    // and size alone tells the two rows apart. Here 262,208 characters are 65,552 groups of four
    // and decode to 196,656 bytes, which must all reach the output.
    QTest::newRow("a reply just over the limit is read whole")
        << "fake"
        << "OK " + QByteArray(262'208, 'A') + "\n"
        << key << "pipe" << 0 << QByteArray::fromBase64(QByteArray(262'208, 'A')) << none;
    QTest::newRow("a reply of invalid UTF-8")
        << "fake" << QByteArray("OK \xff\n") << key << "pipe" << 4 << none << noAnswer;
    QTest::newRow("standard output closed") << "yes" << none << key << "closed" << 5 << none << closed;
    QTest::newRow("standard output full") << "yes" << none << key << "full" << 5 << none << closed;
}

void TestEnvGet::exitCodes() {
    QFETCH(QString, server);
    QFETCH(QByteArray, fakeReply);
    QFETCH(QStringList, arguments);
    QFETCH(QString, output);
    QFETCH(int, code);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);

    std::optional<EnvBridge> bridge;
    std::optional<FakeBridge> fake;
    if (server == QLatin1String("yes") || server == QLatin1String("no")) {
        bridge.emplace(ownerAnswering(server == QLatin1String("yes")));
        bridge->start();
        QVERIFY(bridge->listening());
    } else if (server == QLatin1String("fake")) {
        fake.emplace(socketPath(), fakeReply);
        QVERIFY(fake->ready());
    } else if (server == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(socketPath()));
    }
    // The application's single-instance lock, held as a running copy holds it.
    const bool running = server.startsWith(QLatin1String("running"));
    if (running) QVERIFY(LMSingleInstance::tryLock(QStringLiteral("arkel")));
    // A failed QCOMPARE returns from the function early. The guard still frees the lock then; if
    // it stayed held, later rows would find the application running.
    const auto unlock = qScopeGuard([running] {
        if (running) LMSingleInstance::unlock();
    });
    if (server.endsWith(QLatin1String("stale"))) {
        const Fd gone(::socket(AF_UNIX, SOCK_STREAM, 0));
        const std::optional<sockaddr_un> address = UnixSocket::address(socketPath());
        QVERIFY(address);
        QCOMPARE(::bind(gone.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)), 0);
    }

    const Ran ran = envGet(arguments, output);
    QCOMPARE(ran.err, QByteArray(err).replace("%SOCKET%", QFile::encodeName(socketPath())));
    QCOMPARE(ran.out, out);
    QCOMPARE(ran.code, code);
    // Each fake row asks for KEY; a row with another name would fail here. request() joins the
    // thread, so it comes after the client has ended.
    if (fake) QCOMPARE(fake->request(), std::optional<QString>(QStringLiteral("GET KEY")));
}

void TestEnvGet::refusalStandsForTheClient() {
    std::atomic<int> asked = 0;
    EnvBridge bridge(ownerAnswering(false, &asked));
    bridge.start();
    // Each round starts a new client process, so the single question counted below shows that a
    // refusal outlives the process that met it.
    for (int i = 0; i < 2; ++i) {
        const Ran ran = envGet({QStringLiteral("KEY")});
        QCOMPARE(ran.code, 3);
        QCOMPARE(ran.err, QByteArray("Владелец не подтвердил доступ\n"));
    }
    QCOMPARE(asked.load(), 1);
}

void TestEnvGet::anotherAccountGetsNothing() {
    if (!runningAsRoot()) QSKIP("needs root to run a client as another account");
    std::atomic<int> asked = 0;
    EnvBridge bridge(ownerAnswering(true, &asked));
    bridge.start();
    QVERIFY(bridge.listening());
    // Widened so the other account can reach the socket at all: the peer check alone must stop it.
    for (const QString& path : {m_root.path(), m_data->path()})
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0755) == 0);
    QVERIFY(::chmod(QFile::encodeName(socketPath()).constData(), 0777) == 0);

    QProcess process;
    startArkel(process, {QStringLiteral("env-get"), QStringLiteral("KEY")}, environment(),
               QStringLiteral("/"), true);
    const Ran ran = finishSpinning(process);
    // Code 4 and not 3: the client is given no reply at all, not even a refusal. The owner here
    // would have agreed, so the count of 0 below shows that the account is checked before the
    // question is put.
    QCOMPARE(ran.err, QByteArray("Нет ответа от Аркела\n"));
    QCOMPARE(ran.out, QByteArray());
    QCOMPARE(ran.code, 4);
    QCOMPARE(asked.load(), 0);
    QVERIFY(!QFile::exists(m_data->filePath(QStringLiteral("env-access.log"))));
}

QTEST_GUILESS_MAIN(TestEnvGet)
#include "TestEnvGet.moc"
