// Discovery and installs against stand-ins of the other apps: a loopback node app, an installer tool
// in a temporary home, PAM services that let in or refuse, and a clock moved by hand.
#include "kit/devices/Elsewhere.h"
#include "kit/devices/Macs.h"
#include "platform/Clock.h"
#include "platform/Loopback.h"
#include "platform/OwnerAuth.h"
#include "tests/TestSupport.h"
#include "tests/WebFake.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

// Checks device discovery and installs through LMElsewhere's own calls, then reads back the
// devices, notes, readiness and job records it holds. An install first needs the owner's approval.
// A Mac job then goes over HTTP to the fake node app and is followed by ticket polls that advance
// only with the fake clock, while a phone job runs the shell script written by tool(). The tests
// share one temporary HOME, one PAM directory, one clock and one node app. init() renews the
// token, the permitting PAM service, the request log and the prompt count; the tool script and
// other files under HOME stay, so a test that depends on them writes or removes them itself.
Q_DECLARE_METATYPE(LMDevice)

namespace {

using State = LMInstallJob::State;
// Upper limit in milliseconds for one wait. The QTRY macros go on as soon as their condition
// holds, so a large value costs time only when a test fails.
constexpr int patience = 30'000;

// Has no co_await, and a QCoro task starts at once, so the reply is already there when the caller
// awaits it. macInstall() relies on this to see the first job lines before install() returns.
QCoro::Task<OwnerAuth::Reply> typed() {
    co_return OwnerAuth::Reply{QStringLiteral("typed"), {}};
}

// A copy of what the finish callback was given, kept by value so that it can be compared with the
// model's own record after the callback has returned.
struct Finished {
    QString project;
    QString name;
    QString device;
    LMInstallJob job;
};

// Creates the parent directories, replaces any old content and returns false if the open, the
// write or the change of mode fails. Empty permissions leave the mode as the system set it; tool()
// passes read, write and execute for the owner, which gives 0700.
bool writeTo(const QString& path, const QByteArray& bytes, QFile::Permissions permissions = {}) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return false;
    // Pushes buffered bytes to disk before the mode changes and before a shell may run the file.
    file.close();
    return permissions == QFile::Permissions() || file.setPermissions(permissions);
}

// Ids and names of these devices recur in the expected texts: "studio" is the node in the task
// sent to the node app, "px" the value after --device, and the names stand in the result lines.
// Changing one here means changing those expectations too.
const LMDevice studio{QStringLiteral("studio"), QStringLiteral("Mac Studio"), LMDevice::Kind::mac, true, {}};
const LMDevice air{QStringLiteral("air"), QStringLiteral("MacBook Air"), LMDevice::Kind::mac, true, {}};
const LMDevice pixel{QStringLiteral("px"), QStringLiteral("Pixel 9"), LMDevice::Kind::android, true, {}};
const LMDevice iphone{QStringLiteral("ip"), QStringLiteral("iPhone"), LMDevice::Kind::iphone, true, {}};

} // namespace

