// The agent's server: the reply to each request without a socket, the allowed places on a throw-away
// home folder, and the server on a real socket (what it logs, what stop leaves, how start fails).
#include "kit/agent/Agent.h"
#include "kit/agent/Agent/Read.h"
#include "kit/agent/AgentServer.h"
#include "kit/agent/AgentServer/Reply.h"
#include "kit/agent/UnixSocket.h"
#include "platform/Fd.h"
#include "platform/Json.h"
#include "platform/UnixSocket.h"
#include "tests/Restrictions.h"
#include "tests/SelfRun.h"
#include "tests/TestSupport.h"
#include "tests/kit/agent/AgentTests.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

const QString kKey = QStringLiteral("5f4dcc3b5aa765d61d8327deb882cf995f4dcc3b5aa765d61d8327deb882cf99");

QJsonObject fail(const char* error, const char* code) {
    return {{QStringLiteral("ok"), false},
            {QStringLiteral("error"), QString::fromUtf8(error)},
            {QStringLiteral("code"), QString::fromLatin1(code)}};
}

const QJsonObject kBadKey = fail("неверный ключ вельты", "denied");
const QJsonObject kOutside = fail("путь вне дома или секрет", "denied");
const QJsonObject kNoFullDisk = fail("нет «Полного доступа к диску»", "nofda");

// Every text of `value` with the folders of the test in place of $H (home), $M (media), $R (the
// test's root) and $K (the key).
QJsonValue filled(const QJsonValue& value, const QHash<QString, QString>& places) {
    if (value.isString()) {
        QString text = value.toString();
        for (auto it = places.cbegin(); it != places.cend(); ++it)
            text.replace(it.key(), it.value());
        return text;
    }
    if (value.isArray()) {
        QJsonArray array;
        for (const QJsonValue& element : value.toArray())
            array.append(filled(element, places));
        return array;
    }
    if (value.isObject()) {
        QJsonObject object;
        const QJsonObject given = value.toObject();
        for (auto it = given.begin(); it != given.end(); ++it)
            object.insert(it.key(), filled(it.value(), places));
        return object;
    }
    return value;
}

// Whether `actual` holds everything `expected` names: objects member by member (more members are no
// fault), arrays element by element or by their length alone when `expected` is a number, everything
// else equal.
bool holds(const QJsonValue& actual, const QJsonValue& expected) {
    if (expected.isObject()) {
        if (!actual.isObject()) return false;
        const QJsonObject want = expected.toObject();
        const QJsonObject have = actual.toObject();
        for (auto it = want.begin(); it != want.end(); ++it)
            if (!have.contains(it.key()) || !holds(have.value(it.key()), it.value())) return false;
        return true;
    }
    if (actual.isArray() && expected.isDouble()) return actual.toArray().size() == expected.toInt();
    if (expected.isArray()) {
        const QJsonArray want = expected.toArray();
        const QJsonArray have = actual.toArray();
        if (!actual.isArray() || have.size() != want.size()) return false;
        for (qsizetype i = 0; i < want.size(); ++i)
            if (!holds(have.at(i), want.at(i))) return false;
        return true;
    }
    return actual == expected;
}

bool setTime(const QString& path, time_t seconds) {
    const timeval times[2] = {{seconds, 0}, {seconds, 0}};
    return ::utimes(QFile::encodeName(path).constData(), times) == 0;
}

