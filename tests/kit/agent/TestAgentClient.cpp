// The agent's client: its folder and files, the key, one request per connection against peers that
// misbehave in each way the client must tell apart, the socket steps themselves and the full disk
// access test.
#include "kit/agent/Agent.h"
#include "kit/agent/Agent/Read.h"
#include "kit/agent/UnixSocket.h"
#include "platform/Fd.h"
#include "platform/Json.h"
#include "platform/UnixSocket.h"
#include "tests/Restrictions.h"
#include "tests/SelfRun.h"
#include "tests/TestSupport.h"
#include "tests/Umask.h"
#include "tests/kit/agent/AgentTests.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace {

// A stand-in agent on a real socket: accepts connections on a thread of its own and answers each
// request line as told, recording what arrived.
class FakePeer {
public:
    enum class Mode {
        // Reads the request, then holds the connection without a word.
        silent,
        // Reads the request and closes.
        closing,
        // Reads the request and writes `reply` as it is.
        replying,
    };

    // A failure at any step returns before m_listening is set, so no thread starts and listening()
    // stays false. The socket listens before the thread runs, so a client may connect at once and
    // wait in the backlog.
    FakePeer(const QString& path, Mode mode, QByteArray reply = {})
        : m_state(std::make_shared<State>()) {
        const std::optional<sockaddr_un> address = UnixSocket::address(path);
        Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!address || !fd ||
            ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) != 0 ||
            ::listen(fd.get(), 4) != 0)
            return;
        m_listening = true;
        m_state->listener = std::move(fd);
        // The thread captures its own reference to the state, plus the mode and the reply, but not
        // `this`, so it doesn't depend on the FakePeer object's own members.
        m_thread = std::thread([state = m_state, mode, reply = std::move(reply)] {
            for (;;) {
                Fd connection(::accept4(state->listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
                // accept fails once the destructor has shut the listener down, and that is how the
                // loop ends.
                if (!connection) return;
                // Counted before anything is read, so a client that connects and sends nothing
                // still shows up in accepted().
                ++state->accepted;
                QByteArray request;
                char buffer[4096];
                while (!request.endsWith('\n')) {
                    const ssize_t n = ::read(connection.get(), buffer, sizeof buffer);
                    // A client that closes early leaves a partial or empty request, which is
                    // recorded like a whole one.
                    if (n <= 0) break;
                    request.append(buffer, n);
                }
                {
                    // Recorded before the reply goes out, so a test that already holds the answer
                    // can look at requests() without waiting.
                    const std::lock_guard guard(state->lock);
                    state->requests.append(request);
                }
                // Mode::closing matches neither branch: the connection goes out of scope at the
                // end of the round and is closed without a byte.
                if (mode == Mode::replying)
                    (void)writeAll(connection.get(), reply.constData(), static_cast<size_t>(reply.size()));
                if (mode == Mode::silent) {
                    // Held until the client gives up and closes its end.
                    while (::read(connection.get(), buffer, sizeof buffer) > 0) {
                    }
                }
            }
        });
    }
    ~FakePeer() {
        // Shutting the listener down wakes an accept that is blocked in the thread, so the join
        // must come after it. In silent mode the join also waits for the client to close its end.
        // After a failed setup there is neither a listener nor a thread, and both steps are
        // skipped.
        if (m_state->listener) ::shutdown(m_state->listener.get(), SHUT_RDWR);
        if (m_thread.joinable()) m_thread.join();
    }
    FakePeer(const FakePeer&) = delete;
    FakePeer& operator=(const FakePeer&) = delete;

    bool listening() const { return m_listening; }
    int accepted() const { return m_state->accepted; }
    // Returns a copy made under the lock, since the thread may append while the test looks at the
    // list.
    QList<QByteArray> requests() const {
        const std::lock_guard guard(m_state->lock);
        return m_state->requests;
    }

private:
    // What the thread and the test both touch: the counter is atomic and the list is guarded by
    // the lock. The listener is set before the thread starts.
    struct State {
        Fd listener;
        std::atomic<int> accepted{0};
        mutable std::mutex lock;
        QList<QByteArray> requests;
    };
    std::shared_ptr<State> m_state;
    std::thread m_thread;
    bool m_listening = false;
};

// 64 lowercase hex digits, the form that ensureKeyMakesOne demands of a new key.
const QString kKey = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

// Two connected sockets: the test writes on `peer` what the client's side reads on `own`.
struct SocketPair {
    // When socketpair fails both ends stay empty, so a test should check them before use, as
    // readLine does.
    SocketPair() {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0) {
            own.reset(ends[0]);
            peer.reset(ends[1]);
        }
    }
    Fd own;
    Fd peer;
};

} // namespace

// QTest runs init and cleanup around each data row, so a row starts with a fresh folder and meets
// no key or socket left by the one before. The tests pass their paths to the client through
// LMAgent's static setters, then play the other end of the socket with FakePeer or with a bare
// socket pair.
class TestAgentClient : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ShortDir> m_dir;
    QString m_root;
    QString dir() const { return m_root + QStringLiteral("/agent"); }
    // The same path that LMAgent::socketPath() gives for this folder, so a FakePeer bound here is
    // where LMAgent::call connects.
    QString sock() const { return dir() + QStringLiteral("/agent.sock"); }
    void writeKey(const QByteArray& text) { QVERIFY(writeFile(dir() + QStringLiteral("/agent.key"), text)); }

