/*
 * Puts a real bridge on a Unix socket in a temporary data folder and talks to it as a helper
 * program would: one request line in, one reply line out, and a line in the access log once a key
 * was granted or refused. EnvProtocol::answer() is first checked alone with callbacks, then the
 * whole path from connection to prompt, reply and log. HeldOwner lets a test decide when a prompt
 * is answered, so it can act while requests wait. The shared clock moves by hand, but time-outs on
 * sockets and on the owner run in real time.
 */
#include "app/common/Keychain.h"
#include "app/common/L10n.h"
#include "app/envvault/EnvBridge.h"
#include "app/envvault/EnvStore.h"
#include "app/envvault/EnvVault/Internal.h"
#include "platform/Clock.h"
#include "platform/OwnerAuth.h"
#include "platform/UnixSocket.h"
#include "platform/Uuid.h"
#include "tests/TestSupport.h"
#include "tests/app/BridgeClient.h"
#include "tests/app/EnvFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <QCoro/QCoroSignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

using Approvals = QList<bool>;

// One prompt on the owner's screen, answered when the test says.
class Prompt : public QObject {
    Q_OBJECT

signals:
    // Emitted by HeldOwner::answer() and awaited once in wait(); an emission after that finds no
    // listener, which is why answering a prompt again does no harm.
    void said(bool granted);
};

// The owner, scripted: each prompt waits until the test answers it, and every prompt is recorded.
class HeldOwner {
public:
    QStringList asked;
    // Prompts answered so far; the bridge has taken each answer by the time this counts it.
    int answered = 0;

    std::function<QCoro::Task<bool>(QString)> check() {
        // wait() is a static coroutine that gets the owner as an argument, because parameters are
        // copied into the coroutine's frame; the captures of a lambda that was itself the
        // coroutine would live no longer than the lambda object. The owner still has to outlive
        // the prompts.
        return [this](QString reason) { return wait(this, std::move(reason)); };
    }
    // Answers the prompt that came `index`-th (from 0).
    void answer(int index, bool granted) { emit m_prompts.at(static_cast<size_t>(index))->said(granted); }
    // Answers every prompt.
    void answer(bool granted) {
        for (const auto& prompt : m_prompts)
            emit prompt->said(granted);
    }

private:
    static QCoro::Task<bool> wait(HeldOwner* owner, QString reason) {
        // The prompt is recorded, created and awaited without a return to the event loop in
        // between, so a test that sees asked grow can answer straight away.
        owner->asked.append(reason);
        // Held by pointer, so a prompt keeps its address when the vector grows under a coroutine
        // that waits on it.
        owner->m_prompts.push_back(std::make_unique<Prompt>());
        Prompt* prompt = owner->m_prompts.back().get();
        const bool granted = co_await qCoro(prompt, &Prompt::said);
        ++owner->answered;
        co_return granted;
    }

    std::vector<std::unique_ptr<Prompt>> m_prompts;
};

// Type and permission bits together. lstat() does not follow a link, so a link shows up as a link;
// 0 means there is nothing to look at.
mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

QString ownProgram() {
    return QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
}

// Each byte value once, so zero, the line feed and bytes that are no valid UTF-8 all have to
// survive the trip.
QByteArray binaryValue() {
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes.append(static_cast<char>(i));
    return bytes;
}

} // namespace

class TestEnvBridge : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    std::optional<QTemporaryDir> m_data;
    // logLine() spells this moment out as text, so the two change together.
    const QDateTime m_start{QDate(2026, 3, 1), QTime(9, 15, 42), Qt::UTC};
    FakeClock m_clock{m_start};
    std::unique_ptr<HeldOwner> m_owner;
    // Names of the keys a test put in the keyring; cleanup() deletes their items by this list, as
    // the keyring outlasts the temporary folder.
    QStringList m_names;

    QString data(const QString& file) const { return m_data->filePath(file); }
    QString socketPath() const { return data(QStringLiteral("vault.sock")); }
    QList<QByteArray> logLines() const {
        // Splitting leaves an empty piece after the last line feed, and for an empty log just that
        // one piece; dropping it gives an empty list when nothing was logged.
        QList<QByteArray> lines = readFile(data(QStringLiteral("env-access.log"))).split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
        return lines;
    }
    // The clients connect from within this process, so the peer the bridge sees has this pid and
    // this program.
    QByteArray logLine(const char* word, const QString& name) const {
        return "2026-03-01T09:15:42Z " + QByteArray(word) + ' ' + name.toUtf8() +
               " pid=" + QByteArray::number(::getpid()) + " exe=" + QFile::encodeName(ownProgram());
    }
    void store(const QList<std::pair<QString, QByteArray>>& keys) { QVERIFY(storeKeys(keys, m_names)); }
    // The check points at m_owner, so a bridge made from these options must end before cleanup()
    // resets the owner; as locals of the tests, the bridges do.
    EnvBridge::Options held() {
        EnvBridge::Options options;
        options.ownerCheck = m_owner->check();
        return options;
    }
    // The value goes over the line in base64, so "value" becomes "OK dmFsdWU=" and a line feed
    // inside a value cannot end the reply early.
    static QByteArray ok(const QByteArray& value) { return "OK " + value.toBase64() + '\n'; }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void answer_data();
    void answer();
    void answerWithoutIndexWhileLocked();
    void protocol_data();
    void protocol();
    void onePromptForTwo();
    void refusalStandsSixtySeconds();
    void lateYesAfterTimeOut();
    void closeVoidsPrompt();
    void closeAfterApproval();
    void closeTakesThePromptAway();
    void logAndModes();
    void logOnlyToARegularFile_data();
    void logOnlyToARegularFile();
    void idlePeerDropped();
    void tricklingPeerDropped();
    void idlePeersGiveWay();
    void aliveAfterDescriptorsRunOut();
    void queuedBeyondTheCap();
    void seatsLeaveDescriptors_data();
    void seatsLeaveDescriptors();
    void staleSocketReplaced();
    void offForAReason_data();
    void offForAReason();
    void tooLongPathLeavesBridgeOff();
};