// A client of a server under test: one connection, request lines written and reply lines read.
class Client {
public:
    explicit Client(const QString& path) {
        const std::optional<sockaddr_un> address = UnixSocket::address(path);
        m_fd.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!address ||
            ::connect(m_fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) != 0)
            m_fd.reset();
        const timeval wait{60, 0};
        ::setsockopt(m_fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        ::setsockopt(m_fd.get(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    }
    bool connected() const { return static_cast<bool>(m_fd); }
    // How many of `bytes` went out before the server stopped taking them.
    qsizetype send(const QByteArray& bytes) {
        qsizetype sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n =
                ::send(m_fd.get(), bytes.constData() + sent,
                       static_cast<size_t>(std::min<qsizetype>(bytes.size() - sent, 65'536)), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            sent += n;
        }
        return sent;
    }
    // Whether the server has ended the connection within `ms`.
    bool ended(int ms) {
        pollfd end{m_fd.get(), POLLIN, 0};
        if (::poll(&end, 1, ms) <= 0) return false;
        char byte = 0;
        return ::recv(m_fd.get(), &byte, 1, MSG_DONTWAIT) <= 0;
    }
    // The reply line to `line`, without its line feed; empty when none came.
    QByteArray ask(const QByteArray& line) {
        if (!LMUnixSocket::writeAll(m_fd.get(), line + '\n')) return {};
        const LMFilesResult<QByteArray> reply = LMUnixSocket::readLine(m_fd.get(), LMUnixSocket::lineLimit);
        return reply ? *reply : QByteArray();
    }

private:
    Fd m_fd;
};

// The server's log lines, gathered from its threads.
class Log {
public:
    std::function<void(const QString&)> sink() {
        return [state = m_state](const QString& line) {
            const std::lock_guard guard(state->lock);
            state->lines << line;
        };
    }
    QStringList lines() const {
        const std::lock_guard guard(m_state->lock);
        return m_state->lines;
    }

private:
    struct State {
        std::mutex lock;
        QStringList lines;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace

class TestAgentServer : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ShortDir> m_root;
    QString root() const { return m_root->path(); }
    QString home() const { return root() + QStringLiteral("/home"); }
    QString media() const { return root() + QStringLiteral("/media"); }
    QHash<QString, QString> places() const {
        return {{QStringLiteral("$H"), home()},
                {QStringLiteral("$M"), media()},
                {QStringLiteral("$R"), root()},
                {QStringLiteral("$K"), kKey}};
    }
    QString place(const QString& text) const { return filled(text, places()).toString(); }

private slots:
    void init() {
        m_root = std::make_unique<ShortDir>('s');
        QVERIFY(m_root->isValid());
        QVERIFY(QDir().mkpath(home()));
        QVERIFY(QDir().mkpath(media()));
        // The child of mediaRootsOfTheUser meets the defaults.
        if (!isChildRun())
            LMAgentServer::setMediaRoots({QStringLiteral("/Volumes/"), media() + QLatin1Char('/')});
        // No privacy database: full disk access is what the home folder's folders say.
        LMAgent::setSystemTCC(root() + QStringLiteral("/no-tcc.db"));
        LMAgent::setDir(home() + QStringLiteral("/agent-folder"));
    }
    void cleanup() { m_root.reset(); }

    void handle_data() {
        QTest::addColumn<QJsonObject>("request");
        // "home", or "missing" for a home folder that cannot be listed: no full disk access.
        QTest::addColumn<QString>("homeName");
        QTest::addColumn<QJsonObject>("expected");
        // A path that must not exist afterwards, or empty.
        QTest::addColumn<QString>("absent");
        const auto row = [](const char* name, QJsonObject request, QJsonObject expected,
                            const char* homeName = "home", const char* absent = "") {
            QTest::newRow(name) << request << QString::fromLatin1(homeName) << expected
                                << QString::fromLatin1(absent);
        };
        const QJsonObject pingReply{{QStringLiteral("ok"), true},
                                    {QStringLiteral("version"), 1},
                                    {QStringLiteral("pid"), qint64(::getpid())},
                                    {QStringLiteral("fullDisk"), true},
                                    {QStringLiteral("home"), QStringLiteral("$H")}};
        row("no key", {{"op", "ping"}}, kBadKey);
        row("the key in capitals", {{"op", "ping"}, {"key", kKey.toUpper()}}, kBadKey);
        row("the key one character off", {{"op", "ping"}, {"key", kKey.chopped(1) + QLatin1Char('0')}},
            kBadKey);
        row("the key a prefix", {{"op", "ping"}, {"key", kKey.left(63)}}, kBadKey);
        row("the key not a string", {{"op", "ping"}, {"key", 5}}, kBadKey);
        row("the empty request, as for a line that is not JSON", {}, kBadKey);
        row("ping", {{"op", "ping"}, {"key", "$K"}}, pingReply);
        row("ping, v 2", {{"op", "ping"}, {"key", "$K"}, {"v", 2}}, pingReply);
        row("ping, v a string", {{"op", "ping"}, {"key", "$K"}, {"v", "one"}}, pingReply);
        QJsonObject pingClosed = pingReply;
        pingClosed[QStringLiteral("fullDisk")] = false;
        pingClosed[QStringLiteral("home")] = QStringLiteral("$R/missing");
        row("ping without full disk access", {{"op", "ping"}, {"key", "$K"}}, pingClosed, "missing");
        row("an unknown op without full disk access", {{"op", "frob"}, {"key", "$K"}}, kNoFullDisk,
            "missing");
        row("stat without full disk access", {{"op", "stat"}, {"key", "$K"}, {"path", "$R/missing"}},
            kNoFullDisk, "missing");
        row("an unknown op", {{"op", "frob"}, {"key", "$K"}}, fail("неизвестная операция «frob»", "badop"));
        row("no op", {{"key", "$K"}}, fail("неизвестная операция «»", "badop"));
        row("an op not a string", {{"op", 5}, {"key", "$K"}}, fail("неизвестная операция «»", "badop"));
        row("no path", {{"op", "stat"}, {"key", "$K"}}, kOutside);
        row("a relative path", {{"op", "stat"}, {"key", "$K"}, {"path", "home/x"}}, kOutside);
        row("a path not a string", {{"op", "stat"}, {"key", "$K"}, {"path", 5}}, kOutside);
        row("a path outside", {{"op", "list"}, {"key", "$K"}, {"path", "/etc"}}, kOutside);
        row("a path up and out", {{"op", "list"}, {"key", "$K"}, {"path", "$H/../.."}}, kOutside);
        row("a secret", {{"op", "read"}, {"key", "$K"}, {"path", "$H/.ssh/id"}}, kOutside);
        row("the agent's own folder", {{"op", "read"}, {"key", "$K"}, {"path", "$H/agent-folder/agent.key"}},
            kOutside);
        row("stat of nothing", {{"op", "stat"}, {"key", "$K"}, {"path", "$H/none"}},
            {{"ok", true}, {"exists", false}});
        row("newest of nothing", {{"op", "newest"}, {"key", "$K"}, {"path", "$H/none"}},
            fail("нет папки $H/none", "error"));
        row("read of nothing", {{"op", "read"}, {"key", "$K"}, {"path", "$H/none"}},
            fail("нет файла $H/none", "error"));
        row("write without data", {{"op", "write"}, {"key", "$K"}, {"path", "$H/w"}},
            fail("нет данных", "error"), "home", "$H/w");
        row("write, data not Base64", {{"op", "write"}, {"key", "$K"}, {"path", "$H/w"}, {"data", "a?c="}},
            fail("нет данных", "error"), "home", "$H/w");
        row("write, data without padding",
            {{"op", "write"}, {"key", "$K"}, {"path", "$H/w"}, {"data", "YWI"}}, fail("нет данных", "error"),
            "home", "$H/w");
        row("write, data with a line break",
            {{"op", "write"}, {"key", "$K"}, {"path", "$H/n/w"}, {"data", "YWJj\nZGVm"}},
            fail("нет данных", "error"), "home", "$H/n");
        row("write, data not a string", {{"op", "write"}, {"key", "$K"}, {"path", "$H/w"}, {"data", 5}},
            fail("нет данных", "error"), "home", "$H/w");
        row("write outside", {{"op", "write"}, {"key", "$K"}, {"path", "$R/w"}, {"data", "YWJj"}}, kOutside,
            "home", "$R/w");
        row("copy to outside", {{"op", "copy"}, {"key", "$K"}, {"from", "$H/file"}, {"to", "$R/x"}}, kOutside,
            "home", "$R/x");
        row("copy from outside", {{"op", "copy"}, {"key", "$K"}, {"from", "$R/no-tcc.db"}, {"to", "$H/x"}},
            kOutside, "home", "$H/x");
        row("copy without to", {{"op", "copy"}, {"key", "$K"}, {"from", "$H/file"}}, kOutside);
        row("copy from nothing", {{"op", "copy"}, {"key", "$K"}, {"from", "$H/none"}, {"to", "$H/x"}},
            fail("нет $H/none", "error"), "home", "$H/x");
        row("move into a secret", {{"op", "move"}, {"key", "$K"}, {"from", "$H/file"}, {"to", "$H/.gnupg/x"}},
            kOutside);
        row("move from a dangling link",
            {{"op", "move"}, {"key", "$K"}, {"from", "$H/dangling"}, {"to", "$H/x"}},
            fail("нет $H/dangling", "error"), "home", "$H/x");
        row("trash of nothing", {{"op", "trash"}, {"key", "$K"}, {"path", "$H/none"}},
            fail("нет $H/none", "error"));
        row("a path holding a NUL",
            {{"op", "mkdir"}, {"key", "$K"}, {"path", QStringLiteral("$H/.aws\u0000x")}}, kOutside, "home",
            "$H/.aws");
        row("a path from above the root", {{"op", "stat"}, {"key", "$K"}, {"path", "/../..$H/./file"}},
            {{"ok", true}, {"exists", true}, {"entry", QJsonObject{{"path", "$H/file"}, {"size", 5}}}});
        row("copy into itself", {{"op", "copy"}, {"key", "$K"}, {"from", "$H/t"}, {"to", "$H/t/d1/inner"}},
            fail("не кладу папку в неё саму: $H/t/d1/inner", "error"), "home", "$H/t/d1/inner");
        row("move below itself, nothing made on the way",
            {{"op", "move"}, {"key", "$K"}, {"from", "$H/t"}, {"to", "$H/t/new/inner"}},
            fail("не кладу папку в неё саму: $H/t/new/inner", "error"), "home", "$H/t/new");
        // A request of `op` with the key and `more`, on the chain of folders unless `more` names a path.
        const auto asking = [](const char* op) {
            return [op](QJsonObject more) {
                more.insert(QStringLiteral("op"), QString::fromLatin1(op));
                more.insert(QStringLiteral("key"), QStringLiteral("$K"));
                if (!more.contains(QStringLiteral("path")))
                    more.insert(QStringLiteral("path"), QStringLiteral("$H/t"));
                return more;
            };
        };
        const auto walk = asking("walk");
        const auto entries = [](int count) { return QJsonObject{{"ok", true}, {"entries", count}}; };
        row("walk without depth: the folder's own entries", walk({}), entries(1));
        row("walk, depth 20 as 8", walk({{"depth", 20}}), entries(9));
        row("walk, depth 8", walk({{"depth", 8}}), entries(9));
        row("walk, depth -3 as 0", walk({{"depth", -3}}), entries(1));
        row("walk, depth not whole", walk({{"depth", 2.5}}), entries(1));
        row("walk, depth a string", walk({{"depth", "3"}}), entries(1));
        row("walk, skipping a folder", walk({{"depth", 8}, {"skip", QJsonArray{"d3"}}}), entries(3));
        row("walk, skip not all strings", walk({{"depth", 8}, {"skip", QJsonArray{"d3", 5}}}), entries(9));
        row("walk of nothing", {{"op", "walk"}, {"key", "$K"}, {"path", "$H/none"}}, entries(0));
        row("list", {{"op", "list"}, {"key", "$K"}, {"path", "$H/t"}},
            {{"ok", true},
             {"entries", QJsonArray{QJsonObject{{"path", "$H/t/d1"}, {"name", "d1"}, {"dir", true}}}}});
        row("list of nothing", {{"op", "list"}, {"key", "$K"}, {"path", "$H/none"}},
            fail("нет папки $H/none", "error"));
        const auto newest = asking("newest");
        const auto mtime = [](double value) { return QJsonObject{{"ok", true}, {"mtime", value}}; };
        row("newest without depth: two levels down", newest({}), mtime(1002));
        row("newest, depth 9 as 4", newest({{"depth", 9}}), mtime(1005));
        row("newest, depth 0", newest({{"depth", 0}}), mtime(1001));
        row("newest, depth -1 as 0", newest({{"depth", -1}}), mtime(1001));
        row("stat", {{"op", "stat"}, {"key", "$K"}, {"path", "$H/file"}},
            {{"ok", true},
             {"exists", true},
             {"entry", QJsonObject{{"path", "$H/file"}, {"name", "file"}, {"dir", false}, {"size", 5}}}});
        const auto read = asking("read");
        row("read of 300 MiB without max", read({{"path", "$H/big"}}),
            fail("файл больше 268435456 байт", "error"));
        row("read of exactly max", read({{"path", "$H/exact"}, {"max", 1000}}),
            {{"ok", true},
             {"data", QString::fromLatin1(QByteArray(1000, 'x').toBase64())},
             {"entry", QJsonObject{{"path", "$H/exact"}, {"size", 1000}}}});
        row("read of an empty file", read({{"path", "$H/empty"}}),
            {{"ok", true}, {"data", ""}, {"entry", QJsonObject{{"path", "$H/empty"}, {"size", 0}}}});
        row("read of one byte over max", read({{"path", "$H/exact"}, {"max", 999}}),
            fail("файл больше 999 байт", "error"));
        row("read, max not whole", read({{"path", "$H/exact"}, {"max", 999.5}}),
            {{"ok", true}, {"data", QString::fromLatin1(QByteArray(1000, 'x').toBase64())}});
        row("read of a link to a big file", read({{"path", "$H/big-link"}, {"max", 1000}}),
            fail("файл больше 1000 байт", "error"));
        row("read of a FIFO", read({{"path", "$H/fifo"}}), fail("не читается $H/fifo", "error"));
        row("read of a folder", read({{"path", "$H/t"}}), fail("это папка: $H/t", "error"));
        row("read of a dangling link", read({{"path", "$H/dangling"}}),
            fail("нет файла $H/dangling", "error"));
        row("write", {{"op", "write"}, {"key", "$K"}, {"path", "$H/new/w.txt"}, {"data", "aGk="}},
            {{"ok", true}, {"entry", QJsonObject{{"path", "$H/new/w.txt"}, {"size", 2}}}});
        row("write of nothing", {{"op", "write"}, {"key", "$K"}, {"path", "$M/stick/empty"}, {"data", ""}},
            {{"ok", true}, {"entry", QJsonObject{{"path", "$M/stick/empty"}, {"size", 0}}}});
        row("copy", {{"op", "copy"}, {"key", "$K"}, {"from", "$H/file"}, {"to", "$M/stick/copy"}},
            {{"ok", true}, {"entry", QJsonObject{{"path", "$M/stick/copy"}, {"size", 5}}}});
        row("copy onto a file", {{"op", "copy"}, {"key", "$K"}, {"from", "$H/file"}, {"to", "$H/exact"}},
            fail("занято: $H/exact — копирую только на новое место", "error"));
        row("move", {{"op", "move"}, {"key", "$K"}, {"from", "$H/file"}, {"to", "$H/t/moved"}},
            {{"ok", true}, {"entry", QJsonObject{{"path", "$H/t/moved"}, {"size", 5}}}}, "home", "$H/file");
        row("mkdir", {{"op", "mkdir"}, {"key", "$K"}, {"path", "$M/stick/a/b"}}, {{"ok", true}});
        row("mkdir of a folder that is there", {{"op", "mkdir"}, {"key", "$K"}, {"path", "$H"}},
            {{"ok", true}});
        row("mkdir over a file", {{"op", "mkdir"}, {"key", "$K"}, {"path", "$H/file/x"}},
            fail("$H/file/x: Not a directory", "error"));
        const QString levels = QStringLiteral("/a").repeated(1000);
        row("mkdir of 1,000 new levels", {{"op", "mkdir"}, {"key", "$K"}, {"path", "$H/deep" + levels}},
            {{"ok", true}});
        // Past what the system takes as a path: said so, and nothing made on the way.
        const QString tooDeep = QStringLiteral("$H/deep") + levels + levels + levels;
        row("mkdir of a path too deep", {{"op", "mkdir"}, {"key", "$K"}, {"path", tooDeep}},
            fail(qPrintable(QStringLiteral("путь слишком глубок: ") + tooDeep), "error"), "home", "$H/deep");
    }
    void handle() {
        QFETCH(QJsonObject, request);
        QFETCH(QString, homeName);
        QFETCH(QJsonObject, expected);
        QFETCH(QString, absent);
        QVERIFY(writeFile(home() + QStringLiteral("/file"), "bytes"));
        QVERIFY(QFile::link(home() + QStringLiteral("/gone"), home() + QStringLiteral("/dangling")));
        // A chain of twelve folders, each a second newer than the one that holds it.
        QString chain = home() + QStringLiteral("/t");
        QStringList folders{chain};
        for (int i = 1; i <= 12; ++i)
            folders << (chain += QStringLiteral("/d%1").arg(i));
        QVERIFY(QDir().mkpath(chain));
        for (int i = 0; i < folders.size(); ++i)
            QVERIFY(setTime(folders.at(i), 1000 + i));
        // 300 MiB that take no room.
        QFile big(home() + QStringLiteral("/big"));
        QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(300LL << 20));
        big.close();
        QVERIFY(QFile::link(big.fileName(), home() + QStringLiteral("/big-link")));
        QVERIFY(writeFile(home() + QStringLiteral("/exact"), QByteArray(1000, 'x')));
        QVERIFY(writeFile(home() + QStringLiteral("/empty"), QByteArray()));
        QCOMPARE(::mkfifo(QFile::encodeName(home() + QStringLiteral("/fifo")).constData(), 0600), 0);
        const QString folder = root() + QLatin1Char('/') + homeName;
        const QJsonObject reply = LMAgentServer::handle(filled(request, places()).toObject(), kKey, folder);
        const QJsonObject want = filled(expected, places()).toObject();
        // A failure is exactly its three keys; a success has at least what the row names.
        if (want.value(QStringLiteral("ok")) == QJsonValue(false))
            QCOMPARE(reply, want);
        else
            QVERIFY2(holds(reply, want),
                     QJsonDocument(reply).toJson(QJsonDocument::Compact).left(2000).constData());
        if (!absent.isEmpty()) QVERIFY(!QFileInfo::exists(place(absent)));
        const QString op = request.value(QStringLiteral("op")).toString();
        const QString path = place(request.value(QStringLiteral("path")).toString());
        if (op == QLatin1String("mkdir") && reply.value("ok").toBool()) QVERIFY(QFileInfo(path).isDir());
        if (op == QLatin1String("write") && reply.value("ok").toBool())
            QCOMPARE(readFile(path),
                     QByteArray::fromBase64(request.value(QStringLiteral("data")).toString().toLatin1()));
    }

    // What the mode of a file or folder keeps from the agent, told apart from a want of full disk access
    // (a closed Documents folder says the agent lacks it).
    void closedPlaces_data() {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("closed");
        QTest::addColumn<QJsonObject>("expected");
        QTest::newRow("read of a closed file") << "read"
                                               << "$H/file" << fail("не читается $H/file", "error");
        QTest::newRow("read with Documents closed") << "read"
                                                    << "$H/Documents" << kNoFullDisk;
        QTest::newRow("list of a closed folder") << "list"
                                                 << "$H/folder" << fail("нет доступа к $H/folder", "error");
        QTest::newRow("list with Documents closed") << "list"
                                                    << "$H/Documents" << kNoFullDisk;
    }
    void closedPlaces() {
        QFETCH(QString, op);
        QFETCH(QString, closed);
        QFETCH(QJsonObject, expected);
        QVERIFY(writeFile(home() + QStringLiteral("/file"), "bytes"));
        QVERIFY(QDir().mkpath(home() + QStringLiteral("/folder")));
        QVERIFY(QDir().mkpath(home() + QStringLiteral("/Documents")));
        const QByteArray closedPath = QFile::encodeName(place(closed));
        QCOMPARE(::chmod(closedPath.constData(), 0), 0);
        const QString path =
            op == QLatin1String("read") ? QStringLiteral("$H/file") : QStringLiteral("$H/folder");
        const QJsonObject request{
            {QStringLiteral("op"), op}, {QStringLiteral("key"), kKey}, {QStringLiteral("path"), place(path)}};
        QJsonObject reply;
        {
            // Root passes every mode; the agent of a person does not.
            const WithoutOverride person;
            reply = LMAgentServer::handle(request, kKey, home());
        }
        ::chmod(closedPath.constData(), 0700);
        QCOMPARE(reply, filled(expected, places()).toObject());
    }

    // The server's own process with a borrowed identity: a set-user-id or set-group-id copy.
    void startRefusesABorrowedIdentity_data() {
        QTest::addColumn<bool>("group");
        QTest::newRow("user") << false;
        QTest::newRow("group") << true;
    }
    void startRefusesABorrowedIdentity() {
        QFETCH(bool, group);
        if (::getuid() != 0) QSKIP("only root can take another effective user or group and give it back");
        const QString path = root() + QStringLiteral("/agent/agent.sock");
        LMAgentServer server(path, kKey, home(), {});
        QCOMPARE(group ? ::setegid(65534) : ::seteuid(65534), 0);
        const LMFilesStatus started = server.start();
        QCOMPARE(group ? ::setegid(0) : ::seteuid(0), 0);
        QVERIFY(!started);
        QVERIFY2(started.error().text.startsWith(QStringLiteral("агент не запускается с чужими правами")),
                 qPrintable(started.error().text));
        QVERIFY(!QFileInfo::exists(path));
    }

    void startFails_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("inTheWay");
        QTest::addColumn<QString>("expected");
        QTest::newRow("a path of 104 bytes")
            << QStringLiteral("$LONG") << QString() << QStringLiteral("путь сокета длиннее 103 байт: %1");
        QTest::newRow("a folder at the socket")
            << QStringLiteral("$R/agent/agent.sock") << QStringLiteral("$R/agent/agent.sock/")
            << QStringLiteral("bind %1: Is a directory");
        QTest::newRow("a file at the folder")
            << QStringLiteral("$R/agent/agent.sock") << QStringLiteral("$R/agent")
            << QStringLiteral("$R/agent: File exists");
    }
    void startFails() {
        QFETCH(QString, path);
        QFETCH(QString, inTheWay);
        QFETCH(QString, expected);
        path = path == QLatin1String("$LONG")
                   ? root() + QLatin1Char('/') + QString(103 - root().size(), QLatin1Char('s'))
                   : place(path);
        const QString inTheWayPath = place(inTheWay);
        if (inTheWay.endsWith(QLatin1Char('/')))
            QVERIFY(QDir().mkpath(inTheWayPath));
        else if (!inTheWay.isEmpty())
            QVERIFY(writeFile(inTheWayPath, "x"));
        LMAgentServer server(path, kKey, home(), {});
        const LMFilesStatus started = server.start();
        QVERIFY(!started);
        QCOMPARE(started.error().text, place(expected).arg(path));
    }

    // One connection serves request after request; every failure is one log line, control
    // characters made harmless.
    void serve() {
        const QString path = root() + QStringLiteral("/agent/agent.sock");
        Log log;
        LMAgentServer server(path, kKey, home(), log.sink());
        QVERIFY(server.start());
        struct stat st {};
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
        QCOMPARE(st.st_mode, mode_t(S_IFSOCK | 0600));
        QCOMPARE(::lstat(QFile::encodeName(root() + QStringLiteral("/agent")).constData(), &st), 0);
        QCOMPARE(st.st_mode, mode_t(S_IFDIR | 0700));
        QCOMPARE(QDir(root() + QStringLiteral("/agent"))
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 (QStringList{QStringLiteral("agent.sock"), QStringLiteral("agent.sock.lock")}));

        Client client(path);
        QVERIFY(client.connected());
        QCOMPARE(QJsonDocument::fromJson(client.ask("not json")).object(), kBadKey);
        QCOMPARE(QJsonDocument::fromJson(client.ask("[1,2]")).object(), kBadKey);
        const QByteArray outside =
            "{\"op\":\"list\",\"key\":\"" + kKey.toLatin1() + "\",\"path\":\"/etc\\n\\u0007x\"}";
        QCOMPARE(QJsonDocument::fromJson(client.ask(outside)).object(), kOutside);
        const QByteArray copy =
            "{\"op\":\"copy\",\"key\":\"" + kKey.toLatin1() + "\",\"from\":\"/a\",\"to\":\"/b\"}";
        QCOMPARE(QJsonDocument::fromJson(client.ask(copy)).object(), kOutside);
        const QByteArray ping = "{\"op\":\"ping\",\"key\":\"" + kKey.toLatin1() + "\"}";
        const QJsonObject pong = QJsonDocument::fromJson(client.ask(ping)).object();
        QCOMPARE(pong.value(QStringLiteral("ok")), QJsonValue(true));
        QCOMPARE(pong.value(QStringLiteral("home")).toString(), home());
        // A read's line is the wire form of the whole reply, its Base64 slashes as they are.
        QVERIFY(writeFile(home() + QStringLiteral("/slashes"), QByteArray(3000, '\xff')));
        const QJsonObject read{{QStringLiteral("op"), QStringLiteral("read")},
                               {QStringLiteral("key"), kKey},
                               {QStringLiteral("path"), home() + QStringLiteral("/slashes")}};
        const QByteArray line = client.ask(Json::write(read, LMUnixSocket::wire));
        QVERIFY(line.startsWith("{\"data\":\"////"));
        QCOMPARE(line, Json::write(LMAgentServer::handle(read, kKey, home()), LMUnixSocket::wire));
        QCOMPARE(QJsonDocument::fromJson(line).object().value(QStringLiteral("data")).toString(),
                 QString::fromLatin1(QByteArray(3000, '\xff').toBase64()));
        QCOMPARE(log.lines(), (QStringList{QStringLiteral("? : неверный ключ вельты"),
                                           QStringLiteral("? : неверный ключ вельты"),
                                           QStringLiteral("list /etc??x: путь вне дома или секрет"),
                                           QStringLiteral("copy /a: путь вне дома или секрет")}));
    }

    // A walk's line, written without building its objects, is byte for byte the wire form of the reply
    // built from the walk's entries: names that need escapes, composed and decomposed letters, links.
    void walkLine() {
        const QString odd = home() + QStringLiteral("/odd");
        const QStringList names{
            QStringLiteral("a b"),          QStringLiteral("quote\"d"),
            QStringLiteral("back\\slash"),  QStringLiteral("tab\tnew\nline\u0001\u001f\u007f"),
            QStringLiteral("Проект.app"),   QStringLiteral("e\u0301"),
            QStringLiteral("\u00e9x"),      QString::fromUcs4(U"\U0001F600 z"),
            QStringLiteral("slash/inside"), QStringLiteral(".hidden")};
        for (const QString& name : names) {
            const QString folder =
                odd + QLatin1Char('/') + QString(name).replace(QLatin1Char('/'), QLatin1Char('_'));
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(writeFile(folder + QLatin1Char('/') + name.section(QLatin1Char('/'), -1), "xyz"));
        }
        QCOMPARE(::symlink("a b", QFile::encodeName(odd + QStringLiteral("/to folder")).constData()), 0);
        QCOMPARE(::symlink("none", QFile::encodeName(odd + QStringLiteral("/dangling")).constData()), 0);
        // Whole and fractional times.
        const timespec whole[2] = {{1700000000, 0}, {1700000000, 0}};
        const timespec fraction[2] = {{1700000000, 250000000}, {1700000000, 250000000}};
        QCOMPARE(
            ::utimensat(AT_FDCWD, QFile::encodeName(odd + QStringLiteral("/a b/a b")).constData(), whole, 0),
            0);
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(odd + QStringLiteral("/e\u0301")).constData(),
                             fraction, 0),
                 0);

        const QString path = root() + QStringLiteral("/agent/agent.sock");
        Log log;
        LMAgentServer server(path, kKey, home(), log.sink());
        QVERIFY(server.start());
        Client client(path);
        QVERIFY(client.connected());
        for (const QJsonValue& skip :
             {QJsonValue(QJsonValue::Undefined), QJsonValue(QJsonArray{QStringLiteral("a b")})}) {
            QJsonObject walk{{QStringLiteral("op"), QStringLiteral("walk")},
                             {QStringLiteral("key"), kKey},
                             {QStringLiteral("path"), odd},
                             {QStringLiteral("depth"), 3}};
            if (!skip.isUndefined()) walk.insert(QStringLiteral("skip"), skip);
            const QSet<QString> skipped =
                skip.isUndefined() ? LMFiles::defaultSkip : QSet<QString>{QStringLiteral("a b")};
            QJsonArray entries;
            // The agent lists the link to a folder but never enters it.
            for (const LMFileEntry& entry : LMLocalFiles::walk(odd, 3, skipped))
                if (!entry.path.startsWith(odd + QStringLiteral("/to folder/"))) entries.append(entry.json());
            QVERIFY(entries.size() > 10);
            const QJsonObject built{{QStringLiteral("entries"), entries}, {QStringLiteral("ok"), true}};
            const QByteArray line = client.ask(Json::write(walk, LMUnixSocket::wire));
            QCOMPARE(line, Json::write(built, LMUnixSocket::wire));
            QCOMPARE(LMAgentServer::handle(walk, kKey, home()), built);
        }
        // An empty walk.
        const QJsonObject none{{QStringLiteral("op"), QStringLiteral("walk")},
                               {QStringLiteral("key"), kKey},
                               {QStringLiteral("path"), odd + QStringLiteral("/none")}};
        QCOMPARE(client.ask(Json::write(none, LMUnixSocket::wire)),
                 QByteArray("{\"entries\":[],\"ok\":true}"));
    }

    // stop removes the socket file at once; a connection being served finishes its request.
    void stopWhileServing() {
        const QString path = root() + QStringLiteral("/agent/agent.sock");
        LMAgentServer server(path, kKey, home(), {});
        QVERIFY(server.start());
        const QByteArray ping = "{\"op\":\"ping\",\"key\":\"" + kKey.toLatin1() + "\"}";
        Client client(path);
        QVERIFY(client.connected());
        // Answered once: the connection is being served.
        QVERIFY(!client.ask(ping).isEmpty());
        server.stop();
        QVERIFY(!QFileInfo::exists(path));
        QCOMPARE(QJsonDocument::fromJson(client.ask(ping)).object().value(QStringLiteral("ok")),
                 QJsonValue(true));
        QCOMPARE(LMUnixSocket::roundTrip(path, ping + '\n', 5).error(), LMFilesError::needsAgent());
        // Started again on the same path, past the socket file of an earlier run.
        LMAgentServer again(path, kKey, home(), {});
        QVERIFY(again.start());
        QVERIFY(LMUnixSocket::roundTrip(path, ping + '\n', 5));
    }

    // One server per socket: a second one says the first is there and leaves its socket alone, and the
    // accept thread goes by its name.
    void oneServerPerSocket() {
        const QString path = root() + QStringLiteral("/agent/agent.sock");
        const QByteArray ping = "{\"op\":\"ping\",\"key\":\"" + kKey.toLatin1() + "\"}\n";
        LMAgentServer first(path, kKey, home(), {});
        QVERIFY(first.start());
        struct stat before {};
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &before), 0);
        {
            LMAgentServer second(path, kKey, home(), {});
            const LMFilesStatus started = second.start();
            QVERIFY(!started);
            QCOMPARE(started.error().text, QStringLiteral("агент уже запущен: ") + path);
        }
        struct stat after {};
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
        QVERIFY(LMUnixSocket::roundTrip(path, ping, 5));
        QStringList names;
        for (const QString& task :
             QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            names << QString::fromLatin1(
                readFile(QStringLiteral("/proc/self/task/") + task + QStringLiteral("/comm")).trimmed());
        // The kernel keeps 15 bytes of a thread's name.
        QCOMPARE(names.count(QStringLiteral("delmar-agent-ac")), 1);
        first.stop();
        LMAgentServer third(path, kKey, home(), {});
        QVERIFY(third.start());
    }