private slots:
    void init() {
        // The child of `values` must meet the values as the process starts.
        if (isChildRun()) return;
        // The short name keeps the socket path well inside its bound: /tmp/c.XXXXXX is 13 bytes
        // and /agent/agent.sock adds 17, which makes 30.
        m_dir = std::make_unique<ShortDir>('c');
        QVERIFY(m_dir->isValid());
        m_root = m_dir->path();
        LMAgent::setHome(m_root + QStringLiteral("/home"));
        LMAgent::setDir(dir());
        // The agent's folder is made here but the home folder is not; a test that needs something
        // under the home makes it itself.
        QVERIFY(QDir().mkpath(dir()));
    }
    void cleanup() { m_dir.reset(); }

    // Worked out once from HOME, in a process of its own.
    void values_data() {
        // Doubled and trailing slashes in HOME are dropped. An empty expected value stands for the
        // account's own folder, which the child looks up.
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("expected");
        QTest::newRow("set") << QStringLiteral("/srv//people/p/") << QStringLiteral("/srv/people/p");
        QTest::newRow("empty") << QString() << QString();
    }
    void values() {
        QFETCH(QString, home);
        QFETCH(QString, expected);
        // The parent does no comparing itself: it passes the row on through the environment and
        // starts the child. The child has HOME in place from its first instruction, which matters
        // because the agent's folder is worked out once, at first use.
        if (!isChildRun()) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("HOME"), home);
            env.insert(QStringLiteral("EXPECTED_HOME"), expected);
            runInChild(env);
            return;
        }
        expected = qEnvironmentVariable("EXPECTED_HOME");
        // The account's own home folder.
        if (expected.isEmpty()) expected = QFile::decodeName(::getpwuid(::getuid())->pw_dir);
        QCOMPARE(LMAgent::home(), expected);
        QCOMPARE(LMAgent::dir(), expected + QStringLiteral("/Library/Application Support/Lumora/agent"));
        // The folder stays where the first use put it.
        LMAgent::setHome(QStringLiteral("/elsewhere"));
        QCOMPARE(LMAgent::dir(), expected + QStringLiteral("/Library/Application Support/Lumora/agent"));
        QCOMPARE(LMAgent::keyPath(), LMAgent::dir() + QStringLiteral("/agent.key"));
        QCOMPARE(LMAgent::socketPath(), LMAgent::dir() + QStringLiteral("/agent.sock"));
        // Unlike the agent's folder, the log path and the app candidates follow the home that was
        // set last.
        QCOMPARE(LMAgent::logPath(), QStringLiteral("/elsewhere/Library/Logs/delmar-agent.log"));
        // The order counts here: the person's own Applications folder comes before the system's.
        QCOMPARE(LMAgent::appCandidates(),
                 (QStringList{QStringLiteral("/elsewhere/Applications/Delmar Agent.app"),
                              QStringLiteral("/Applications/Delmar Agent.app")}));
        QCOMPARE(LMAgent::systemTCC(), QStringLiteral("/Library/Application Support/com.apple.TCC/TCC.db"));
    }

    // Blanks, tabs and line ends around the key are trimmed. An empty expected string means that
    // key() gives no value.
    void key_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("expected");
        QTest::newRow("bare") << kKey.toLatin1() << kKey;
        QTest::newRow("final newline") << kKey.toLatin1() + "\n" << kKey;
        QTest::newRow("blanks around") << " \t" + kKey.toLatin1() + " \r\n" << kKey;
        QTest::newRow("only blanks") << QByteArray(" \n\t ") << QString();
        QTest::newRow("empty") << QByteArray() << QString();
        // The byte 0xff is not valid UTF-8 and reads as U+FFFD; the key is still returned, not
        // refused.
        QTest::newRow("bad bytes replaced") << QByteArray("k\xffy") << QStringLiteral("k\uFFFDy");
    }
    void key() {
        QFETCH(QByteArray, file);
        QFETCH(QString, expected);
        writeKey(file);
        QCOMPARE(LMAgent::key().value_or(QString()), expected);
        // The line above turns a missing key into an empty string, so this one tells the two
        // apart: a file of blanks must give no value, not a value that is empty.
        QCOMPARE(LMAgent::key().has_value(), !expected.isEmpty());
    }

    // init makes the folder but writes no key, so this is the case of a missing file.
    void keyMissing() { QVERIFY(!LMAgent::key()); }

    void ensureKeyMakesOne() {
        // With the whole root gone, ensureKey must also make the folders that lead to the key.
        QVERIFY(QDir(m_root).removeRecursively());
        // With an umask of 0 nothing is masked out of the modes, so the 0700 and 0600 checked
        // below must come from ensureKey itself.
        const UmaskScope open(0);
        const LMFilesResult<QString> made = LMAgent::ensureKey();
        QVERIFY(made);
        QCOMPARE(made->size(), 64);
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(*made).hasMatch());
        QCOMPARE(typeAndMode(dir()), mode_t(S_IFDIR | 0700));
        QCOMPARE(typeAndMode(LMAgent::keyPath()), mode_t(S_IFREG | 0600));
        // The file holds the 64 digits and nothing else, not even a final line feed.
        QCOMPARE(readFile(LMAgent::keyPath()), made->toLatin1());
        QCOMPARE(LMAgent::key(), *made);
        // A second call returns the stored key and does not make another.
        QVERIFY(*LMAgent::ensureKey() == *made);
        // Two keys are never the same.
        QVERIFY(QFile::remove(LMAgent::keyPath()));
        QVERIFY(*LMAgent::ensureKey() != *made);
    }

    // A key that is already there is returned trimmed, while its file stays as it was: the final
    // line feed is still in it and the modification time has not moved, so it was not rewritten.
    void ensureKeyKeepsAKey() {
        writeKey(kKey.toLatin1() + "\n");
        const QFileInfo before(LMAgent::keyPath());
        const LMFilesResult<QString> got = LMAgent::ensureKey();
        QVERIFY(got);
        QCOMPARE(*got, kKey);
        QCOMPARE(readFile(LMAgent::keyPath()), kKey.toLatin1() + "\n");
        QCOMPARE(QFileInfo(LMAgent::keyPath()).lastModified(), before.lastModified());
    }

    void ensureKeyCannotWrite() {
        // A folder where the key belongs: nothing can replace it.
        QVERIFY(QDir().mkpath(LMAgent::keyPath() + QStringLiteral("/inside")));
        // What lies at the path gives no key, so ensureKey goes on to write one; the failure comes
        // back as an io error that ends with the path.
        const LMFilesResult<QString> got = LMAgent::ensureKey();
        QVERIFY(!got);
        QCOMPARE(got.error(),
                 LMFilesError::io(QStringLiteral("не записался ключ агента ") + LMAgent::keyPath()));
    }

    // No key: no connection is even tried.
    void callWithoutKey() {
        // This peer listens and would answer, so needsAgent can come only from the key, which is a
        // file of blanks. Its count of 0 shows that the client gave up before connecting.
        FakePeer peer(sock(), FakePeer::Mode::replying, "{\"ok\":true}\n");
        QVERIFY(peer.listening());
        writeKey("  \n");
        const LMFilesResult<QJsonObject> got = LMAgent::call(QStringLiteral("ping"), {}, 5);
        QVERIFY(!got);
        QCOMPARE(got.error(), LMFilesError::needsAgent());
        QCOMPARE(peer.accepted(), 0);
        // ping does not hand the failure on as an error result: it gives a status with its flags
        // false and the error's description as text.
        LMSystemAgent agent;
        const LMAgent::Status status = agent.ping(5);
        QVERIFY(!status.running && !status.fullDisk && !status.ready());
        QCOMPARE(status.error, LMFilesError::needsAgent().description());
    }

    // Two ways for the agent to be absent, with one result: first there is no socket file, then
    // there is a file that nobody listens on. Both must read as needsAgent, not as an io error.
    void callWithoutAgent() {
        writeKey(kKey.toLatin1());
        QCOMPARE(LMAgent::call(QStringLiteral("ping"), {}, 5).error(), LMFilesError::needsAgent());
        {
            // A socket file whose listener has gone.
            const Fd stale(::socket(AF_UNIX, SOCK_STREAM, 0));
            const std::optional<sockaddr_un> address = UnixSocket::address(sock());
            QVERIFY(address);
            QCOMPARE(::bind(stale.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)),
                     0);
        }
        // Closing a bound Unix socket leaves its file behind; this makes sure the second case
        // really has one.
        QVERIFY(S_ISSOCK(typeAndMode(sock())));
        QCOMPARE(LMAgent::call(QStringLiteral("ping"), {}, 5).error(), LMFilesError::needsAgent());
    }

    void replies_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<LMFilesError>("expected");
        const auto replying = int(FakePeer::Mode::replying);
        // The peer keeps the connection open, so only the client's time limit ends the call. That
        // is an io error, while a peer that closes without a word gives an agent error.
        QTest::newRow("silent") << int(FakePeer::Mode::silent) << QByteArray()
                                << LMFilesError::io(QStringLiteral("агент не ответил вовремя"));
        QTest::newRow("closing") << int(FakePeer::Mode::closing) << QByteArray()
                                 << LMFilesError::agent(QStringLiteral("агент закрыл связь без ответа"));
        // An empty line carries no answer and is reported like a closed connection, not like text
        // that fails to parse.
        QTest::newRow("a bare line feed")
            << replying << QByteArray("\n")
            << LMFilesError::agent(QStringLiteral("агент закрыл связь без ответа"));
        QTest::newRow("not JSON") << replying << QByteArray("hello\n")
                                  << LMFilesError::agent(QStringLiteral("непонятный ответ агента"));
        // Valid JSON is not enough: the reply has to be an object.
        QTest::newRow("an array") << replying << QByteArray("[true]\n")
                                  << LMFilesError::agent(QStringLiteral("непонятный ответ агента"));
        // The code alone decides here: `ok` is missing and the text "x" is dropped in favour of
        // noFullDisk.
        QTest::newRow("nofda without ok")
            << replying << QByteArray("{\"code\":\"nofda\",\"error\":\"x\"}\n") << LMFilesError::noFullDisk();
        QTest::newRow("denied")
            << replying
            << QByteArray("{\"ok\":false,\"code\":\"denied\",\"error\":\"путь вне дома или секрет\"}\n")
            << LMFilesError::denied(QStringLiteral("путь вне дома или секрет"));
        // Only the boolean true counts as success. The string "true" is a failure, and with no
        // `error` in the reply the client's general text is used.
        QTest::newRow("ok as a string") << replying << QByteArray("{\"ok\":\"true\",\"code\":\"error\"}\n")
                                        << LMFilesError::agent(QStringLiteral("ошибка агента"));
        // A number is not taken as the error text, so the general text stands in, and the unknown
        // code "x" becomes a plain agent error.
        QTest::newRow("error not a string")
            << replying << QByteArray("{\"ok\":false,\"code\":\"x\",\"error\":5}\n")
            << LMFilesError::agent(QStringLiteral("ошибка агента"));
        // This reply has no final line feed: the peer's close ends it, and what came before still
        // counts as the answer.
        QTest::newRow("the agent's text")
            << replying << QByteArray("{\"ok\":false,\"code\":\"error\",\"error\":\"нет файла /a\"}")
            << LMFilesError::agent(QStringLiteral("нет файла /a"));
        QTest::newRow("badop")
            << replying
            << QByteArray("{\"ok\":false,\"code\":\"badop\",\"error\":\"неизвестная операция «x»\"}\n")
            << LMFilesError::agent(QStringLiteral("неизвестная операция «x»"));
    }
    void replies() {
        QFETCH(int, mode);
        QFETCH(QByteArray, reply);
        QFETCH(LMFilesError, expected);
        writeKey(kKey.toLatin1());
        FakePeer peer(sock(), FakePeer::Mode(mode), reply);
        QVERIFY(peer.listening());
        // The limit of 0.3 seconds is waited out in full by the silent row; the other rows end as
        // soon as the peer replies or closes.
        const LMFilesResult<QJsonObject> got = LMAgent::call(QStringLiteral("stat"), {}, 0.3);
        QVERIFY(!got);
        QCOMPARE(got.error(), expected);
    }

    // The bytes of a read, straight from the line as the agent writes it, else from the reply as JSON
    // reads it: the same bytes either way.
    void readBytes_data() {
        // Shared by readBytes, which sends each reply over a socket, and readInPieces, which feeds
        // it to the decoder directly. An empty `error` means success. Many rows sit where a reader
        // that takes Base64 straight from the line could part ways with a JSON parser: escapes,
        // repeated names, blanks and broken endings.
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("error");
        QTest::newRow("as the agent writes it")
            << QByteArray("{\"data\":\"YWJj\",\"entry\":{\"path\":\"/a\"},\"ok\":true}\n")
            << QByteArray("abc") << QString();
        // JSON may write a slash as \/, so this data is "////". Each slash stands for six one
        // bits, and the 24 bits make three 0xff bytes.
        QTest::newRow("slashes escaped")
            << QByteArray("{\"data\":\"\\/\\/\\/\\/\",\"ok\":true}\n") << QByteArray(3, '\xff') << QString();
        QTest::newRow("data last") << QByteArray("{\"ok\":true,\"data\":\"YWJj\"}\n") << QByteArray("abc")
                                   << QString();
        // The table does not say which value wins: the marker is swapped in both tests for what
        // QJsonDocument keeps.
        QTest::newRow("data twice") << QByteArray("{\"data\":\"YWJj\",\"data\":\"ZGVm\",\"ok\":true}\n")
                                    << QByteArray("<as JSON reads it>") << QString();
        QTest::newRow("empty") << QByteArray("{\"data\":\"\",\"ok\":true}\n") << QByteArray() << QString();
        // A character outside the Base64 alphabet makes the read fail; it is not skipped.
        QTest::newRow("not Base64") << QByteArray("{\"data\":\"YW?j\",\"ok\":true}\n") << QByteArray()
                                    << QStringLiteral("агент не прислал данные");
        QTest::newRow("no data") << QByteArray("{\"ok\":true}\n") << QByteArray()
                                 << QStringLiteral("агент не прислал данные");
        // The data decodes well, yet `ok` is false further on, so the bytes must not be handed out
        // before the whole reply has been judged.
        QTest::newRow("a refusal after data")
            << QByteArray("{\"data\":\"YWJj\",\"code\":\"denied\",\"error\":\"x\",\"ok\":false}\n")
            << QByteArray() << LMFilesError::denied(QStringLiteral("x")).description();
        QTest::newRow("not JSON after data") << QByteArray("{\"data\":\"YWJj\",oops\n") << QByteArray()
                                             << QStringLiteral("непонятный ответ агента");
        // What follows the data has to be valid JSON as well: a comma with no member after it
        // spoils the reply.
        QTest::newRow("a comma before the end") << QByteArray("{\"data\":\"YWJj\", }\n") << QByteArray()
                                                << QStringLiteral("непонятный ответ агента");
        QTest::newRow("blanks before the rest")
            << QByteArray("{\"data\":\"YWJj\" ,\t\"ok\":true}\n") << QByteArray("abc") << QString();
        // "YQ==" alone would decode to "a", but padding may stand only at the end, so the quartet
        // after it makes the data invalid.
        QTest::newRow("padding inside") << QByteArray("{\"data\":\"YQ==YWJj\",\"ok\":true}\n") << QByteArray()
                                        << QStringLiteral("агент не прислал данные");
        QTest::newRow("an escape inside") << QByteArray("{\"data\":\"YWJjZGVm\\u0059WJj\",\"ok\":true}\n")
                                          << QByteArray("abcdefabc") << QString();
        // A later "data" is the one JSON keeps, also when the first one held escapes.
        QTest::newRow("escaped data, then data again")
            << QByteArray("{\"data\":\"YWJjZGVm\\u0059WJj\",\"data\":\"ZGVm\",\"ok\":true}\n")
            << QByteArray("def") << QString();
        // The first value is not Base64, but the later empty one replaces it, so the result is
        // zero bytes and no error. A bad value must not fail the reply before its end is seen.
        QTest::newRow("no Base64 and an escape, then data again")
            << QByteArray("{\"data\":\"YW?j\\/\\/\\/\\/\",\"ok\":true,\"data\":\"\"}\n") << QByteArray()
            << QString();
        QTest::newRow("no Base64 and an escape")
            << QByteArray("{\"data\":\"YWJjYW?j\\/\\/\\/\\/\",\"ok\":true}\n") << QByteArray()
            << QStringLiteral("агент не прислал данные");
        // The line feed inside the data gives the error for missing data, not the one for a reply
        // that makes no sense.
        QTest::newRow("a line break inside") << QByteArray("{\"data\":\"YWJj\nZGVm\",\"ok\":true}\n")
                                             << QByteArray() << QStringLiteral("агент не прислал данные");
        // The quartet is complete but the string and the object are not closed, so the reply as a
        // whole is refused.
        QTest::newRow("cut short") << QByteArray("{\"data\":\"YWJj") << QByteArray()
                                   << QStringLiteral("непонятный ответ агента");
        // Several thousand quartets, as a large read sends them.
        const QByteArray many = QByteArray(30'000, '\xa5');
        // 30,000 bytes divide evenly by 3 and become 40,000 Base64 characters with no padding.
        QTest::newRow("large") << "{\"data\":\"" + many.toBase64() + "\",\"entry\":{},\"ok\":true}\n"
                               << many << QString();
    }
    // Whatever pieces a read's line arrives in, it gives what the whole line gives.
    void readInPieces_data() { readBytes_data(); }
    // Runs the decoder without a socket, where the test decides each cut. Every piece size gives
    // the same expected result, whether bytes or an error, so a cut within an escape, a quartet or
    // a member's name must not matter.
    void readInPieces() {
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, error);
        if (bytes == "<as JSON reads it>")
            bytes = QByteArray::fromBase64(
                QJsonDocument::fromJson(reply).object().value(QStringLiteral("data")).toString().toLatin1());
        // For a reply of up to 64 bytes each offset is the first cut of some round. The cap keeps
        // the large row to 64 rounds over its 40,000 characters.
        const qsizetype longest = std::min<qsizetype>(reply.size(), 64);
        for (qsizetype piece = 1; piece <= longest; ++piece) {
            // A new decoder for each piece size, so nothing carries over from the round before.
            LMAgentRead::Decoder decoder;
            // The last piece is cut to what is left: the 12 bytes of the reply without data go in
            // as 5, 5 and 2 when the piece is 5.
            for (qsizetype at = 0; at < reply.size(); at += piece)
                decoder.feed(QByteArrayView(reply).sliced(at, std::min(piece, reply.size() - at)));
            const LMFilesResult<QByteArray> got = decoder.finish();
            if (error.isEmpty()) {
                // The message names the piece size, which tells where the cuts fell when a round
                // fails.
                QVERIFY2(got.ok() && got.value() == bytes, qPrintable(QString::number(piece)));
            } else {
                QVERIFY(!got);
                QCOMPARE(got.error().description(), error);
            }
        }
    }

    // A write's line, its Base64 made in pieces, is byte for byte the wire form of the whole request,
    // the key, op and v first and the data last.
    void writeLine() {
        writeKey(kKey.toLatin1());
        FakePeer peer(sock(), FakePeer::Mode::replying, "{\"entry\":{},\"ok\":true}\n");
        QVERIFY(peer.listening());
        // 1,572,869 bytes: a long run that divides by 3, then 5 more. The Base64 is 2,097,160
        // characters and ends in one padding sign, so both the joins between pieces and the uneven
        // tail are put to the test.
        QByteArray data(3 * 256 * 1024 * 2 + 5, Qt::Uninitialized);
        // The pattern repeats after 251 bytes, a prime, so a piece that is lost, doubled or out of
        // place changes the text. The product grows to about 12.5 billion, past 32 bits, so `i`
        // has to stay a 64-bit type.
        for (qsizetype i = 0; i < data.size(); ++i)
            data[i] = char(i * 7919 % 251);
        QVERIFY(LMAgentRead::write(QStringLiteral("/a/b"), data, 5));
        // An ordered list is needed because QJsonObject sorts its names, which would lose the
        // order this test is about.
        const Json::Ordered whole{{QStringLiteral("key"), kKey},
                                  {QStringLiteral("op"), QStringLiteral("write")},
                                  {QStringLiteral("v"), 1},
                                  {QStringLiteral("path"), QStringLiteral("/a/b")},
                                  {QStringLiteral("data"), QString::fromLatin1(data.toBase64())}};
        // value(0) gives an empty array when no request came, so the comparison fails instead of
        // reading past the list.
        QCOMPARE(peer.requests().value(0), Json::write(whole, LMUnixSocket::wire) + '\n');
    }

    // A walk's entries read where they lie, as the reply read as JSON gives them; what this reading does
    // not take (`read` false: another shape, or a failure) is left to JSON.
    void walkEntries_data() {
        // `read` says whether walkEntries gives a list at all. What the list should hold is not
        // written here: the test takes it from LMFiles::entries over the same line.
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("read");
        QTest::newRow("as the agent writes it")
            << QByteArray("{\"entries\":[{\"dir\":true,\"mtime\":1700000000.25,\"name\":\"a\",\"path\":\"/h/"
                          "a\",\"size\":4096},"
                          "{\"dir\":false,\"mtime\":5,\"name\":\"b \\\"q\\\" "
                          "\\u00e9\",\"path\":\"/h/a/b\",\"size\":3}],\"ok\":true}")
            << true;
        // Elements with no path, elements that are not objects and members of the wrong type do
        // not make the reading give up; what becomes of each must match LMFiles::entries.
        QTest::newRow("lenient entries")
            << QByteArray(
                   "{\"ok\":true,\"entries\":[{\"path\":\"/h/x\"},{\"path\":\"/h/"
                   "y\",\"size\":2.5,\"dir\":1,\"mtime\":\"t\"},"
                   "{\"name\":\"no path\"},5,[1],{\"path\":\"/h/z\",\"extra\":{\"a\":[1,2]},\"size\":-4}]}")
            << true;
        QTest::newRow("entries not a list")
            << QByteArray("{\"ok\":true,\"entries\":{\"path\":\"/x\"}}") << false;
        // A missing list is still taken, unlike a list of the wrong type in the row above.
        QTest::newRow("no entries") << QByteArray("{\"ok\":true}") << true;
        QTest::newRow("entries twice")
            << QByteArray("{\"entries\":[{\"path\":\"/a\"}],\"entries\":[{\"path\":\"/b\"}],\"ok\":true}")
            << true;
        QTest::newRow("a refusal") << QByteArray("{\"ok\":false,\"error\":\"x\",\"code\":\"denied\"}")
                                   << false;
        QTest::newRow("ok not true") << QByteArray("{\"entries\":[],\"ok\":\"yes\"}") << false;
        QTest::newRow("not JSON") << QByteArray("{\"entries\":[") << false;
        // The object is complete, but the line has to be read to its end: the stray "x" makes it
        // no longer JSON.
        QTest::newRow("more after the object") << QByteArray("{\"ok\":true} x") << false;
    }
    void walkEntries() {
        QFETCH(QByteArray, line);
        QFETCH(bool, read);
        const std::optional<QList<LMFileEntry>> got = LMAgentRead::walkEntries(line);
        QCOMPARE(got.has_value(), read);
        // Both readings get the same text, so a change in how LMFiles::entries treats odd entries
        // must be matched in LMAgentRead::walkEntries, or this fails.
        if (read) QCOMPARE(*got, LMFiles::entries(QJsonDocument::fromJson(line).object()));
    }
    // Sends the table's replies through the whole path: key, connection, request and decoding. At
    // the end it checks that the request asked for the operation "read".
    void readBytes() {
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, error);
        writeKey(kKey.toLatin1());
        FakePeer peer(sock(), FakePeer::Mode::replying, reply);
        QVERIFY(peer.listening());
        if (bytes == "<as JSON reads it>")
            bytes = QByteArray::fromBase64(
                QJsonDocument::fromJson(reply).object().value(QStringLiteral("data")).toString().toLatin1());
        const LMFilesResult<QByteArray> got =
            LMAgentRead::bytes({{QStringLiteral("path"), QStringLiteral("/a")}}, 5);
        if (error.isEmpty()) {
            QCOMPARE(got.value(), bytes);
        } else {
            QVERIFY(!got);
            QCOMPARE(got.error().description(), error);
        }
        QCOMPARE(QJsonDocument::fromJson(peer.requests().value(0)).object().value(QStringLiteral("op")),
                 QJsonValue(QStringLiteral("read")));
    }

    // The caller's arguments go along; op, key and v are the client's own.
    void request() {
        // The key file ends with a line feed, while the request below must carry the bare key.
        writeKey(kKey.toLatin1() + "\n");
        FakePeer peer(sock(), FakePeer::Mode::replying, "{\"ok\":true,\"exists\":false,\"extra\":[1]}\n");
        QVERIFY(peer.listening());
        const QJsonObject args{{QStringLiteral("op"), QStringLiteral("trash")},
                               {QStringLiteral("key"), QStringLiteral("forged")},
                               {QStringLiteral("v"), 7},
                               {QStringLiteral("path"), QStringLiteral("/a/b\nc")}};
        const LMFilesResult<QJsonObject> got = LMAgent::call(QStringLiteral("stat"), args, 5);
        QVERIFY(got);
        // The reply comes back whole, with `ok` and the members that the client does not know.
        QCOMPARE(*got, QJsonDocument::fromJson("{\"ok\":true,\"exists\":false,\"extra\":[1]}").object());
        QCOMPARE(peer.requests().size(), 1);
        const QByteArray line = peer.requests().first();
        QVERIFY(line.endsWith('\n'));
        // The path holds a line feed. JSON writes it as an escape, so the one raw line feed is the
        // one that ends the request; a second would cut the request in two for a peer that reads
        // by lines.
        QCOMPARE(line.count('\n'), 1);
        const QJsonObject sent = QJsonDocument::fromJson(line).object();
        // The caller's "trash", "forged" and 7 are replaced, while the path goes through
        // unchanged.
        QCOMPARE(sent, (QJsonObject{{QStringLiteral("op"), QStringLiteral("stat")},
                                    {QStringLiteral("key"), kKey},
                                    {QStringLiteral("v"), 1},
                                    {QStringLiteral("path"), QStringLiteral("/a/b\nc")}}));
    }

    void ping() {
        writeKey(kKey.toLatin1());
        // This is the first of the app candidates under the test's home, and its presence is what
        // makes `installed` true below.
        QVERIFY(QDir().mkpath(LMAgent::home() + QStringLiteral("/Applications/Delmar Agent.app")));
        FakePeer peer(sock(), FakePeer::Mode::replying,
                      "{\"ok\":true,\"fullDisk\":false,\"version\":1,\"pid\":4242,\"home\":\"/h\"}\n");
        QVERIFY(peer.listening());
        LMSystemAgent agent;
        const LMAgent::Status status = agent.ping(5);
        // Members not set here keep their defaults, so the comparison also demands that full disk
        // access is false and that there is no error. Such an agent runs and is installed but is
        // not ready.
        LMAgent::Status expected;
        expected.running = true;
        expected.installed = true;
        expected.version = 1;
        expected.pid = 4242;
        QCOMPARE(status, expected);
        QVERIFY(!status.ready());
    }

    // The socket path's bound holds on Linux too, where the address has no length byte.
    void pathLength_data() {
        QTest::addColumn<int>("extra");
        QTest::newRow("103 bytes") << 0;
        QTest::newRow("104 bytes") << 1;
    }
    void pathLength() {
        QFETCH(int, extra);
        const QString base = m_root + QStringLiteral("/");
        // Fills the name up to exactly 103 or 104 bytes: the base /tmp/c.XXXXXX/ has 14, so 89 or
        // 90 letters follow, each one byte long.
        const QString path = base + QString(103 + extra - base.size(), QLatin1Char('s'));
        QCOMPARE(QFile::encodeName(path).size(), 103 + extra);
        // FakePeer makes its address with UnixSocket::address, so the longer path is refused on
        // the peer's side as well. Linux has 108 bytes for the path, so without an explicit bound
        // 104 would fit.
        const FakePeer peer(path, FakePeer::Mode::replying, "{\"ok\":true}\n");
        QCOMPARE(peer.listening(), extra == 0);
        const LMFilesResult<QByteArray> got = LMUnixSocket::roundTrip(path, "{}\n", 5);
        if (extra == 0) {
            QCOMPARE(got.value(), QByteArray("{\"ok\":true}"));
        } else {
            QCOMPARE(got.error(), LMFilesError::io(QStringLiteral("путь сокета длиннее 103 байт: ") + path));
            QCOMPARE(LMUnixSocket::address(path).error(), got.error());
        }
    }

    // A line ends with a read whose last byte is a line feed, whatever came before it.
    void readLine_data() {
        // The limit in these rows is the 5 that readLine passes. It is applied to a line that has
        // not ended: 9 bytes ending in a line feed are accepted, while 8 without one are too many.
        // Exactly one line feed is taken off the end, so "a\n\n" gives "a\n".
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<bool>("closeAfter");
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("error");
        QTest::newRow("one line") << QByteArray("abc\n") << false << QByteArray("abc") << QString();
        QTest::newRow("over the limit, ended")
            << QByteArray("abcdefgh\n") << false << QByteArray("abcdefgh") << QString();
        QTest::newRow("over the limit, open") << QByteArray("abcdefgh") << false << QByteArray()
                                              << QStringLiteral("ответ агента слишком большой");
        QTest::newRow("two lines in one read")
            << QByteArray("a\nb\n") << false << QByteArray("a\nb") << QString();
        QTest::newRow("the end ends it") << QByteArray("ab") << true << QByteArray("ab") << QString();
        QTest::newRow("nothing") << QByteArray() << true << QByteArray()
                                 << QStringLiteral("агент закрыл связь без ответа");
        QTest::newRow("one more line feed kept")
            << QByteArray("a\n\n") << false << QByteArray("a\n") << QString();
    }
    void readLine() {
        QFETCH(QByteArray, sent);
        QFETCH(bool, closeAfter);
        QFETCH(QByteArray, line);
        QFETCH(QString, error);
        SocketPair pair;
        QVERIFY(pair.own && pair.peer);
        // The text is written before the reading starts, so the client's side can get it in one
        // read; the row with two lines relies on that.
        QVERIFY(writeAll(pair.peer.get(), sent.constData(), static_cast<size_t>(sent.size())));
        // Bytes already sent are still delivered after the close, and the end of the stream comes
        // after them.
        if (closeAfter) pair.peer.reset();
        const LMFilesResult<QByteArray> got = LMUnixSocket::readLine(pair.own.get(), 5);
        if (error.isEmpty()) {
            QCOMPARE(got.value(), line);
        } else {
            QVERIFY(!got);
            QCOMPARE(got.error().text, error);
        }
    }

    void writeAllToAGonePeer() {
        SocketPair pair;
        // Writing nothing succeeds and puts nothing on the socket. MSG_DONTWAIT makes the check
        // below return -1 at once where a plain recv would wait.
        QVERIFY(LMUnixSocket::writeAll(pair.own.get(), QByteArray()));
        char byte = 0;
        QCOMPARE(::recv(pair.peer.get(), &byte, 1, MSG_DONTWAIT), ssize_t(-1));
        pair.peer.reset();
        // No SIGPIPE ends the test; the failure names the system's reason.
        const LMFilesStatus sent = LMUnixSocket::writeAll(pair.own.get(), "abc");
        QVERIFY(!sent);
        QCOMPARE(sent.error().text, QStringLiteral("send: ") + QString::fromLocal8Bit(std::strerror(EPIPE)));
    }

    // True at the first place that opens: the privacy databases, the folders they guard, then the
    // home folder and the person's usual folders.
    void fullDiskAccess_data() {
        // Entries of `layout` are paths under the home. One that ends in /000 is a folder with
        // mode 0, one that ends in a slash is a folder that opens, and the others are files. Most
        // rows close Documents so that a true answer must come from the place they name.
        QTest::addColumn<QStringList>("layout");
        QTest::addColumn<bool>("systemOpens");
        QTest::addColumn<bool>("expected");
        QTest::newRow("the system's database") << QStringList{"Documents/000"} << true << true;
        QTest::newRow("the person's database")
            << QStringList{"Library/Application Support/com.apple.TCC/TCC.db", "Documents/000"} << false
            << true;
        QTest::newRow("Safari") << QStringList{"Library/Safari/", "Documents/000"} << false << true;
        QTest::newRow("Cookies") << QStringList{"Library/Cookies/", "Documents/000"} << false << true;
        // Mail is there but closed. That is not yet a refusal: the search goes on and ends at the
        // open Documents.
        QTest::newRow("Mail closed, then the home folder")
            << QStringList{"Library/Mail/000", "Documents/"} << false << true;
        // A readable file where a folder belongs does not count as a place that opens.
        QTest::newRow("Messages as a file")
            << QStringList{"Library/Messages", "Documents/000"} << false << false;
        // The home folder itself opens here, yet the answer is false, because a usual folder that
        // exists stays closed.
        QTest::newRow("Documents closed") << QStringList{"Documents/000"} << false << false;
        QTest::newRow("nothing but the home folder") << QStringList{} << false << true;
    }
    void fullDiskAccess() {
        QFETCH(QStringList, layout);
        QFETCH(bool, systemOpens);
        QFETCH(bool, expected);
        const QString home = m_root + QStringLiteral("/fda");
        QVERIFY(QDir().mkpath(home));
        QStringList closed;
        for (const QString& entry : layout) {
            const bool folder = entry.contains(QLatin1String("/000")) || entry.endsWith(QLatin1Char('/'));
            // Cuts the mark off: "Library/Mail/000" becomes "Library/Mail", while a path without
            // the mark stays whole.
            const QString path = home + QLatin1Char('/') + entry.section(QStringLiteral("/000"), 0, 0);
            if (folder) {
                QVERIFY(QDir().mkpath(path));
            } else {
                QVERIFY(writeFile(path, "x"));
            }
            if (entry.endsWith(QLatin1String("/000"))) {
                QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0), 0);
                closed << path;
            }
        }
        const QString system = m_root + QStringLiteral("/TCC.db");
        if (systemOpens) QVERIFY(writeFile(system, "x"));
        // Points the client at a path inside the test's folder, so the machine's own privacy
        // database has no say. When `systemOpens` is false nothing is there.
        LMAgent::setSystemTCC(system);
        bool answer = false;
        {
            // Root opens every folder; the test wants what a person's process meets.
            const WithoutOverride person;
            answer = LMAgent::fullDiskAccess(home);
        }
        // Opened again before the comparisons: a failed QCOMPARE returns from the test at once,
        // and the folder's removal could not enter what was still closed.
        for (const QString& path : closed)
            ::chmod(QFile::encodeName(path).constData(), 0700);
        QCOMPARE(answer, expected);
        // A home that does not exist gives false, unless the system's database has already settled
        // the answer.
        QVERIFY(!LMAgent::fullDiskAccess(m_root + QStringLiteral("/no-such-home")) || systemOpens);
    }

    // user-dirs.dirs is another program's file: a FIFO, a device, a huge file or a folder there names no
    // folder and holds no request up.
    void hostileUserDirs_data() {
        QTest::addColumn<QString>("kind");
        for (const char* kind : {"a FIFO", "a link to /dev/zero", "8 GiB", "a folder"})
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }
    void hostileUserDirs() {
        QFETCH(QString, kind);
        const QString home = m_root + QStringLiteral("/ud");
        const QString path = home + QStringLiteral("/.config/user-dirs.dirs");
        QVERIFY(QDir().mkpath(home + QStringLiteral("/.config")));
        QVERIFY(QDir().mkpath(home + QStringLiteral("/Documents")));
        const QByteArray file = QFile::encodeName(path);
        if (kind == QLatin1String("a FIFO")) {
            // Opening a FIFO for reading in the usual way waits until a writer comes, and none
            // does here.
            QCOMPARE(::mkfifo(file.constData(), 0600), 0);
        } else if (kind == QLatin1String("a link to /dev/zero")) {
            // A read until the end of the file would not finish, since /dev/zero has no end.
            QCOMPARE(::symlink("/dev/zero", file.constData()), 0);
        } else if (kind == QLatin1String("8 GiB")) {
            QFile big(path);
            // resize only sets the length, 8,589,934,592 bytes, and writes no data. The LL suffix
            // is needed, as the shift would overflow an int.
            QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(8LL << 30));
        } else {
            QVERIFY(QDir().mkpath(path));
        }
        const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
        // Without the variable the client looks in .config under the home it is given. The guard
        // also runs when a check below returns early.
        qunsetenv("XDG_CONFIG_HOME");
        const auto restore = qScopeGuard([&] { qputenv("XDG_CONFIG_HOME", savedConfig); });
        LMAgent::setSystemTCC(m_root + QStringLiteral("/no-tcc.db"));
        // The call runs on another thread so that the wait for it can have a limit.
        std::future<bool> answer =
            std::async(std::launch::async, [&] { return LMAgent::fullDiskAccess(home); });
        // A generous bound, only so that a reader stuck on the FIFO fails the test instead of hanging it.
        const bool ready = answer.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
        if (!ready) {
            // A future from std::async waits in its destructor, so a stuck reader would still hang
            // the test after the failed check. Opening the FIFO for writing lets the reader's open
            // go through, and the close then gives it an end of file. O_NONBLOCK keeps this open
            // from waiting itself.
            const Fd writer(::open(file.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        }
        QVERIFY(ready);
        // The system's database is absent, so the open Documents folder gives the true answer in
        // spite of the odd file.
        QVERIFY(answer.get());
    }

    // Read again when it changes: the folder it names now is the one judged.
    void userDirsChangesAreSeen() {
        if (!runUnprivileged()) return;
        // Its own folder: the child of the unprivileged run has no other.
        const ShortDir root('u');
        QVERIFY(root.isValid());
        const QString home = root.filePath(QStringLiteral("uc"));
        const QString path = home + QStringLiteral("/.config/user-dirs.dirs");
        QVERIFY(QDir().mkpath(home + QStringLiteral("/.config")));
        QVERIFY(QDir().mkpath(home + QStringLiteral("/Open")));
        QVERIFY(QDir().mkpath(home + QStringLiteral("/Closed")));
        QCOMPARE(::chmod(QFile::encodeName(home + QStringLiteral("/Closed")).constData(), 0), 0);
        // Guards run in reverse order of declaration. This one stands after `root`, so Closed is
        // opened again before the folder is removed.
        const auto reopen = qScopeGuard(
            [&] { ::chmod(QFile::encodeName(home + QStringLiteral("/Closed")).constData(), 0700); });
        const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
        qunsetenv("XDG_CONFIG_HOME");
        const auto restore = qScopeGuard([&] { qputenv("XDG_CONFIG_HOME", savedConfig); });
        LMAgent::setSystemTCC(root.filePath(QStringLiteral("no-tcc.db")));
        const WithoutOverride person;
        QVERIFY(writeFile(path, "XDG_DOCUMENTS_DIR=\"$HOME/Closed\"\n"));
        QVERIFY(!LMAgent::fullDiskAccess(home));
        // Asked again with the file unchanged: the repeated answer must be the same as the first.
        QVERIFY(!LMAgent::fullDiskAccess(home));
        // The added line makes the new text 47 bytes against 33 before, so the change shows in the
        // file's size even when both writes carry the same time.
        QVERIFY(writeFile(path, "XDG_DOCUMENTS_DIR=\"$HOME/Open\"\n# now elsewhere\n"));
        QVERIFY(LMAgent::fullDiskAccess(home));
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The .moc include has to follow
// the class, because its Q_OBJECT stands in a source file and not in a header.
QTEST_GUILESS_MAIN(TestAgentClient)
#include "TestAgentClient.moc"