void TestEnvBridge::initTestCase() {
    QVERIFY(m_root.isValid());
    QVERIFY(useOwnKeychainService("TestEnvBridge"));
    qputenv("LANGUAGE", "en");
    Clock::setShared(&m_clock);
}

void TestEnvBridge::init() {
    // QTemporaryDir replaces the X's, so each test gets an empty folder with no socket or log of
    // the one before.
    m_data.emplace(m_root.filePath(QStringLiteral("d-XXXXXX")));
    QVERIFY(m_data->isValid());
    qputenv("ARKEL_DATA_DIR", QFile::encodeName(m_data->path()));
    m_clock.set(m_start);
    m_owner = std::make_unique<HeldOwner>();
}

void TestEnvBridge::cleanup() {
    for (const QString& name : std::as_const(m_names))
        (void)Keychain::setData({}, EnvStore::account(name));
    m_names.clear();
    // Prompts still up end, so no coroutine waits on an owner that is gone.
    m_owner->answer(false);
    m_owner.reset();
    m_data.reset();
}

void TestEnvBridge::answer_data() {
    QTest::addColumn<std::optional<QString>>("line");
    QTest::addColumn<bool>("granted");
    QTest::addColumn<EnvProtocol::Answer>("expected");
    QTest::addColumn<int>("asked");
    const auto line = [](const char* text) { return std::optional<QString>(QString::fromUtf8(text)); };
    // Fields in order: the reply without its line feed, the word for the log, the name as asked.
    // Without a word for the log nothing is to be logged.
    const auto reply = [](const char* text, const char* name, const char* logged = nullptr) {
        return EnvProtocol::Answer{QString::fromUtf8(text),
                                   logged ? std::optional<QString>(QString::fromUtf8(logged)) : std::nullopt,
                                   QString::fromUtf8(name)};
    };
    const EnvProtocol::Answer silent;

    QTest::newRow("no line") << std::optional<QString>() << true << silent << 0;
    QTest::newRow("lower-case verb") << line("get KEY") << true << silent << 0;
    QTest::newRow("no space after the verb") << line("GETKEY") << true << silent << 0;
    QTest::newRow("empty name") << line("GET ") << true << reply("BAD", "") << 0;
    // The name is whatever follows the first space after GET, so the second space becomes part of
    // it and makes it invalid.
    QTest::newRow("two spaces") << line("GET  KEY") << true << reply("BAD", " KEY") << 0;
    QTest::newRow("carriage return kept") << line("GET KEY\r") << true << reply("BAD", "KEY\r") << 0;
    QTest::newRow("leading digit") << line("GET 1KEY") << true << reply("BAD", "1KEY") << 0;
    // From here on the name is well formed. The owner is asked last, once there is a value to
    // give: unknown, empty and locked keys are answered with no prompt.
    QTest::newRow("not listed") << line("GET OTHER") << true << reply("NOTFOUND", "OTHER") << 0;
    QTest::newRow("listed without an item") << line("GET EMPTY") << true << reply("NOTFOUND", "EMPTY") << 0;
    QTest::newRow("listed, the keyring locked")
        << line("GET LOCKED") << true << reply("LOCKED", "LOCKED") << 0;
    QTest::newRow("listed, no keyring answers")
        << line("GET NOKEYRING") << true << reply("NOTFOUND", "NOKEYRING") << 0;
    QTest::newRow("granted") << line("GET KEY") << true << reply("OK dmFsdWU=", "KEY", "выдан") << 1;
    QTest::newRow("refused") << line("GET KEY") << false << reply("DENIED", "KEY", "отказ") << 1;
    // Bytes 00 FF 80 20: the first three give AP+A, the last one IA==. The 00 and the FF would not
    // survive as text.
    QTest::newRow("binary value") << line("GET BIN") << true << reply("OK AP+AIA==", "BIN", "выдан") << 1;
}