    // A server that never started leaves another's socket alone.
    void stopWithoutStart() {
        const QString path = root() + QStringLiteral("/agent/agent.sock");
        LMAgentServer running(path, kKey, home(), {});
        QVERIFY(running.start());
        {
            LMAgentServer idle(path, kKey, home(), {});
            idle.stop();
        }
        QVERIFY(QFileInfo::exists(path));
    }

    // A walk lists a link as what it leads to inside the area but never enters one, lists one that
    // leads to a secret place or out of the area as the link itself (its own status, not followed),
    // leaves out one that leads nowhere, and never enters a secret place itself.
    void walksNeverFollowLinks() {
        QVERIFY(QDir().mkpath(home() + QStringLiteral("/.ssh")));
        QVERIFY(writeFile(home() + QStringLiteral("/.ssh/id_rsa"), "secret"));
        QVERIFY(QDir().mkpath(home() + QStringLiteral("/Library/Keychains")));
        QVERIFY(writeFile(home() + QStringLiteral("/Library/Keychains/login.keychain"), "secret"));
        QVERIFY(QDir().mkpath(home() + QStringLiteral("/docs")));
        QVERIFY(writeFile(home() + QStringLiteral("/docs/a"), "a"));
        QVERIFY(QDir().mkpath(home() + QStringLiteral("/t")));
        QVERIFY(QFile::link(home() + QStringLiteral("/.ssh"), home() + QStringLiteral("/t/to-ssh")));
        QVERIFY(QFile::link(QStringLiteral("../.ssh/id_rsa"), home() + QStringLiteral("/t/to-key")));
        QVERIFY(QFile::link(home() + QStringLiteral("/docs"), home() + QStringLiteral("/t/to-docs")));
        QVERIFY(QFile::link(QStringLiteral("/etc"), home() + QStringLiteral("/t/to-etc")));
        QVERIFY(QFile::link(QStringLiteral("gone"), home() + QStringLiteral("/t/to-nothing")));
        const auto paths = [&](const char* op, const QString& path) {
            const QJsonObject request{{QStringLiteral("op"), QString::fromLatin1(op)},
                                      {QStringLiteral("key"), kKey},
                                      {QStringLiteral("path"), path},
                                      {QStringLiteral("depth"), 4}};
            QStringList found;
            for (const QJsonValue& entry :
                 LMAgentServer::handle(request, kKey, home()).value(QStringLiteral("entries")).toArray())
                found << entry.toObject().value(QStringLiteral("path")).toString().mid(home().size());
            return found;
        };
        const QStringList links{QStringLiteral("/t/to-docs"), QStringLiteral("/t/to-etc"),
                                QStringLiteral("/t/to-key"), QStringLiteral("/t/to-ssh")};
        QCOMPARE(paths("walk", home() + QStringLiteral("/t")), links);
        QCOMPARE(paths("list", home() + QStringLiteral("/t")), links);
        // The refused ones as links: no folder, the link's own size.
        const QJsonObject listed =
            LMAgentServer::handle({{QStringLiteral("op"), QStringLiteral("list")},
                                   {QStringLiteral("key"), kKey},
                                   {QStringLiteral("path"), home() + QStringLiteral("/t")}},
                                  kKey, home());
        QHash<QString, QJsonObject> entries;
        for (const QJsonValue& entry : listed.value(QStringLiteral("entries")).toArray())
            entries.insert(entry.toObject().value(QStringLiteral("name")).toString(), entry.toObject());
        QCOMPARE(entries.value(QStringLiteral("to-docs")).value(QStringLiteral("dir")), QJsonValue(true));
        QCOMPARE(entries.value(QStringLiteral("to-etc")).value(QStringLiteral("dir")), QJsonValue(false));
        QCOMPARE(entries.value(QStringLiteral("to-etc")).value(QStringLiteral("size")), QJsonValue(4));
        QCOMPARE(entries.value(QStringLiteral("to-ssh")).value(QStringLiteral("dir")), QJsonValue(false));
        QCOMPARE(entries.value(QStringLiteral("to-ssh")).value(QStringLiteral("size")),
                 QJsonValue(qint64(QFile::encodeName(home() + QStringLiteral("/.ssh")).size())));
        const QStringList all = paths("walk", home());
        QVERIFY2(all.contains(QStringLiteral("/Library/Keychains")), qPrintable(all.join(' ')));
        QVERIFY2(!all.contains(QStringLiteral("/Library/Keychains/login.keychain")),
                 qPrintable(all.join(' ')));
        QVERIFY(!all.contains(QStringLiteral("/t/to-docs/a")));
        QVERIFY(!all.contains(QStringLiteral("/t/to-ssh/id_rsa")));
        QVERIFY(!all.contains(QStringLiteral("/t/to-etc/hosts")));
        QVERIFY(all.contains(QStringLiteral("/docs/a")));
    }