// QTest runs the private slots in the order they are declared, with init() before each test and
// each data row. The helpers above the slots are plain methods, so they are not run as tests.
class TestElsewhere : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    // Holds the PAM service files, so approvals are decided by files the test writes and not by
    // the system's own configuration.
    QTemporaryDir m_pam;
    // Time stands still until advance() is called. A pending() above zero is taken to mean that a
    // ticket watch is waiting for its next turn.
    FakeClock m_clock;
    WebFake m_node;
    // How often the owner was asked. The prompt set in initTestCase() counts up and init() sets it
    // back to zero, so a test can tell one approval for a whole batch from one for each device.
    int m_prompts = 0;

    QString tokenFile() const { return m_home.path() + "/Library/Application Support/Kordan/api.token"; }
    QString toolFile() const { return m_home.path() + "/Applications/Кестрин.app/Contents/MacOS/kestrin"; }
    QString kestrinFile(const QString& name) const {
        return m_home.path() + "/Library/Application Support/Кестрин/" + name;
    }
    // A QVERIFY that fails in a helper marks the test as failed but returns only from the helper;
    // the calling test runs on. The execute bit is needed because the script is started as a
    // program.
    void tool(const QByteArray& script) {
        QVERIFY(writeTo(toolFile(), "#!/bin/sh\n" + script + "\n",
                        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    // pam_deny.so fails each login, whatever was typed. Call this inside a test, after init() has
    // put the permitting service in place.
    void refuse() {
        QVERIFY(writeTo(m_pam.path() + "/refuse", "auth required pam_deny.so\n"));
        OwnerAuth::setService({QStringLiteral("refuse"), m_pam.path()});
    }
    // Moves time one ticket poll on and waits for the node app to be asked.
    void poll() {
        // Counted before time moves, since the watch may ask at once and its request would then
        // already be part of the number to exceed.
        const qsizetype before = m_node.requests().size();
        // The watch has taken the last answer in and waits for its next turn.
        QTRY_VERIFY_WITH_TIMEOUT(m_clock.pending() > 0, patience);
        // Moving the clock before the watch waits on it would be lost: the watch would start its
        // full interval afterwards and nobody would advance it again.
        m_clock.advance(3);
        QTRY_VERIFY_WITH_TIMEOUT(m_node.requests().size() > before, patience);
    }
    // Tests that the job exists before reading its state, so a job not yet recorded is waited for
    // and not dereferenced.
    static void waitEnded(LMElsewhere& model, const QString& key) {
        QTRY_VERIFY_WITH_TIMEOUT(model.job(key) && model.job(key)->state != State::running, patience);
    }
    // A node app whose task answer is given and whose state answers walk through `tickets`.
    void nodeApp(int taskStatus, QByteArray taskBody, QList<QJsonObject> tickets) {
        // The handler captures by value, and a captured list would be constant and copied along
        // with the handler. The shared pointer lets each call take from the same list.
        auto remaining = std::make_shared<QList<QJsonObject>>(std::move(tickets));
        m_node.setHandler([=](const WebRequest& request) -> WebAnswer {
            // Handing in a task uses up no ticket, so the first ticket is kept for the first state
            // request.
            if (request.path() == "/api/task") return {taskStatus, taskBody};
            QJsonObject ticket = remaining->isEmpty() ? QJsonObject() : remaining->first();
            // The last ticket is never removed and answers each later request. With "sent" and
            // "done", the first poll gets "sent", and the second and all after it get "done".
            if (remaining->size() > 1) remaining->removeFirst();
            // A ticket with a foreign id comes first in each answer, so the job must find its own
            // by id and not by position.
            return {200,
                    QJsonDocument(QJsonObject{{"tickets", QJsonArray{QJsonObject{{"id", "other"}}, ticket}}})
                        .toJson()};
        });
    }

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void macNotes_data();
    void macNotes();
    void refresh();
    void refreshOfAnotherProjectRunsAfter();
    void filesThatAreNoFiles_data();
    void filesThatAreNoFiles();
    void demo();
    void tokenOnlyForOwnListener();

    void macInstall_data();
    void macInstall();
    void tokenRemovedMidWatch();
    void refusedApproval();
    void secondInstallWhileRunning();
    void unsafeIds_data();
    void unsafeIds();

    void phoneInstall_data();
    void phoneInstall();
    void cancelRunningPhone();
    void installManyQueuesPhones();
    void cancelWhileApprovalOpen();
};

void TestElsewhere::initTestCase() {
    QVERIFY(m_home.isValid() && m_pam.isValid());
    // Must come before anything builds a path: the token, the installer tool and the projects are
    // all looked up below HOME, which would otherwise be the real one.
    qputenv("HOME", m_home.path().toUtf8());
    QCOMPARE(LMElsewhere::home(), m_home.path());
    Clock::setShared(&m_clock);
    LMElsewhere::setKordanPort(m_node.url().port());
    // The port is set through LMElsewhere but read by LMMacs, so this checks that the setter
    // reaches the value used for requests.
    QCOMPARE(LMMacs::kordanPort.load(), m_node.url().port());
    // Replaces the real password dialog. The reply still goes to the PAM service in force, which
    // is why refuse() can turn the same typed answer down.
    OwnerAuth::setPrompt([this](OwnerAuth::Request) {
        ++m_prompts;
        return typed();
    });
}

void TestElsewhere::init() {
    QVERIFY(permitAnyPassword(m_pam.path()));
    // The spaces and the line feed are deliberate: macInstall() expects the header to carry just
    // "tok-123".
    QVERIFY(writeTo(tokenFile(), "  tok-123\n"));
    m_node.clear();
    m_prompts = 0;
}

void TestElsewhere::cleanupTestCase() {
    // The shared clock is a pointer to a member of this object, so it is taken back before the
    // object goes.
    Clock::setShared(nullptr);
    QVERIFY(waitForWebRequests());
}

// An empty token means no file at all, while a blank one means a file that trims to nothing; both
// must give the same note. An empty note stands for none.
void TestElsewhere::macNotes_data() {
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<int>("status"); // 0: nobody answers
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("macs");
    QTest::addColumn<QString>("note");

    // Two entries but one device expected in the last row, because the entry "self" is this
    // computer and is left out.
    const QByteArray two = R"([{"id":"self"},{"id":"m1","name":"Air"}])";
    QTest::newRow("no token")
        << QByteArray() << 200 << two << 0
        << "💻 Кордан не настроен на этом компьютере — другие компьютеры не видны (~/Projects/kordan → "
           "./build.sh --install)";
    QTest::newRow("blank token")
        << QByteArray(" \n") << 200 << two << 0
        << "💻 Кордан не настроен на этом компьютере — другие компьютеры не видны (~/Projects/kordan → "
           "./build.sh --install)";
    QTest::newRow("not running") << QByteArray("t") << 0 << two << 0
                                 << "💻 Кордан не запущен — другие компьютеры не видны. Открой «Кордан».";
    QTest::newRow("error status") << QByteArray("t") << 503 << two << 0
                                  << "💻 Кордан ответил 503 — другие компьютеры не видны";
    QTest::newRow("only itself")
        << QByteArray("t") << 200 << QByteArray(R"([{"id":"self"}])") << 0
        << "💻 В Кордане пока нет других компьютеров — подключи их кодом в Кордане («Безопасность»)";
    // A 200 answer that is no JSON array is treated like an empty list, not as an error.
    QTest::newRow("not an array")
        << QByteArray("t") << 200 << QByteArray("<html>") << 0
        << "💻 В Кордане пока нет других компьютеров — подключи их кодом в Кордане («Безопасность»)";
    QTest::newRow("other Macs") << QByteArray("\ttok\n") << 200 << two << 1 << QString();
}

void TestElsewhere::macNotes() {
    QFETCH(QByteArray, token);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, macs);
    QFETCH(QString, note);

    if (token.isEmpty())
        QVERIFY(QFile::remove(tokenFile()));
    else
        QVERIFY(writeTo(tokenFile(), token));
    // A fake server is started only to be given a free port, then destroyed, so that connecting
    // there fails at once. The port has to be read before reset().
    std::optional<WebFake> closed;
    if (status == 0) {
        // A port where nothing listens any more.
        closed.emplace();
        const int port = closed->url().port();
        closed.reset();
        LMElsewhere::setKordanPort(port);
    } else {
        m_node.answer(status, body);
    }
    const auto found = waitFor(LMElsewhere::macs(), patience);
    // Set back before the first check, because a failed check returns at once and would leave the
    // following tests on the closed port.
    LMElsewhere::setKordanPort(m_node.url().port());
    QVERIFY(found);
    QCOMPARE(found->devices.size(), macs);
    QCOMPARE(found->note.value_or(QString()), note);
    // A request is expected only when there was a token to send and somebody to answer; then it
    // must be exactly one.
    if (status != 0 && !token.trimmed().isEmpty()) {
        QCOMPARE(m_node.requests().size(), 1);
        QCOMPARE(m_node.requests().first().path(), QByteArray("/api/nodes"));
        QCOMPARE(m_node.requests().first().header("x-kordan-token"), token.trimmed());
    }
}

void TestElsewhere::refresh() {
    m_node.answer(200, R"([{"id":"self"},{"id":"m1","name":"Air"}])");
    // Prints its list only when the first argument is "devices" and fails otherwise. The id stands
    // in brackets at the end of each line. The raw string leaves \n to the shell's printf, which
    // turns it into line feeds.
    tool(R"(test "$1" = devices && printf 'iPhone · Аня · iOS 27 [i1]\nAndroid · Эмулятор [e1]\n')");
    QVERIFY(writeTo(kestrinFile("устройства.json"),
                    R"([{"device":{"id":"k1","name":"Старый","kind":"android"}}])"));
    QVERIFY(writeTo(kestrinFile("готовность.json"),
                    R"({"проекты":{"app":{"ios":{"текст":"готово к установке","состояние":"готово"}}}})"));
    QVERIFY(writeTo(m_home.path() + "/Projects/app/build.sh", "#!/bin/sh\n",
                    QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // Readable but not executable, so the second half of the test can show that such a build.sh
    // counts as none.
    QVERIFY(writeTo(m_home.path() + "/Projects/plain/build.sh", "#!/bin/sh\n", QFile::ReadOwner));

    LMElsewhere model;
    model.refresh("app");
    QVERIFY(model.loading());
    QTRY_VERIFY_WITH_TIMEOUT(!model.loading(), patience);
    const QStringList ids = [&] {
        QStringList list;
        for (const LMDevice& d : model.devices())
            list.append(d.id);
        return list;
    }();
    // Three sources joined in a fixed order: the other Mac, the phone listed by the tool, then the
    // remembered device. "self" and the emulator "e1" are dropped.
    QCOMPARE(ids, QStringList({"m1", "i1", "k1"}));
    QVERIFY(model.notes().isEmpty());
    const LMReadiness ready = model.ready().value("app");
    QCOMPARE(ready.value(LMDevice::Kind::mac).heavy, true);
    QCOMPARE(ready.value(LMDevice::Kind::iphone), (LMReady{"готово к установке", false, false}));
    // The readiness file names only ios for this project, so Android gets the text for a missing
    // version.
    QCOMPARE(ready.value(LMDevice::Kind::android), (LMReady{"Нет версии для Android", false, true}));

    // A build.sh that cannot run, and no installer at all.
    QVERIFY(QFile::remove(toolFile()));
    model.refresh("plain");
    QTRY_VERIFY_WITH_TIMEOUT(!model.loading(), patience);
    QCOMPARE(model.ready().value("plain").value(LMDevice::Kind::mac),
             (LMReady{"У проекта нет build.sh — на компьютер ставить нечем", false, true}));
    QCOMPARE(model.notes(), QStringList{"📱 Кестрин не установлен — телефоны не видны (~/Projects/kestrin)"});
    // Readiness is kept for each project: refreshing "plain" must not drop what was found for
    // "app".
    QVERIFY(model.ready().contains("app"));
}

void TestElsewhere::refreshOfAnotherProjectRunsAfter() {
    m_node.silence(); // holds the first refresh until its 3 s time-out
    LMElsewhere model;
    model.refresh("one");
    model.refresh("one");
    model.refresh("two");
    QTRY_VERIFY_WITH_TIMEOUT(model.ready().contains("one"), patience);
    // Read at the moment "one" arrives, so "two" being absent shows that the refreshes run one
    // after the other and not side by side.
    QVERIFY(!model.ready().contains("two"));
    QTRY_VERIFY_WITH_TIMEOUT(model.ready().contains("two") && !model.loading(), patience);
    // Three calls but two requests: the repeated "one" joins the refresh already running, while
    // "two" gets its own.
    QCOMPARE(m_node.requests().size(), 2);
}

// A FIFO where the readiness file or the node app's token should be: the list still loads, nothing waits
// for a writer, and the main thread never reads them.
void TestElsewhere::filesThatAreNoFiles_data() {
    QTest::addColumn<QString>("which");
    // This row has to stay first. refresh() leaves a readiness file with an iPhone entry for
    // "app", and only this row removes it; the token row also expects no iPhone entry.
    QTest::newRow("readiness") << "readiness";
    QTest::newRow("token") << "token";
}

void TestElsewhere::filesThatAreNoFiles() {
    QFETCH(QString, which);
    m_node.answer(200, R"([{"id":"self"},{"id":"m1","name":"Air"}])");
    const QString path = which == "readiness" ? kestrinFile("готовность.json") : tokenFile();
    // mkfifo fails if the path exists, and init() has just written a plain token file there.
    QFile::remove(path);
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    // A FIFO left behind would stop the next init(): opening it for writing waits until somebody
    // reads.
    const auto removeFifo = qScopeGuard([&] { QFile::remove(path); });
    LMElsewhere model;
    model.refresh("app");
    QTRY_VERIFY_WITH_TIMEOUT(!model.loading(), patience);
    QVERIFY(model.ready().contains("app"));
    QVERIFY(!model.ready().value("app").contains(LMDevice::Kind::iphone));
    // The note about a missing token must appear in the token row and must not in the other.
    // value(0) gives an empty string when there are no notes at all.
    QCOMPARE(model.notes().value(0).startsWith("💻 Кордан не настроен"), which == "token");
}

void TestElsewhere::demo() {
    LMElsewhere model;
    model.demo("app");
    QCOMPARE(model.devices().size(), 3);
    QVERIFY(model.open().contains("app"));
    QCOMPARE(model.job(LMElsewhere::key("app", "studio"))->lines.size(), 3);
    QCOMPARE(model.job(LMElsewhere::key("app", "ip"))->state, State::done);
    QCOMPARE(model.ready().value("app").size(), 3);
    // The demo's devices and jobs are made up in the process, so the node app must not hear of
    // them.
    QVERIFY(m_node.requests().isEmpty());
}

// Another account listening on the node app's port gets neither the token nor the task.
void TestElsewhere::tokenOnlyForOwnListener() {
    QTemporaryDir proc;
    QVERIFY(proc.isValid());
    const QByteArray line =
        "   0: 0100007F:" + QByteArray::number(m_node.url().port(), 16).toUpper().rightJustified(4, '0') +
        " 00000000:0000 0A 00000000:00000000 00:00000000 00000000 " + QByteArray::number(::getuid() + 1) +
        "        0 4242 1 0000000000000000 100 0 0 10 0\n";
    QVERIFY(writeTo(proc.path() + "/net/tcp", "  sl  local_address rem_address   st\n" + line));
    QVERIFY(writeTo(proc.path() + "/net/tcp6", ""));
    Loopback::setProcRoot(proc.path());
    // The root is global to the process, so it is reset even when a check returns early.
    const auto restore = qScopeGuard([] { Loopback::setProcRoot({}); });
    // The node app would answer if asked, so the empty request list at the end shows that nothing
    // was sent.
    m_node.answer(200, R"([{"id":"self"},{"id":"m1"}])");

    const auto found = waitFor(LMElsewhere::macs(), patience);
    QVERIFY(found);
    QCOMPARE(found->note,
             std::optional<QString>("💻 Кордан не запущен — другие компьютеры не видны. Открой «Кордан»."));
    LMElsewhere model;
    const QString key = LMElsewhere::key("app", "studio");
    model.install("app", "App", studio, false, "x");
    waitEnded(model, key);
    // The install fails in the same words as with a silent node app, and the list above likewise
    // reports it as not running.
    QCOMPARE(model.job(key)->result, QString("Кордан не отвечает"));
    QVERIFY(m_node.requests().isEmpty());
}

void TestElsewhere::macInstall_data() {
    QTest::addColumn<int>("taskStatus");
    QTest::addColumn<QByteArray>("taskBody");
    QTest::addColumn<QList<QJsonObject>>("tickets");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("result");

    const QString handOver = "Отдаю Кордану: собрать и поставить на «Mac Studio»…";
    const auto ticket = [](QString status, QString result = {}) {
        return QJsonObject{{"id", "t1"}, {"status", status}, {"result", result}};
    };
    // No lines remain when the task is refused: the hand-over line belongs only to a task taken in
    // with an id. The same holds for a 200 without an id.
    QTest::newRow("refused with an error")
        << 500 << QByteArray(R"({"error":"нет такого узла"})") << QList<QJsonObject>{} << QStringList{}
        << "✗ Кордан: нет такого узла";
    QTest::newRow("200 without id") << 200 << QByteArray("{}") << QList<QJsonObject>{} << QStringList{}
                                    << "✗ Кордан: не принял";
    // A status repeated in a row adds one line, not two, and a status without a text of its own,
    // such as "compiling", is shown as it came.
    QTest::newRow("statuses, then done with a result")
        << 200 << QByteArray(R"({"id":"t1"})")
        << QList<QJsonObject>{ticket("sent"), ticket("sent"), ticket("accepted"), ticket("compiling"),
                              ticket("done", "1.2 (5)")}
        << QStringList{handOver, "Отправлено на тот компьютер", "Тот компьютер принял", "compiling", "Готово"}
        << "✓ Установлено на «Mac Studio» — 1.2 (5)";
    QTest::newRow("done without a result")
        << 200 << QByteArray(R"({"id":"t1"})") << QList<QJsonObject>{ticket("done")}
        << QStringList{handOver, "Готово"} << "✓ Установлено на «Mac Studio»";
    QTest::newRow("rejected without a result")
        << 200 << QByteArray(R"({"id":"t1"})") << QList<QJsonObject>{ticket("rejected")}
        << QStringList{handOver, "Тот компьютер отклонил"} << "✗ Тот компьютер отклонил";
    // The first ticket has no status: it adds no line and does not end the watch. The result text,
    // when there is one, replaces the general message.
    QTest::newRow("failed with a result")
        << 200 << QByteArray(R"({"id":"t1"})")
        << QList<QJsonObject>{QJsonObject{{"id", "t1"}}, ticket("failed", "нет места")}
        << QStringList{handOver, "Не получилось"} << "✗ нет места";
}

void TestElsewhere::macInstall() {
    QFETCH(int, taskStatus);
    QFETCH(QByteArray, taskBody);
    QFETCH(QList<QJsonObject>, tickets);
    QFETCH(QStringList, lines);
    QFETCH(QString, result);

    nodeApp(taskStatus, taskBody, tickets);
    LMElsewhere model;
    QList<Finished> finished;
    model.setOnFinish([&](const QString& p, const QString& n, const LMDevice& d, const LMInstallJob& j) {
        finished.append({p, n, d.id, j});
    });
    const QString key = LMElsewhere::key("app", "studio");
    // An approval that is already there when the job awaits it goes on at once: the first lines are
    // read as they are set.
    std::optional<QStringList> first;
    // Keeps the lines from the first change that shows the job, and only from changes signalled
    // while install() is still running.
    const QMetaObject::Connection watch = connect(&model, &LMElsewhere::changed, this, [&] {
        if (!first && model.job(key)) first = model.job(key)->lines;
    });
    model.install("app", "Приложение", studio, false, "из Дельмара");
    // Disconnected before the check, so a later change cannot fill in a value that should have
    // been there when install() returned.
    disconnect(watch);
    QCOMPARE(first, std::optional<QStringList>(QStringList{"Жду входа владельца (пароль учётной записи)…"}));
    QTRY_COMPARE_WITH_TIMEOUT(m_node.requests().size(), 1, patience);
    const WebRequest task = m_node.requests().first();
    QCOMPARE(task.method, QByteArray("POST"));
    QCOMPARE(task.header("x-kordan-token"), QByteArray("tok-123"));
    const QJsonObject sent = QJsonDocument::fromJson(task.body).object();
    // The whole object is compared, so a key too many fails as well as a missing one.
    QCOMPARE(sent, (QJsonObject{{"project", "app"},
                                {"kind", "build"},
                                {"args", QJsonArray{"--install"}},
                                {"node", "studio"},
                                {"title", "Установить «Приложение» (из Дельмара)"}}));
    // At most one poll for each ticket. After the last answer the job may still read as running
    // for a moment, and another poll() would then wait for a watch that never sleeps again.
    for (qsizetype i = 0; i < tickets.size() && model.job(key)->state == State::running; ++i)
        poll();
    waitEnded(model, key);
    QCOMPARE(model.job(key)->lines, lines);
    QCOMPARE(model.job(key)->result, result);
    QCOMPARE(finished.size(), 1);
    // The callback must see the final record, the same one the model still holds afterwards.
    QCOMPARE(finished.first().job, *model.job(key));
    QCOMPARE(finished.first().name, QString("Приложение"));
    QCOMPARE(m_prompts, 1);
}

void TestElsewhere::tokenRemovedMidWatch() {
    // The single ticket is repeated for ever, so the job could not end by itself; only the missing
    // token ends it.
    nodeApp(200, R"({"id":"t1"})", {QJsonObject{{"id", "t1"}, {"status", "working"}}});
    LMElsewhere model;
    const QString key = LMElsewhere::key("app", "studio");
    model.install("app", "App", studio, false, "x");
    QTRY_COMPARE_WITH_TIMEOUT(m_node.requests().size(), 1, patience);
    poll();
    QTRY_COMPARE_WITH_TIMEOUT(model.job(key)->lines.size(), 2, patience);
    QVERIFY(QFile::remove(tokenFile()));
    QTRY_VERIFY_WITH_TIMEOUT(m_clock.pending() > 0, patience);
    // poll() cannot be used here, because it waits for a new request and without a token none is
    // sent.
    m_clock.advance(3);
    waitEnded(model, key);
    QCOMPARE(model.job(key)->result, QString("Не дождался ответа от Кордана — смотри «Задачи» в Кордане"));
    QCOMPARE(model.job(key)->lines.last(), QString("Собирает и ставит…"));
}

void TestElsewhere::refusedApproval() {
    refuse();
    LMElsewhere model;
    int finishes = 0;
    model.setOnFinish([&](auto&&...) { ++finishes; });
    model.install("app", "App", pixel, false, "x");
    const QString key = LMElsewhere::key("app", "px");
    waitEnded(model, key);
    QCOMPARE(model.job(key)->state, State::failed);
    QVERIFY2(model.job(key)->result.startsWith("Без входа владельца не ставлю"),
             qPrintable(model.job(key)->result));
    // The line about waiting for the owner is gone too, so only the result tells why nothing
    // happened.
    QVERIFY(model.job(key)->lines.isEmpty());
    QCOMPARE(finishes, 1);
    QVERIFY(m_node.requests().isEmpty());
}

void TestElsewhere::secondInstallWhileRunning() {
    // The task request gets no answer, which keeps the job running long enough for a second
    // install and then ends it by time-out.
    m_node.silence();
    LMElsewhere model;
    const QString key = LMElsewhere::key("app", "studio");
    model.install("app", "App", studio, false, "x");
    // Copied, so that the comparison below sets the state before the second call against the state
    // after it.
    const LMInstallJob first = *model.job(key);
    model.install("app", "App", studio, false, "x");
    QCOMPARE(*model.job(key), first);
    QTRY_COMPARE_WITH_TIMEOUT(m_node.requests().size(), 1, patience);
    waitEnded(model, key);
    QCOMPARE(model.job(key)->result, QString("Кордан не отвечает"));
    QCOMPARE(m_prompts, 1);
    // An ended job starts again.
    model.install("app", "App", studio, false, "x");
    QCOMPARE(model.job(key)->state, State::running);
    waitEnded(model, key);
    QCOMPARE(m_prompts, 2);
}

// The project becomes part of a path and both names become arguments of the tool, so a slash could
// lead out of the projects folder and a leading dash could be read as an option.
void TestElsewhere::unsafeIds_data() {
    QTest::addColumn<QString>("project");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("named");

    QTest::newRow("project with a slash") << "../etc"
                                          << "px"
                                          << "../etc";
    QTest::newRow("project like an option") << "--build-if-missing"
                                            << "px"
                                            << "--build-if-missing";
    QTest::newRow("device like an option") << "app"
                                           << "-rf"
                                           << "-rf";
    QTest::newRow("empty device") << "app"
                                  << ""
                                  << "";
}

void TestElsewhere::unsafeIds() {
    QFETCH(QString, project);
    QFETCH(QString, device);
    QFETCH(QString, named);

    // Leaves a file when run, so its absence shows that the tool was never started.
    tool("touch \"$HOME/ran\"");
    LMElsewhere model;
    LMDevice target = pixel;
    target.id = device;
    model.install(project, "App", target, true, "x");
    // Read without waiting: the refusal is already in place when install() returns, before the
    // owner is asked.
    QCOMPARE(model.job(LMElsewhere::key(project, device))->result, "✗ Недопустимое имя: " + named);
    model.installMany(project, "App", {target, iphone}, "x");
    // One bad id stops the whole batch, so the iPhone's job carries the message about the other
    // device.
    QCOMPARE(model.job(LMElsewhere::key(project, "ip"))->result, "✗ Недопустимое имя: " + named);
    QCOMPARE(m_prompts, 0);
    QVERIFY(!QFile::exists(m_home.path() + "/ran"));
}

void TestElsewhere::phoneInstall_data() {
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<int>("state");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("result");

    const QString start = "Кестрин: Android «Pixel 9»…";
    // With no output, the failure text falls back on the newest line there is, the opening one.
    QTest::newRow("silent exit 3") << QByteArray("exit 3") << int(State::failed) << QStringList{start}
                                   << "✗ Не получилось — Кестрин: Android «Pixel 9»…";
    // The opening line and ten more make eleven; the newest six are kept, so 5 to 10 remain.
    // Blanks and tabs around each line are cut off.
    QTest::newRow("ten lines, newest six kept")
        << QByteArray("for i in 1 2 3 4 5 6 7 8 9 10; do echo \"  строка $i\t\"; done; exit 1")
        << int(State::failed)
        << QStringList{"строка 5", "строка 6", "строка 7", "строка 8", "строка 9", "строка 10"}
        << "✗ Не получилось — строка 10";
    // The flag --build-if-missing comes from the true passed to install(). Error output is shown
    // among the lines, and text without a closing line feed is not lost.
    QTest::newRow("arguments, error output and a tail without line feed")
        << QByteArray("echo \"$*\"; echo oops >&2; printf 'хвост'") << int(State::done)
        << QStringList{start, "install app --device px --build-if-missing", "oops", "хвост"}
        << "✓ Установлено на «Pixel 9»";
    QTest::newRow("ends by a signal") << QByteArray("echo going; kill -KILL $$") << int(State::failed)
                                      << QStringList{start, "going"} << "Остановлено";
    // 15 is also the number of SIGTERM. An ordinary exit with that code must read as a failure and
    // not as a stop, unlike the row above, where the shell kills itself.
    QTest::newRow("exit 15 is no signal") << QByteArray("echo going; exit 15") << int(State::failed)
                                          << QStringList{start, "going"} << "✗ Не получилось — going";
}

void TestElsewhere::phoneInstall() {
    QFETCH(QByteArray, script);
    QFETCH(int, state);
    QFETCH(QStringList, lines);
    QFETCH(QString, result);

    tool(script);
    LMElsewhere model;
    QList<Finished> finished;
    model.setOnFinish([&](const QString& p, const QString& n, const LMDevice& d, const LMInstallJob& j) {
        finished.append({p, n, d.id, j});
    });
    const QString key = LMElsewhere::key("app", "px");
    model.install("app", "App", pixel, true, "x");
    waitEnded(model, key);
    QCOMPARE(int(model.job(key)->state), state);
    QCOMPARE(model.job(key)->lines, lines);
    QCOMPARE(model.job(key)->result, result);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().device, QString("px"));
}

void TestElsewhere::cancelRunningPhone() {
    // exec puts sleep in the shell's place, so ending the process ends the sleep too. As a child
    // it could live on and hold the output open.
    tool("echo started; exec sleep 60");
    LMElsewhere model;
    const QString key = LMElsewhere::key("app", "px");
    model.install("app", "App", pixel, false, "x");
    // Waits for output from the script, so the cancel meets a running process and not a job still
    // waiting for approval.
    QTRY_VERIFY_WITH_TIMEOUT(model.job(key)->lines.contains("started"), patience);
    model.cancel("app", pixel);
    waitEnded(model, key);
    QCOMPARE(model.job(key)->result, QString("Остановлено"));
}

void TestElsewhere::installManyQueuesPhones() {
    // The first phone waits for a file the test writes; the second would run after it.
    const QString gate = m_home.path() + "/gate";
    QFile::remove(gate);
    // The arguments are install, app, --device and the id, so $4 is the device. The loop holds the
    // first phone until the gate file exists.
    tool(("echo \"on $4\"; while [ ! -e '" + gate + "' ]; do sleep 0.05; done").toUtf8());
    nodeApp(200, R"({"id":"t1"})", {QJsonObject{{"id", "t1"}, {"status", "done"}}});
    LMElsewhere model;
    QStringList ended;
    model.setOnFinish(
        [&](const QString&, const QString&, const LMDevice& d, const LMInstallJob&) { ended.append(d.id); });
    const LMDevice third{QStringLiteral("ip2"), QStringLiteral("iPad"), LMDevice::Kind::iphone, true, {}};
    model.installMany("app", "App", {pixel, studio, iphone, third}, "x");
    QTRY_VERIFY_WITH_TIMEOUT(model.job(LMElsewhere::key("app", "px"))->lines.contains("on px"), patience);
    // One approval covers all four devices.
    QCOMPARE(m_prompts, 1);
    QCOMPARE(model.job(LMElsewhere::key("app", "ip"))->lines,
             QStringList{"В очереди — телефоны ставлю по одному"});
    // The Mac works at once, beside the phones.
    QTRY_COMPARE_WITH_TIMEOUT(m_node.requests().size(), 1, patience);
    poll();
    waitEnded(model, LMElsewhere::key("app", "studio"));
    // A queued phone stopped: the queue goes on with the next one.
    model.cancel("app", iphone);
    // A phone still in the queue has no process to end, so its result is there as soon as cancel()
    // returns.
    QCOMPARE(model.job(LMElsewhere::key("app", "ip"))->result, QString("Остановлено"));
    QVERIFY(writeTo(gate, "open"));
    waitEnded(model, LMElsewhere::key("app", "px"));
    waitEnded(model, LMElsewhere::key("app", "ip2"));
    QCOMPARE(model.job(LMElsewhere::key("app", "ip2"))->result, QString("✓ Установлено на «iPad»"));
    // The order proves the queue: the Mac ends while the gate is shut, the iPhone when cancelled,
    // then the first phone, and only after it the iPad.
    QCOMPARE(ended, QStringList({"studio", "ip", "px", "ip2"}));
    // Nothing left to start: nothing is asked.
    model.installMany("app", "App", {}, "x");
    QCOMPARE(m_prompts, 1);
}

void TestElsewhere::cancelWhileApprovalOpen() {
    tool("touch \"$HOME/ran\"");
    QFile::remove(m_home.path() + "/ran");
    LMElsewhere model;
    const QString key = LMElsewhere::key("app", "px");
    model.install("app", "App", pixel, false, "x");
    // Comes right after install(), with the approval still undecided, so there is a job to stop
    // but no process yet.
    model.cancel("app", pixel);
    QCOMPARE(model.job(key)->result, QString("Остановлено"));
    QTRY_COMPARE_WITH_TIMEOUT(m_prompts, 1, patience);
    // The approval that follows starts nothing.
    QTest::qWait(300);
    QVERIFY(!QFile::exists(m_home.path() + "/ran"));
    QCOMPARE(model.job(key)->result, QString("Остановлено"));
}

// Needs no display: this main sets up a core application, whose event loop serves the timers,
// processes and network requests.
QTEST_GUILESS_MAIN(TestElsewhere)
#include "TestElsewhere.moc"