void TestEnvBridge::answer() {
    QFETCH(std::optional<QString>, line);
    QFETCH(bool, granted);
    QFETCH(EnvProtocol::Answer, expected);
    QFETCH(int, asked);
    const auto entry = [](const char* name) {
        return EnvEntry{QString::fromLatin1(name), {}, EnvEntry::Kind::value, {}, {}, {}, {}};
    };
    int approvals = 0;
    // The three callbacks are the list of known keys, the keyring lookup and the owner, so the
    // rules run without a socket, a keyring or a prompt.
    const EnvProtocol::Answer got = EnvProtocol::answer(
        line,
        [&] {
            return QList<EnvEntry>{entry("KEY"), entry("EMPTY"), entry("BIN"), entry("LOCKED"),
                                   entry("NOKEYRING")};
        },
        [](const QString& name) -> SecretStore::Lookup {
            if (name == QLatin1String("KEY")) return {QByteArray("value"), std::nullopt};
            // The length is given because the literal starts with a zero byte; without it the
            // array would be empty.
            if (name == QLatin1String("BIN")) return {QByteArray("\0\xff\x80 ", 4), std::nullopt};
            if (name == QLatin1String("LOCKED"))
                return {std::nullopt, SecretStore::Error{SecretStore::Failure::Locked, {}}};
            if (name == QLatin1String("NOKEYRING"))
                return {std::nullopt, SecretStore::Error{SecretStore::Failure::NoService, {}}};
            // Neither a value nor an error: the keyring answered and has no such item. That is the
            // EMPTY row.
            return {};
        },
        [&](const QString&) {
            ++approvals;
            return granted;
        });
    QCOMPARE(got, expected);
    QCOMPARE(approvals, asked);
}

// Without a usable index the keyring's own list tells which keys exist; a locked keyring tells nothing,
// and the helper hears that it is locked rather than that the key is missing.
void TestEnvBridge::answerWithoutIndexWhileLocked() {
    // One counter for lookup and owner: neither may be reached when the list of keys itself could
    // not be had.
    int asked = 0;
    const EnvProtocol::Answer got = EnvProtocol::answer(
        QStringLiteral("GET KEY"), [] { return std::optional<QList<EnvEntry>>(); },
        [&](const QString&) -> SecretStore::Lookup {
            ++asked;
            return {};
        },
        [&](const QString&) {
            ++asked;
            return true;
        });
    QCOMPARE(got, (EnvProtocol::Answer{QStringLiteral("LOCKED"), std::nullopt, QStringLiteral("KEY")}));
    QCOMPARE(asked, 0);
}

void TestEnvBridge::protocol_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("endStream");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("logged");

    QTest::newRow("granted") << QByteArray("GET KEY\n") << false << ok("value") << QByteArray("выдан KEY");
    // One connection carries one request: a second line gets neither a reply nor a log line.
    QTest::newRow("bytes after the line ignored")
        << QByteArray("GET KEY\nGET OTHER\n") << false << ok("value") << QByteArray("выдан KEY");
    QTest::newRow("binary value, byte for byte")
        << QByteArray("GET BIN\n") << false << ok(binaryValue()) << QByteArray("выдан BIN");
    QTest::newRow("lower-case verb") << QByteArray("get KEY\n") << false << QByteArray() << QByteArray();
    // The line ends at the line feed alone, so the carriage return stays in the name, where it is
    // not a permitted character.
    QTest::newRow("CR LF") << QByteArray("GET KEY\r\n") << false << QByteArray("BAD\n") << QByteArray();
    QTest::newRow("empty name") << QByteArray("GET \n") << false << QByteArray("BAD\n") << QByteArray();
    QTest::newRow("cut off before the line feed")
        << QByteArray("GET KEY") << true << QByteArray() << QByteArray();
    QTest::newRow("bad UTF-8") << QByteArray("GET KE\xff\n") << false << QByteArray() << QByteArray();
    // The mark is not skipped: the request is met with silence, like a wrong verb.
    QTest::newRow("byte-order mark first")
        << QByteArray("\xef\xbb\xbfGET KEY\n") << false << QByteArray() << QByteArray();
    QTest::newRow("unknown name") << QByteArray("GET OTHER\n") << false << QByteArray("NOTFOUND\n")
                                  << QByteArray();
    QTest::newRow("no item") << QByteArray("GET EMPTY\n") << false << QByteArray("NOTFOUND\n")
                             << QByteArray();
    QTest::newRow("no line feed within the limit")
        << QByteArray(4'000'000, 'x') << false << QByteArray() << QByteArray();
}