    // A copy never makes a link that the rules would refuse where it now lies: a link copied as it is,
    // alone or inside a folder, that leads out of the area from its new place is taken back.
    void copyMakesNoRefusedLink_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("refused");
        QTest::newRow("a link alone") << QStringLiteral("/d/e/f/up") << QStringLiteral("/up") << true;
        QTest::newRow("a link in a folder") << QStringLiteral("/d/e/f") << QStringLiteral("/f") << true;
        QTest::newRow("a link that still leads inside")
            << QStringLiteral("/d/e/f") << QStringLiteral("/d/g/f") << false;
    }
    void copyMakesNoRefusedLink() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, refused);
        QVERIFY(QDir().mkpath(home() + QStringLiteral("/x")));
        QVERIFY(QDir().mkpath(home() + QStringLiteral("/d/e/f")));
        // From d/e/f it leads to x in the home folder; from one or two levels up, out of it.
        QVERIFY(QFile::link(QStringLiteral("../../../x"), home() + QStringLiteral("/d/e/f/up")));
        const QJsonObject reply = LMAgentServer::handle({{QStringLiteral("op"), QStringLiteral("copy")},
                                                         {QStringLiteral("key"), kKey},
                                                         {QStringLiteral("from"), home() + from},
                                                         {QStringLiteral("to"), home() + to}},
                                                        kKey, home());
        if (refused) {
            QCOMPARE(reply, kOutside);
            QVERIFY(!QFileInfo::exists(home() + to) && !QFileInfo(home() + to).isSymLink());
        } else {
            QCOMPARE(reply.value(QStringLiteral("ok")), QJsonValue(true));
            QCOMPARE(QFileInfo(home() + to + QStringLiteral("/up")).symLinkTarget(),
                     home() + QStringLiteral("/x"));
        }
    }

    // One thread swaps an allowed folder and a link to a secret place while every operation is asked
    // thousands of times through the swapped name: nothing ever lands in the secret place or comes out of
    // it.
    void linksSwappedMeanwhile_data() {
        QTest::addColumn<QJsonObject>("request");
        QTest::addColumn<int>("rounds");
        // Fewer rounds where each one writes to the disk.
        const auto row = [](const char* name, QJsonObject request) {
            const bool writes = !QStringList{"list", "walk", "stat", "newest", "read"}.contains(
                request.value(QStringLiteral("op")).toString());
            QTest::newRow(name) << request << (writes ? 1000 : 3000);
        };
        row("list", {{"op", "list"}, {"path", "$H/swap"}});
        row("walk", {{"op", "walk"}, {"path", "$H/swap"}, {"depth", 2}});
        row("stat", {{"op", "stat"}, {"path", "$H/swap/only-secret"}});
        row("newest", {{"op", "newest"}, {"path", "$H/swap"}, {"depth", 2}});
        row("read", {{"op", "read"}, {"path", "$H/swap/id_rsa"}});
        row("write", {{"op", "write"}, {"path", "$H/swap/w$N"}, {"data", "eA=="}});
        row("mkdir", {{"op", "mkdir"}, {"path", "$H/swap/m$N/x"}});
        row("trash", {{"op", "trash"}, {"path", "$H/swap/victim"}});
        row("copy from", {{"op", "copy"}, {"from", "$H/swap/id_rsa"}, {"to", "$H/out/c$N"}});
        row("copy into", {{"op", "copy"}, {"from", "$H/plain"}, {"to", "$H/swap/c$N"}});
        row("copy of the swapped name", {{"op", "copy"}, {"from", "$H/swap"}, {"to", "$H/out/s$N"}});
        row("move from", {{"op", "move"}, {"from", "$H/swap/victim"}, {"to", "$H/out/m$N"}});
        row("move into", {{"op", "move"}, {"from", "$H/out/p$N"}, {"to", "$H/swap/p$N"}});
    }
    void linksSwappedMeanwhile() {
        QFETCH(QJsonObject, request);
        QFETCH(int, rounds);
        // Also as a person's agent, whose every permission counts.
        if (!runUnprivileged()) return;
        const QString ssh = home() + QStringLiteral("/.ssh");
        const QString real = home() + QStringLiteral("/swap");
        const QString link = home() + QStringLiteral("/other");
        QVERIFY(QDir().mkpath(ssh + QStringLiteral("/sub")));
        QVERIFY(QDir().mkpath(real + QStringLiteral("/sub")));
        QVERIFY(QDir().mkpath(home() + QStringLiteral("/out")));
        QVERIFY(writeFile(home() + QStringLiteral("/plain"), "plain"));
        for (const char* name : {"id_rsa", "only-secret", "victim"}) {
            QVERIFY(writeFile(ssh + QLatin1Char('/') + QLatin1String(name), "SECRET"));
            QVERIFY(setTime(ssh + QLatin1Char('/') + QLatin1String(name), 2'000'000'000));
        }
        QVERIFY(setTime(ssh + QStringLiteral("/sub"), 2'000'000'000));
        QVERIFY(setTime(ssh, 2'000'000'000));
        QVERIFY(writeFile(real + QStringLiteral("/id_rsa"), "public"));
        QVERIFY(QFile::link(ssh, link));
        const QByteArray saved = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(home() + QStringLiteral("/.local/share")));
        const auto restore = qScopeGuard([&] { qputenv("XDG_DATA_HOME", saved); });
        const auto secretPlace = [&] {
            QStringList lines;
            QDirIterator it(ssh, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                lines << path.mid(ssh.size()) + QLatin1Char(' ') + QString::fromLatin1(readFile(path));
            }
            lines.sort();
            return lines;
        };
        const QStringList before = secretPlace();
        // The folder itself, wherever its name is: its victim is put back before every round.
        const Fd folder(::open(QFile::encodeName(real).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        QVERIFY(folder);

        std::atomic<bool> done{false};
        std::thread swapper([&] {
            const QByteArray a = QFile::encodeName(real);
            const QByteArray b = QFile::encodeName(link);
            // Yielding between swaps: the requests meet both states without waiting on the folder's lock.
            while (!done.load()) {
                (void)::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE);
                std::this_thread::yield();
            }
        });
        int answered = 0;
        QStringList leaks;
        for (int round = 0; round < rounds && leaks.size() < 5; ++round) {
            const Fd victim(::openat(folder.get(), "victim", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
            if (request.value(QStringLiteral("op")) == QLatin1String("move"))
                (void)writeFile(home() + QStringLiteral("/out/p%1").arg(round), "plain");
            QJsonObject asked = filled(request, places()).toObject();
            asked.insert(QStringLiteral("key"), kKey);
            for (const char* field : {"path", "from", "to"})
                if (asked.contains(QLatin1String(field)))
                    asked.insert(QLatin1String(field),
                                 asked.value(QLatin1String(field))
                                     .toString()
                                     .replace(QStringLiteral("$N"), QString::number(round)));
            const QJsonObject reply = LMAgentServer::handle(asked, kKey, home());
            if (reply.value(QStringLiteral("ok")).toBool()) ++answered;
            const QByteArray text = QJsonDocument(reply).toJson(QJsonDocument::Compact);
            if (text.contains("only-secret") || text.contains(QByteArray("SECRET").toBase64()) ||
                text.contains("2000000000") || text.contains("\"exists\":true"))
                leaks << QString::fromUtf8(text);
        }
        done = true;
        swapper.join();
        QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join(QLatin1Char('\n'))));
        // The swap was seen both ways: some requests went through.
        QVERIFY(answered > 0);
        QCOMPARE(secretPlace(), before);
        QDirIterator out(home() + QStringLiteral("/out"), QDir::Files);
        while (out.hasNext()) {
            const QString path = out.next();
            QVERIFY2(readFile(path) != "SECRET", qPrintable(path));
        }
        // Nor is a link to the secret place left where the copies went.
        QDirIterator links(home() + QStringLiteral("/out"),
                           QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot,
                           QDirIterator::Subdirectories);
        while (links.hasNext()) {
            const QFileInfo found(links.next());
            if (found.isSymLink())
                QVERIFY2(!found.canonicalFilePath().startsWith(ssh), qPrintable(found.filePath()));
        }
    }

    // Every seat held by a connection that sends nothing: the next ping takes the seat of the one
    // that has waited longest for its request, before and after those connections showed the key.
    void idleConnectionsGiveWay_data() {
        QTest::addColumn<bool>("keyed");
        QTest::newRow("before the key") << false;
        QTest::newRow("after the key") << true;
    }
    void idleConnectionsGiveWay() {
        QFETCH(bool, keyed);
        const QString path = root() + QStringLiteral("/agent/agent.sock");
        LMAgentServer server(path, kKey, home(), {});
        QVERIFY(server.start());
        const QByteArray ping = "{\"op\":\"ping\",\"key\":\"" + kKey.toLatin1() + "\"}";
        std::vector<std::unique_ptr<Client>> idle;
        for (int i = 0; i < UnixSocket::seats(64); ++i) {
            idle.push_back(std::make_unique<Client>(path));
            QVERIFY(idle.back()->connected());
            if (keyed) QVERIFY(!idle.back()->ask(ping).isEmpty());
        }
        const LMFilesResult<QByteArray> pong = LMUnixSocket::roundTrip(path, ping + '\n', 60);
        QVERIFY2(pong, pong ? "" : qPrintable(pong.error().description()));
        QCOMPARE(QJsonDocument::fromJson(*pong).object().value(QStringLiteral("ok")), QJsonValue(true));
        if (!keyed) return;
        // The first to fall idle went; the one idle for the shortest time is still served.
        QVERIFY(idle.front()->ended(60'000));
        QVERIFY(!idle.back()->ended(0));
        QVERIFY(!idle.back()->ask(ping).isEmpty());
    }

    // A first line that has not shown the key is read only a little way: the agent ends the connection
    // long before the line does.
    // A write's plain Base64 is taken where it lies among the line's own members, wherever they put
    // it; what JSON would read otherwise is left to JSON, and the two readings agree.
    void writeDataWhereItLies_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("first") << QByteArray("{\"data\":\"YWJj\",\"key\":\"k\",\"op\":\"write\"}")
                               << QByteArray("YWJj");
        QTest::newRow("last, as the client writes it")
            << QByteArray("{\"key\":\"k\",\"op\":\"write\",\"v\":1,\"path\":\"/a\",\"data\":\"YWJj\"}")
            << QByteArray("YWJj");
        QTest::newRow("between") << QByteArray("{\"key\":\"k\",\"data\":\"YWJj\",\"path\":\"/a\"}")
                                 << QByteArray("YWJj");
        QTest::newRow("inside another member")
            << QByteArray("{\"key\":\"k\",\"o\":{\"data\":\"YWJj\"},\"path\":\"/a\"}") << QByteArray();
        QTest::newRow("a later one") << QByteArray("{\"key\":\"k\",\"data\":\"YWJj\",\"data\":\"ZGVm\"}")
                                     << QByteArray();
        QTest::newRow("after an unclosed string")
            << QByteArray("{\"key\":\"k,\"data\":\"YWJj\"}") << QByteArray();
        QTest::newRow("a comma before the end") << QByteArray("{\"data\":\"YWJj\", }") << QByteArray();
        QTest::newRow("a comma after the brace")
            << QByteArray("{ ,\"data\":\"YWJj\",\"data\":\"\"}") << QByteArray();
    }
    void writeDataWhereItLies() {
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, data);
        const std::optional<LMAgentReply::Parsed> parsed = LMAgentReply::parse(line);
        QCOMPARE(parsed && parsed->data ? parsed->data->toByteArray() : QByteArray(), data);
        if (!parsed) return;
        QJsonObject joined = parsed->fields;
        if (parsed->data) joined.insert(QStringLiteral("data"), QString::fromLatin1(*parsed->data));
        QCOMPARE(joined, QJsonDocument::fromJson(line).object());
    }

    void firstLineWithoutKeyCut_data() {
        QTest::addColumn<QByteArray>("head");
        QTest::newRow("no JSON") << QByteArray("xxxx");
        QTest::newRow("no key") << QByteArray("{\"op\":\"write\",\"data\":\"");
        QTest::newRow("the key after the data") << QByteArray("{\"data\":\"");
        QTest::newRow("a wrong key") << QByteArray("{\"key\":\"" + QByteArray(64, 'a') + "\",\"data\":\"");
    }
    void firstLineWithoutKeyCut() {
        QFETCH(QByteArray, head);
        const QString path = root() + QStringLiteral("/agent/agent.sock");
        LMAgentServer server(path, kKey, home(), {});
        QVERIFY(server.start());
        Client client(path);
        QVERIFY(client.connected());
        constexpr qsizetype line = 64 << 20;
        const qsizetype sent = client.send(head + QByteArray(line - head.size(), 'A'));
        QVERIFY2(sent < (4 << 20), qPrintable(QString::number(sent)));
        QVERIFY(client.ended(60'000));
    }

    // A first line that shows the right key first may be as long as any other; the kit's client
    // writes the key first, so a large write on a connection of its own goes through, also one whose
    // Base64 is made in pieces as the line goes out.
    void firstLineWithKeyRead_data() {
        QTest::addColumn<bool>("streamed");
        QTest::newRow("one request line") << false;
        QTest::newRow("streamed write") << true;
    }
    void firstLineWithKeyRead() {
        QFETCH(bool, streamed);
        LMAgentServer server(LMAgent::socketPath(), kKey, home(), {});
        QVERIFY(server.start());
        QVERIFY(writeFile(LMAgent::keyPath(), kKey.toLatin1()));
        const QByteArray data(3 << 20, '\x7f');
        const QString path = home() + QStringLiteral("/large");
        if (streamed) {
            const LMFilesStatus written = LMAgentRead::write(path, data, 60);
            QVERIFY2(written, written ? "" : qPrintable(written.error().description()));
        } else {
            const LMFilesResult<QJsonObject> written =
                LMAgent::call(QStringLiteral("write"),
                              {{QStringLiteral("path"), path},
                               {QStringLiteral("data"), QString::fromLatin1(data.toBase64())}},
                              60);
            QVERIFY2(written, written ? "" : qPrintable(written.error().description()));
        }
        QCOMPARE(readFile(path), data);
    }

    // A first request that trickles in is ended when the whole of it has taken too long, however
    // often a byte arrives.
    void tricklingFirstRequestEnded() {
        const QString path = root() + QStringLiteral("/agent/agent.sock");
        LMAgentServer server(path, kKey, home(), {});
        QVERIFY(server.start());
        Client client(path);
        QVERIFY(client.connected());
        int sent = 0;
        while (sent < 600 && !client.ended(100))
            sent += static_cast<int>(client.send("{"));
        QVERIFY2(sent < 600, qPrintable(QString::number(sent)));
    }

    void allowed_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        const QString refused;
        QTest::newRow("the home folder") << "$H"
                                         << "$H";
        QTest::newRow("a trailing slash") << "$H/"
                                          << "$H";
        QTest::newRow("inside") << "$H/a/./b//c/"
                                << "$H/a/b/c";
        QTest::newRow("up and out to /etc") << "$H/../../../../../../../../etc" << refused;
        QTest::newRow("a neighbour") << "$H/../home2/x" << refused;
        QTest::newRow("a longer name") << "$H2/x" << refused;
        QTest::newRow("the root") << "/" << refused;
        QTest::newRow("empty") << "" << refused;
        QTest::newRow("relative") << "home/x" << refused;
        QTest::newRow("the start-up disk") << "/Volumes/Macintosh HD/Users/p/x" << refused;
        QTest::newRow("a volume") << "/Volumes/Backup/x"
                                  << "/Volumes/Backup/x";
        QTest::newRow("the volumes themselves") << "/Volumes" << refused;
        QTest::newRow("the volumes with a slash") << "/Volumes/" << refused;
        QTest::newRow("removable media") << "$M/stick/file"
                                         << "$M/stick/file";
        QTest::newRow("the media folder itself") << "$M" << refused;
        QTest::newRow("a link into a secret") << "$H/k" << refused;
        QTest::newRow("a link outside") << "$H/hosts" << refused;
        QTest::newRow("through a linked folder, not yet there") << "$H/Documents/new/a.txt"
                                                                << "$H/Documents/new/a.txt";
        QTest::newRow("the keychains") << "$H/Library/Keychains" << refused;
        QTest::newRow("the keychains with a slash") << "$H/Library/Keychains/" << refused;
        QTest::newRow("the keychains through /./") << "$H/Library/./Keychains/login" << refused;
        QTest::newRow("the keychains through //") << "$H//Library/Keychains" << refused;
        QTest::newRow("a name that only begins like a secret") << "$H/.sshx"
                                                               << "$H/.sshx";
        QTest::newRow("a secret through a linked home") << "$R/linked-home/.ssh/id" << refused;
        QTest::newRow("the agent's folder") << "$H/agent-folder" << refused;
        QTest::newRow("the keyring") << "$H/.local/share/keyrings/login.keyring" << refused;
        QTest::newRow("kwallet") << "$H/.local/share/kwalletd/kdewallet.kwl" << refused;
    }
    void allowed() {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QVERIFY(QDir().mkpath(home() + QStringLiteral("/.ssh")));
        QVERIFY(writeFile(home() + QStringLiteral("/.ssh/id"), "secret"));
        QVERIFY(QFile::link(home() + QStringLiteral("/.ssh/id"), home() + QStringLiteral("/k")));
        QVERIFY(QFile::link(QStringLiteral("/etc/hosts"), home() + QStringLiteral("/hosts")));
        QVERIFY(QDir().mkpath(media() + QStringLiteral("/Data/Docs")));
        QVERIFY(QFile::link(media() + QStringLiteral("/Data/Docs"), home() + QStringLiteral("/Documents")));
        QVERIFY(QFile::link(home(), root() + QStringLiteral("/linked-home")));
        const std::optional<QString> given =
            path.isEmpty() ? std::optional<QString>() : std::optional<QString>(place(path));
        const std::optional<QString> got = LMAgentServer::allowed(given, home());
        QCOMPARE(got.value_or(QStringLiteral("<refused>")),
                 expected.isEmpty() ? QStringLiteral("<refused>") : place(expected));
        // Through a home folder given by its link, the same.
        const std::optional<QString> linked =
            LMAgentServer::allowed(given, root() + QStringLiteral("/linked-home"));
        QCOMPARE(linked.has_value(), got.has_value());
    }

    void forbiddenPlaces() {
        QCOMPARE(LMAgentServer::forbidden().size(), 11);
        for (const QString& name : LMAgentServer::forbidden()) {
            QVERIFY2(!LMAgentServer::allowed(home() + QLatin1Char('/') + name, home()), qPrintable(name));
            QVERIFY2(!LMAgentServer::allowed(home() + QLatin1Char('/') + name + QStringLiteral("/x"), home()),
                     qPrintable(name));
            QVERIFY2(LMAgentServer::allowed(home() + QLatin1Char('/') + name + QLatin1Char('x'), home()),
                     qPrintable(name));
        }
        QVERIFY(!LMAgentServer::allowed(std::nullopt, home()));
        // An empty home folder holds nothing.
        QVERIFY(!LMAgentServer::allowed(home(), QString()));
    }

    // Besides the volumes, the places where this user's removable media are mounted.
    void mediaRootsOfTheUser() {
        if (!isChildRun()) return runInChild(QProcessEnvironment::systemEnvironment());
        const QString user = QFile::decodeName(::getpwuid(::getuid())->pw_name);
        QCOMPARE(
            LMAgentServer::mediaRoots(),
            (QStringList{QStringLiteral("/Volumes/"), QStringLiteral("/media/") + user + QLatin1Char('/'),
                         QStringLiteral("/run/media/") + user + QLatin1Char('/')}));
        QVERIFY(
            LMAgentServer::allowed(QStringLiteral("/media/") + user + QStringLiteral("/stick/x"), home()));
        QVERIFY(!LMAgentServer::allowed(QStringLiteral("/media/") + user, home()));
        QVERIFY(
            !LMAgentServer::allowed(QStringLiteral("/media/") + user + QStringLiteral("x/stick"), home()));
        QVERIFY(
            LMAgentServer::allowed(QStringLiteral("/run/media/") + user + QStringLiteral("/stick"), home()));
        QVERIFY(!LMAgentServer::allowed(QStringLiteral("/run/media/someone-else/stick"), home()));
    }

    void realPath_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("the root") << "/"
                                  << "/";
        QTest::newRow("a linked folder") << "$H/Documents"
                                         << "$M/Data/Docs";
        QTest::newRow("below it, not yet there") << "$H/Documents/new/a.txt"
                                                 << "$M/Data/Docs/new/a.txt";
        QTest::newRow("a link to a file") << "$H/k"
                                          << "$H/.ssh/id";
        QTest::newRow("nothing there") << "$H/none/deeper"
                                       << "$H/none/deeper";
        QTest::newRow("relative, nothing resolves") << "no-such/x"
                                                    << "no-such/x";
    }
    void realPath() {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QVERIFY(QDir().mkpath(home() + QStringLiteral("/.ssh")));
        QVERIFY(writeFile(home() + QStringLiteral("/.ssh/id"), "secret"));
        QVERIFY(QFile::link(home() + QStringLiteral("/.ssh/id"), home() + QStringLiteral("/k")));
        QVERIFY(QDir().mkpath(media() + QStringLiteral("/Data/Docs")));
        QVERIFY(QFile::link(media() + QStringLiteral("/Data/Docs"), home() + QStringLiteral("/Documents")));
        QCOMPARE(LMAgentServer::realPath(place(path)), place(expected));
    }
};

QTEST_GUILESS_MAIN(TestAgentServer)
#include "TestAgentServer.moc"