void TestEnvBridge::protocol() {
    QFETCH(QByteArray, request);
    QFETCH(bool, endStream);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, logged);
    const QString key = QStringLiteral("KEY");
    store({{key, "value"}, {QStringLiteral("BIN"), binaryValue()}, {QStringLiteral("EMPTY"), QByteArray()}});
    EnvBridge bridge(ownerAnswering(true));
    bridge.start();
    QVERIFY(bridge.listening());

    BridgeClient client(socketPath(), request,
                        endStream ? BridgeClient::End::endStream : BridgeClient::End::keepOpen);
    QCOMPARE(client.reply(), reply);
    // Read with no wait after the reply, so the bridge has to write the log line before it sends
    // the reply.
    const QList<QByteArray> lines = logLines();
    if (logged.isEmpty()) {
        QCOMPARE(lines, QList<QByteArray>());
    } else {
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(' ' + logged + ' '), lines.first().constData());
    }
}

void TestEnvBridge::onePromptForTwo() {
    store({{QStringLiteral("FIRST"), "one"}, {QStringLiteral("SECOND"), "two"}});
    EnvBridge bridge(held());
    QSignalSpy opened(&bridge, &EnvBridge::isOpenChanged);
    bridge.start();

    BridgeClient first(socketPath(), "GET FIRST\n");
    // The first prompt has to be up before the second client comes; its text names the request
    // that raised it, FIRST, and not the one that joined.
    QTRY_COMPARE(m_owner->asked.size(), 1);
    BridgeClient second(socketPath(), "GET SECOND\n");
    // Both requests hang on the one prompt, so a single yes releases them together.
    QTRY_COMPARE(bridge.waiting(), 2);
    QVERIFY(!bridge.isOpen());
    m_owner->answer(true);
    QCOMPARE(first.reply(), ok("one"));
    QCOMPARE(second.reply(), ok("two"));
    QCOMPARE(m_owner->asked, QStringList{fillPlaceholders(
                                 localized(QStringLiteral("Помощники просят ключи Вельты (%@). Доступ "
                                                          "откроется до выхода из Аркела или кнопки "
                                                          "«Закрыть доступ».")),
                                 {QStringLiteral("FIRST, ") + ownProgram() + QStringLiteral(", pid ") +
                                  QString::number(::getpid())})});
    QVERIFY(m_owner->asked.first().startsWith(QLatin1String("Helpers are requesting Velta keys (FIRST, ")));
    QVERIFY(bridge.isOpen());
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened.first().first().toBool(), true);
    QCOMPARE(logLines().size(), 2);
    QVERIFY(logLines().contains(logLine("выдан", QStringLiteral("FIRST"))));
    QVERIFY(logLines().contains(logLine("выдан", QStringLiteral("SECOND"))));

    // Open: granted at once.
    BridgeClient third(socketPath(), "GET SECOND\n");
    QCOMPARE(third.reply(), ok("two"));
    QCOMPARE(m_owner->asked.size(), 1);
}

void TestEnvBridge::refusalStandsSixtySeconds() {
    store({{QStringLiteral("KEY"), "value"}});
    EnvBridge bridge(held());
    bridge.start();

    BridgeClient first(socketPath(), "GET KEY\n");
    QTRY_COMPARE(m_owner->asked.size(), 1);
    m_owner->answer(false);
    QCOMPARE(first.reply(), QByteArray("DENIED\n"));

    // At 59 s the earlier no still answers for the owner; one more second makes 60, and the next
    // request raises a new prompt. The standing refusal is logged like a spoken one, hence three
    // lines in the end.
    m_clock.advance(59);
    BridgeClient within(socketPath(), "GET KEY\n");
    QCOMPARE(within.reply(), QByteArray("DENIED\n"));
    QCOMPARE(m_owner->asked.size(), 1);

    m_clock.advance(1);
    BridgeClient after(socketPath(), "GET KEY\n");
    QTRY_COMPARE(m_owner->asked.size(), 2);
    m_owner->answer(true);
    QCOMPARE(after.reply(), ok("value"));
    const QList<QByteArray> lines = logLines();
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines.at(0).contains(" отказ KEY "));
    QVERIFY(lines.at(1).contains(" отказ KEY "));
    QVERIFY(lines.at(2).contains(" выдан KEY "));
}

void TestEnvBridge::lateYesAfterTimeOut() {
    store({{QStringLiteral("KEY"), "value"}});
    EnvBridge::Options options = held();
    // Runs in real time: the shared clock stands still in this test, and the request is refused
    // all the same.
    options.ownerWait = std::chrono::milliseconds(300);
    EnvBridge bridge(options);
    bridge.start();

    BridgeClient waiting(socketPath(), "GET KEY\n");
    QTRY_COMPARE(m_owner->asked.size(), 1);
    QCOMPARE(waiting.reply(), QByteArray("DENIED\n"));
    QCOMPARE(logLines().size(), 1);
    QVERIFY(logLines().first().contains(" отказ KEY "));

    // The owner answers after all: access opens for what comes next.
    m_owner->answer(true);
    QTRY_COMPARE(m_owner->answered, 1);
    QVERIFY(bridge.isOpen());
    BridgeClient next(socketPath(), "GET KEY\n");
    QCOMPARE(next.reply(), ok("value"));
    QCOMPARE(m_owner->asked.size(), 1);
}

void TestEnvBridge::closeVoidsPrompt() {
    store({{QStringLiteral("KEY"), "value"}});
    EnvBridge bridge(held());
    bridge.start();

    BridgeClient first(socketPath(), "GET KEY\n");
    QTRY_COMPARE(m_owner->asked.size(), 1);
    bridge.close();
    // Refused at once, not after the owner's wait of 110 s.
    QCOMPARE(first.reply(5'000), QByteArray("DENIED\n"));
    QCOMPARE(bridge.waiting(), 0);

    // The voided prompt's yes opens nothing, also while a new prompt is up.
    BridgeClient second(socketPath(), "GET KEY\n");
    QTRY_COMPARE(m_owner->asked.size(), 2);
    // Index 0 is the prompt that close() voided, index 1 the one now up. The old yes must not be
    // taken for the new prompt's answer: the second request goes on waiting.
    m_owner->answer(0, true);
    QTRY_COMPARE(m_owner->answered, 1);
    QVERIFY(!bridge.isOpen());
    QCOMPARE(bridge.waiting(), 1);
    m_owner->answer(1, false);
    QCOMPARE(second.reply(), QByteArray("DENIED\n"));

    // The refusal stands until close() forgets it; a prompt closed with nothing after it stays void too.
    BridgeClient third(socketPath(), "GET KEY\n");
    QCOMPARE(third.reply(), QByteArray("DENIED\n"));
    bridge.close();
    BridgeClient fourth(socketPath(), "GET KEY\n");
    QTRY_COMPARE(m_owner->asked.size(), 3);
    bridge.close();
    QCOMPARE(fourth.reply(5'000), QByteArray("DENIED\n"));
    m_owner->answer(2, true);
    QTRY_COMPARE(m_owner->answered, 3);
    QVERIFY(!bridge.isOpen());
}

void TestEnvBridge::closeTakesThePromptAway() {
    store({{QStringLiteral("KEY"), "value"}});
    int cancels = 0;
    // Plays the part of the system that takes a prompt down: cancelling answers it with no. The
    // callback refers to a local of this test, so the guard below unregisters it on each way out.
    OwnerAuth::setPromptCancel([&] {
        ++cancels;
        m_owner->answer(false);
    });
    const auto unregister = qScopeGuard([] { OwnerAuth::setPromptCancel({}); });
    EnvBridge bridge(held());
    bridge.start();
    // With no prompt up, closing leaves whatever else asks the owner alone.
    bridge.close();
    QCOMPARE(cancels, 0);

    BridgeClient first(socketPath(), "GET KEY\n");
    QTRY_COMPARE(m_owner->asked.size(), 1);
    bridge.close();
    QCOMPARE(cancels, 1);
    QTRY_COMPARE(m_owner->answered, 1);
    QCOMPARE(first.reply(5'000), QByteArray("DENIED\n"));

    // The next request asks once, with no earlier prompt still up, and its yes opens access.
    BridgeClient second(socketPath(), "GET KEY\n");
    QTRY_COMPARE(m_owner->asked.size(), 2);
    // Still at 1, which shows that the second prompt is waiting for its own answer and was not
    // taken down with the first.
    QCOMPARE(m_owner->answered, 1);
    m_owner->answer(1, true);
    QCOMPARE(second.reply(), ok("value"));
}

void TestEnvBridge::closeAfterApproval() {
    store({{QStringLiteral("KEY"), "value"}});
    EnvBridge bridge(held());
    QSignalSpy changes(&bridge, &EnvBridge::isOpenChanged);
    bridge.start();

    BridgeClient first(socketPath(), "GET KEY\n");
    QTRY_COMPARE(m_owner->asked.size(), 1);
    m_owner->answer(true);
    QCOMPARE(first.reply(), ok("value"));
    bridge.close();
    QVERIFY(!bridge.isOpen());
    QCOMPARE(changes.size(), 2);
    QCOMPARE(changes.at(1).first().toBool(), false);

    BridgeClient again(socketPath(), "GET KEY\n");
    QTRY_COMPARE(m_owner->asked.size(), 2);
    m_owner->answer(false);
    QCOMPARE(again.reply(), QByteArray("DENIED\n"));
    // A refusal is forgotten by close() too.
    bridge.close();
    BridgeClient third(socketPath(), "GET KEY\n");
    QTRY_COMPARE(m_owner->asked.size(), 3);
    m_owner->answer(true);
    QCOMPARE(third.reply(), ok("value"));
}

void TestEnvBridge::logAndModes() {
    store({{QStringLiteral("KEY"), "value"}});
    EnvBridge bridge(ownerAnswering(false));
    bridge.start();
    // The type bits are part of the comparison: a socket, open to its owner alone. The name it is
    // first bound under is gone by the time the bridge listens.
    QCOMPARE(modeOf(socketPath()), mode_t(S_IFSOCK | 0600));
    QVERIFY(!QFile::exists(data(QStringLiteral(".vault.new"))));

    BridgeClient refused(socketPath(), "GET KEY\n");
    QCOMPARE(refused.reply(), QByteArray("DENIED\n"));
    QCOMPARE(logLines(), QList<QByteArray>{logLine("отказ", QStringLiteral("KEY"))});
    QCOMPARE(modeOf(data(QStringLiteral("env-access.log"))), mode_t(S_IFREG | 0600));

    // Appended, never rewritten; the mode of an existing log stays.
    QVERIFY(QFile::setPermissions(data(QStringLiteral("env-access.log")),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    BridgeClient again(socketPath(), "GET KEY\n");
    QCOMPARE(again.reply(), QByteArray("DENIED\n"));
    QCOMPARE(logLines().size(), 2);
    // 0640 is what the test set above: owner reads and writes, group reads. The 0600 applies when
    // the log is created and is not forced on an existing one.
    QCOMPARE(modeOf(data(QStringLiteral("env-access.log"))), mode_t(S_IFREG | 0640));
    QVERIFY(!readFile(data(QStringLiteral("env-access.log"))).contains("value"));
}

void TestEnvBridge::logOnlyToARegularFile_data() {
    QTest::addColumn<QString>("what");
    QTest::newRow("a FIFO") << QStringLiteral("fifo");
    QTest::newRow("a folder") << QStringLiteral("folder");
    QTest::newRow("a link to a file") << QStringLiteral("link");
}

// Something else in the log's place never holds a grant, and is never written.
void TestEnvBridge::logOnlyToARegularFile() {
    QFETCH(QString, what);
    store({{QStringLiteral("KEY"), "value"}});
    const QString log = data(QStringLiteral("env-access.log"));
    const QString target = data(QStringLiteral("elsewhere"));
    const QByteArray name = QFile::encodeName(log);
    if (what == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
    else if (what == QLatin1String("folder"))
        QVERIFY(QDir().mkdir(log));
    else
        QVERIFY(writeFile(target, "mine\n") && QFile::link(target, log));
    EnvBridge bridge(ownerAnswering(true));
    bridge.start();
    BridgeClient client(socketPath(), "GET KEY\n");
    // Opening a FIFO for writing can block while nobody reads it; the limit makes that a failed
    // reply and not a hang. The key is still given out although the log could not take a line.
    QCOMPARE(client.reply(30'000), ok("value"));
    if (what == QLatin1String("fifo")) QVERIFY(S_ISFIFO(modeOf(log)));
    if (what == QLatin1String("link")) QCOMPARE(readFile(target), QByteArray("mine\n"));
}

void TestEnvBridge::idlePeerDropped() {
    EnvBridge::Options options = ownerAnswering(true);
    options.ioTimeout = std::chrono::milliseconds(200);
    EnvBridge bridge(options);
    bridge.start();
    // Connected, and never a byte: the bridge hangs up.
    BridgeClient idle(socketPath(), QByteArray());
    QCOMPARE(idle.reply(), QByteArray());
    // An empty reply alone could also mean that the client never got in.
    QVERIFY(idle.connected());
    QCOMPARE(logLines(), QList<QByteArray>());
}

void TestEnvBridge::tricklingPeerDropped() {
    EnvBridge::Options options = ownerAnswering(true);
    options.ioTimeout = std::chrono::milliseconds(200);
    EnvBridge bridge(options);
    bridge.start();
    const std::optional<sockaddr_un> address = UnixSocket::address(socketPath());
    QVERIFY(address);
    const Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    QVERIFY(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) == 0);
    // One byte of a request that never ends every 50 ms, each well inside the time-out of one read: the
    // bridge hangs up once the request as a whole has taken too long, long before the 200th byte.
    int sent = 0;
    bool hungUp = false;
    // At one byte per 50 ms the loop could run for 200 x 50 ms = 10 s, against a limit of 200 ms
    // for the whole request, so about four bytes are expected.
    while (!hungUp && sent < 200) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would
        // end the test. Leaving here keeps sent below 200, which counts as hung up.
        if (::send(fd.get(), "G", 1, MSG_NOSIGNAL) != 1) break;
        ++sent;
        pollfd end{fd.get(), POLLIN, 0};
        if (::poll(&end, 1, 50) > 0) {
            char byte = 0;
            hungUp = ::read(fd.get(), &byte, 1) <= 0;
        }
    }
    QVERIFY2(hungUp || sent < 200, qPrintable(QStringLiteral("%1 bytes sent").arg(sent)));
    QCOMPARE(logLines(), QList<QByteArray>());
}

// Every seat held by a peer that sends nothing, long before their time is up: a request takes the
// seat of the one that has waited longest, and the other stays.
void TestEnvBridge::idlePeersGiveWay() {
    store({{QStringLiteral("KEY"), "value"}});
    EnvBridge::Options options = ownerAnswering(true);
    options.maxConnections = 2;
    // Far beyond the length of the test, so a freed seat cannot come from the time-out.
    options.ioTimeout = std::chrono::minutes(10);
    EnvBridge bridge(options);
    bridge.start();
    const std::optional<sockaddr_un> address = UnixSocket::address(socketPath());
    QVERIFY(address);
    std::vector<Fd> idle;
    for (int i = 0; i < 2; ++i) {
        idle.emplace_back(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        QVERIFY(::connect(idle.back().get(), reinterpret_cast<const sockaddr*>(&*address),
                          sizeof(sockaddr_un)) == 0);
    }
    BridgeClient client(socketPath(), "GET KEY\n");
    QCOMPARE(client.reply(), ok("value"));
    // Readable with nothing to read means the other side has hung up; the bridge sends these peers
    // nothing.
    const auto ended = [](const Fd& fd, int ms) {
        pollfd end{fd.get(), POLLIN, 0};
        char byte = 0;
        return ::poll(&end, 1, ms) > 0 && ::recv(fd.get(), &byte, 1, MSG_DONTWAIT) <= 0;
    };
    QVERIFY(ended(idle.front(), 30'000));
    QVERIFY(!ended(idle.back(), 0));
}

void TestEnvBridge::aliveAfterDescriptorsRunOut() {
    store({{QStringLiteral("KEY"), "value"}});
    // Declared before the bridge, which holds a callback that writes to it, so it goes after the
    // bridge does.
    std::atomic<int> exhausted = 0;
    EnvBridge::Options options = ownerAnswering(true);
    options.onAcceptError = [&](int error) {
        if (error == EMFILE) ++exhausted;
    };
    EnvBridge bridge(options);
    bridge.start();
    const std::optional<sockaddr_un> address = UnixSocket::address(socketPath());
    QVERIFY(address);
    const auto connectTo = [&](const Fd& fd) {
        return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) == 0;
    };

    // The clients' sockets are made first; then the descriptor table is filled up to a low limit.
    const Fd accepted(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const Fd queued(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    QVERIFY(accepted && queued);
    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    // New descriptors get the lowest free number, so this leaves at most 63 numbers above queued
    // to fill and keeps the loop below short.
    low.rlim_cur = static_cast<rlim_t>(queued.get() + 64);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<Fd> fillers;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        fillers.emplace_back(fd);

    // The accept under way had its descriptor already; the next ones find none.
    const bool first = connectTo(accepted);
    // Two failures or more, and two further ones below, show that the bridge tries again instead
    // of giving up after the first.
    const bool exhaustedOnce = QTest::qWaitFor([&] { return exhausted.load() >= 2; }, 30'000);
    const bool second = connectTo(queued);
    const int seen = exhausted.load();
    const bool stillTrying = QTest::qWaitFor([&] { return exhausted.load() >= seen + 2; }, 30'000);
    fillers.clear();
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    QVERIFY(first && second);
    QVERIFY(exhaustedOnce && stillTrying);

    // Descriptors are back: both connections are served.
    std::optional<QString> replies[2];
    std::atomic<int> read = 0;
    // readLine() blocks, while this thread has to keep running the event loop, so each reply is
    // read on a thread of its own.
    std::thread readers[2];
    int i = 0;
    for (const Fd* client : {&accepted, &queued}) {
        QVERIFY(EnvProtocol::write(client->get(), QStringLiteral("GET KEY")));
        // The descriptor and the index are copied, because i moves on while the thread runs.
        readers[i] = std::thread([&, fd = client->get(), at = i] {
            replies[at] = EnvProtocol::readLine(fd, 1 << 20);
            ++read;
        });
        ++i;
    }
    const bool answered = QTest::qWaitFor([&] { return read.load() == 2; }, 30'000);
    // Ends the blocked reads so that the joins below return; a std::thread still joinable when
    // destroyed would terminate the program.
    if (!answered) {
        ::shutdown(accepted.get(), SHUT_RDWR);
        ::shutdown(queued.get(), SHUT_RDWR);
    }
    for (std::thread& reader : readers)
        reader.join();
    QVERIFY(answered);
    // No line feed here, unlike ok(): readLine() takes it off.
    const std::optional<QString> ok =
        QStringLiteral("OK ") + QString::fromLatin1(QByteArray("value").toBase64());
    QCOMPARE(replies[0], ok);
    QCOMPARE(replies[1], ok);
}

void TestEnvBridge::queuedBeyondTheCap() {
    store({{QStringLiteral("KEY"), "value"}});
    EnvBridge::Options options = held();
    options.maxConnections = 2;
    EnvBridge bridge(options);
    bridge.start();

    // Two requests hold both seats while the owner thinks; two more wait in the queue, not dropped.
    std::vector<std::unique_ptr<BridgeClient>> clients;
    for (int i = 0; i < 4; ++i)
        clients.push_back(std::make_unique<BridgeClient>(socketPath(), "GET KEY\n"));
    // Two of four: the others have no seat yet. A seat whose request waits for the owner is not
    // given away, unlike the idle one in idlePeersGiveWay.
    QTRY_COMPARE(bridge.waiting(), 2);
    QCOMPARE(m_owner->asked.size(), 1);
    m_owner->answer(true);
    for (const auto& client : clients)
        QCOMPARE(client->reply(), ok("value"));
    QCOMPARE(logLines().size(), 4);
}

void TestEnvBridge::seatsLeaveDescriptors_data() {
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("cap");
    QTest::addColumn<int>("seats");
    // Each connection costs a descriptor, and the rest of the program needs some too: a limit of
    // 128 gives 32 seats for a cap of 128, while 1024 gives the full cap. Even a limit of 2 leaves
    // one seat.
    QTest::newRow("a low limit") << 128 << 128 << 32;
    QTest::newRow("a usual limit") << 1024 << 128 << 128;
    QTest::newRow("a smaller cap") << 1024 << 2 << 2;
    QTest::newRow("a very low limit") << 2 << 128 << 1;
}

void TestEnvBridge::seatsLeaveDescriptors() {
    QFETCH(int, limit);
    QFETCH(int, cap);
    QFETCH(int, seats);
    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(limit);
    // Below the descriptors open now, nothing else here could open one: only the answer is read.
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &low), 0);
    const int got = EnvBridge::seats(cap);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    QCOMPARE(got, seats);
}

void TestEnvBridge::staleSocketReplaced() {
    store({{QStringLiteral("KEY"), "value"}});
    {
        // A socket file whose listener has gone.
        const Fd stale(::socket(AF_UNIX, SOCK_STREAM, 0));
        const std::optional<sockaddr_un> address = UnixSocket::address(socketPath());
        QVERIFY(address);
        QCOMPARE(::bind(stale.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)), 0);
    }
    QVERIFY(S_ISSOCK(modeOf(socketPath())));
    EnvBridge bridge(ownerAnswering(true));
    bridge.start();
    QVERIFY(bridge.listening());
    BridgeClient client(socketPath(), "GET KEY\n");
    QCOMPARE(client.reply(), ok("value"));
}

void TestEnvBridge::offForAReason_data() {
    QTest::addColumn<QString>("folder");
    // In the expected text %1 becomes the data folder. Both rows name vault.sock, also when the
    // folder in the way is at .vault.new.
    QTest::addColumn<QString>("said");
    QTest::newRow("a folder at the socket")
        << QStringLiteral("vault.sock") << QStringLiteral("bind %1/vault.sock: Is a directory");
    QTest::newRow("a folder at the socket's new name")
        << QStringLiteral(".vault.new") << QStringLiteral("bind %1/vault.sock: Address already in use");
}

// The bridge stays off, and the log says why.
void TestEnvBridge::offForAReason() {
    QFETCH(QString, folder);
    QFETCH(QString, said);
    QVERIFY(QDir().mkdir(data(folder)));
    EnvBridge bridge(ownerAnswering(true));
    // Set up before start(): the test also fails if this exact warning does not come.
    QTest::ignoreMessage(
        QtWarningMsg, qPrintable(QStringLiteral("environment-key bridge off: ") + said.arg(m_data->path())));
    bridge.start();
    QVERIFY(!bridge.listening());
    // The folder in the way is left alone, not cleared like a stale socket.
    QVERIFY(QFileInfo(data(folder)).isDir());
}

void TestEnvBridge::tooLongPathLeavesBridgeOff() {
    // 103 bytes of socket path fit; 104 do not.
    for (const int extra : {0, 1}) {
        // Room for the folder name: 103 less the data path, the 11 bytes of "/vault.sock" and the
        // slash before the name. With a data path of 40 bytes that is 51, and 40 + 1 + 51 + 11 =
        // 103.
        const qsizetype room = 103 - m_data->path().size() - qsizetype(sizeof("/vault.sock") - 1) - 1;
        QVERIFY(room > 0);
        const QString folder = data(QString(room + extra, QLatin1Char('d')));
        QVERIFY(QDir().mkpath(folder));
        qputenv("ARKEL_DATA_DIR", QFile::encodeName(folder));
        const QString path = folder + QStringLiteral("/vault.sock");
        QCOMPARE(QFile::encodeName(path).size(), 103 + extra);
        EnvBridge bridge(ownerAnswering(true));
        bridge.start();
        QCOMPARE(bridge.listening(), extra == 0);
        QCOMPARE(QFile::exists(path), extra == 0);
        QCOMPARE(UnixSocket::address(path).has_value(), extra == 0);
    }
}

QTEST_GUILESS_MAIN(TestEnvBridge)
#include "TestEnvBridge.moc"
