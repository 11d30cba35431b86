/*
 * Checks what Rclone does with the rclone program and with the OneDrive lookup: the environment it
 * builds, the program it picks, how it obscures a password and signs in, and which drive it
 * reports. Apart from one round trip with the installed rclone, the runs talk to a shell script
 * that HelperProgram puts in its place, and the lookup talks to a local WebFake. The script leaves
 * files behind that the tests read back afterwards. A slot ending in _data fills the rows for the
 * slot of the same name. The tests share one temporary folder, and initTestCase has to point the
 * data folder into it before anything else runs.
 */
#include "app/backup/Restic.h"
#include "app/common/Keychain.h"
#include "app/common/L10n.h"
#include "app/common/Settings.h"
#include "tests/HelperProgram.h"
#include "tests/TestSupport.h"
#include "tests/WebFake.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <QCoro/QCoroTask>

#include <memory>

namespace {

// Far above what any run here needs; only a hang reaches it.
constexpr int kLimitMs = 120'000;

using Drive = std::optional<std::pair<QString, QString>>;

// The three values stay optional so that a row can tell a port that was never set from one set to
// an empty string. Mind the order: port comes before user.
Place sftpPlace(std::optional<QString> host, std::optional<QString> port, std::optional<QString> user) {
    Place p = Place::make(PlaceKind::sftp);
    p.host = std::move(host);
    p.port = std::move(port);
    p.user = std::move(user);
    return p;
}

// Gives the first executable rclone in this order, or an empty string when there is none. binary()
// compares this result with Rclone::binary(), so on a machine with several copies the order of the
// folders decides whether that test holds.
QString systemRclone() {
    for (const char* dir : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"}) {
        const QString path = QString::fromLatin1(dir) + QStringLiteral("/rclone");
        if (QFileInfo(path).isExecutable()) return path;
    }
    return {};
}

// A stand-in rclone that prints `out` and `err`, ends with `code`, and leaves its arguments and its
// standard input in files beside the test.
QByteArray fakeRclone(const QString& record, const QByteArray& out, const QByteArray& err, int code) {
    // The script writes one argument a line, so the arguments obscure and - are recorded as
    // "obscure\n-\n". Its cat reads until standard input ends, so a caller that left the input
    // open would hang here. All three texts sit inside single quotes: a single quote in record,
    // out or err would break the script. The '%s' format prints percent signs and backslashes as
    // they are and adds no newline.
    return "#!/bin/sh\n"
           "printf '%s\\n' \"$@\" > '" +
           record.toUtf8() +
           ".args'\n"
           "cat > '" +
           record.toUtf8() +
           ".input'\n"
           "printf '%s' '" +
           out +
           "'\n"
           "printf '%s' '" +
           err +
           "' >&2\n"
           "exit " +
           QByteArray::number(code) + "\n";
}

} // namespace

// Lets these types travel through QVariant as columns of test data. The macro specialises a Qt
// template, so it has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(Place)
Q_DECLARE_METATYPE(CloudKeys)
Q_DECLARE_METATYPE(PlaceKind)

class TestRclone : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_temp;
    // The path that the sftp rows expect. It agrees with Rclone only while ARKEL_DATA_DIR is the
    // folder set in initTestCase.
    QString knownHosts() const { return m_temp.filePath(QStringLiteral("data/known_hosts")); }

private slots:
    // Qt Test calls this before the other slots, the _data ones included, and runs none of them if
    // a check in here fails.
    void initTestCase() {
        QVERIFY(m_temp.isValid());
        qputenv("ARKEL_DATA_DIR", m_temp.filePath(QStringLiteral("data")).toUtf8());
        // A value inherited from the shell would replace the type in the remoteEnv rows, as
        // testServiceOverridesTheType shows.
        qunsetenv("ARKEL_TEST_RCLONE_TYPE");
        // Stand-ins left behind by a run that crashed.
        QDir(HelperProgram::folder()).removeRecursively();
    }

    void cleanupTestCase() {
        // A Graph request cut off by its deadline may still be winding down.
        QVERIFY(waitForWebRequests());
        // Objects handed to deleteLater are freed only by an event loop, and none runs after this
        // slot. The null receiver means the pending deletions of all objects are carried out, and
        // this comes after the wait because a request that is ending may still add some.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Each row names the complete environment, and the maps are compared as a whole, so a variable
    // too many fails just like a missing one.
    void remoteEnv_data() {
        QTest::addColumn<Place>("place");
        QTest::addColumn<CloudKeys>("keys");
        QTest::addColumn<Environment>("expected");
        // The text "unused" marks the members a kind must not read: it appears in none of the
        // expected environments. Sftp takes the second member as its password, the token kinds
        // take the third.
        const CloudKeys sftpKeys{QStringLiteral("unused"), QStringLiteral("obscured-pass"), std::nullopt};
        const CloudKeys tokenKeys{QStringLiteral("unused"), QStringLiteral("unused"),
                                  QStringLiteral("{\"t\":1}")};
        // With no token the variable is still expected, set to an empty string.
        const CloudKeys noToken{QStringLiteral("unused"), QStringLiteral("unused"), std::nullopt};
        // Takes host, user, port, whereas sftpPlace takes host, port, user. All are strings, so
        // the compiler does not notice a swap.
        const auto sftp = [&](const QString& host, const QString& user, const QString& port) {
            return Environment{
                {QStringLiteral("RCLONE_CONFIG"), QStringLiteral("/dev/null")},
                {QStringLiteral("RCLONE_CONFIG_ARKEL_TYPE"), QStringLiteral("sftp")},
                {QStringLiteral("RCLONE_CONFIG_ARKEL_HOST"), host},
                {QStringLiteral("RCLONE_CONFIG_ARKEL_USER"), user},
                {QStringLiteral("RCLONE_CONFIG_ARKEL_PORT"), port},
                {QStringLiteral("RCLONE_CONFIG_ARKEL_PASS"), QStringLiteral("obscured-pass")},
                {QStringLiteral("RCLONE_CONFIG_ARKEL_KNOWN_HOSTS_FILE"), knownHosts()},
            };
        };
        QTest::newRow("sftp without port")
            << sftpPlace(QStringLiteral("h"), std::nullopt, QStringLiteral("u")) << sftpKeys
            << sftp(QStringLiteral("h"), QStringLiteral("u"), QStringLiteral("22"));
        // QString() gives an optional that does hold a value, an empty one. It must lead to port
        // 22 just as a missing port does.
        QTest::newRow("sftp with empty port")
            << sftpPlace(QStringLiteral("h"), QString(), QStringLiteral("u")) << sftpKeys
            << sftp(QStringLiteral("h"), QStringLiteral("u"), QStringLiteral("22"));
        QTest::newRow("sftp on 2222")
            << sftpPlace(QStringLiteral("h"), QStringLiteral("2222"), QStringLiteral("u")) << sftpKeys
            << sftp(QStringLiteral("h"), QStringLiteral("u"), QStringLiteral("2222"));
        // Missing host and user become empty variables, not absent ones. The empty braces are null
        // strings, which compare equal to empty ones.
        QTest::newRow("sftp without host and user") << sftpPlace(std::nullopt, std::nullopt, std::nullopt)
                                                    << sftpKeys << sftp({}, {}, QStringLiteral("22"));

        // Without a drive the id variable is present but empty, and the type falls back to
        // "personal".
        Place drive = Place::make(PlaceKind::onedrive);
        QTest::newRow("onedrive without drive")
            << drive << tokenKeys
            << Environment{
                   {QStringLiteral("RCLONE_CONFIG"), QStringLiteral("/dev/null")},
                   {QStringLiteral("RCLONE_CONFIG_ARKEL_TYPE"), QStringLiteral("onedrive")},
                   {QStringLiteral("RCLONE_CONFIG_ARKEL_TOKEN"), QStringLiteral("{\"t\":1}")},
                   {QStringLiteral("RCLONE_CONFIG_ARKEL_DRIVE_ID"), QString()},
                   {QStringLiteral("RCLONE_CONFIG_ARKEL_DRIVE_TYPE"), QStringLiteral("personal")},
               };
        // The row above has already copied the place, so changing it here affects only the row
        // below.
        drive.driveId = QStringLiteral("b!abc");
        drive.driveType = QStringLiteral("business");
        QTest::newRow("onedrive with drive")
            << drive << noToken
            << Environment{
                   {QStringLiteral("RCLONE_CONFIG"), QStringLiteral("/dev/null")},
                   {QStringLiteral("RCLONE_CONFIG_ARKEL_TYPE"), QStringLiteral("onedrive")},
                   {QStringLiteral("RCLONE_CONFIG_ARKEL_TOKEN"), QString()},
                   {QStringLiteral("RCLONE_CONFIG_ARKEL_DRIVE_ID"), QStringLiteral("b!abc")},
                   {QStringLiteral("RCLONE_CONFIG_ARKEL_DRIVE_TYPE"), QStringLiteral("business")},
               };
        QTest::newRow("dropbox without token")
            << Place::make(PlaceKind::dropbox) << noToken
            << Environment{
                   {QStringLiteral("RCLONE_CONFIG"), QStringLiteral("/dev/null")},
                   {QStringLiteral("RCLONE_CONFIG_ARKEL_TYPE"), QStringLiteral("dropbox")},
                   {QStringLiteral("RCLONE_CONFIG_ARKEL_TOKEN"), QString()},
               };
        QTest::newRow("yandex") << Place::make(PlaceKind::yandex) << tokenKeys
                                << Environment{
                                       {QStringLiteral("RCLONE_CONFIG"), QStringLiteral("/dev/null")},
                                       {QStringLiteral("RCLONE_CONFIG_ARKEL_TYPE"), QStringLiteral("yandex")},
                                       {QStringLiteral("RCLONE_CONFIG_ARKEL_TOKEN"),
                                        QStringLiteral("{\"t\":1}")},
                                   };
    }
    void remoteEnv() {
        QFETCH(Place, place);
        QFETCH(CloudKeys, keys);
        QFETCH(Environment, expected);
        QCOMPARE(Rclone::remoteEnv(place, keys), expected);
    }

    void testServiceOverridesTheType() {
        // The override is expected of a test run, so the test first makes sure that it is one.
        QVERIFY(Keychain::isTestService());
        qputenv("ARKEL_TEST_RCLONE_TYPE", "local");
        const Environment env =
            Rclone::remoteEnv(sftpPlace(QStringLiteral("h"), QStringLiteral("2222"), QStringLiteral("u")),
                              CloudKeys{QStringLiteral("a"), QStringLiteral("b"), std::nullopt});
        // Cleared before the comparison, because a failing QCOMPARE returns at once and would
        // leave the override in force for the tests that follow. Of the sftp place only the two
        // general variables remain: host, user, port and password are gone.
        qunsetenv("ARKEL_TEST_RCLONE_TYPE");
        QCOMPARE(env, (Environment{{QStringLiteral("RCLONE_CONFIG"), QStringLiteral("/dev/null")},
                                   {QStringLiteral("RCLONE_CONFIG_ARKEL_TYPE"), QStringLiteral("local")}}));
    }

    // The bundled program wins only if it exists and can be executed. A bundled file without the
    // execute permission counts as none, and the search goes on to the system folders.
    void binary_data() {
        QTest::addColumn<bool>("bundled");
        QTest::addColumn<bool>("executable");
        QTest::addColumn<bool>("bundledWins");
        QTest::newRow("nothing bundled") << false << false << false;
        QTest::newRow("bundled and executable") << true << true << true;
        QTest::newRow("bundled but not executable") << true << false << false;
    }
    void binary() {
        QFETCH(bool, bundled);
        QFETCH(bool, executable);
        QFETCH(bool, bundledWins);
        std::unique_ptr<HelperProgram> program;
        if (bundled)
            program = std::make_unique<HelperProgram>(QStringLiteral("rclone"), "#!/bin/sh\n", executable);
        // On a machine without rclone both sides are empty in the rows where the bundled one does
        // not win.
        QCOMPARE(Rclone::binary(),
                 bundledWins ? HelperProgram::folder() + QStringLiteral("/rclone") : systemRclone());
    }

    // Needs an installed rclone. Obscuring starts from random bytes and gives another text each
    // time, so the test cannot pin the result and has rclone reveal it again instead.
    void obscureWithRealRclone() {
        const QString secret = QStringLiteral("pässwörd with spaces 1");
        // There are two layers here: waitFor gives nothing when the time runs out, and value()
        // then throws, while the inner optional is the answer of obscure itself.
        const std::optional<QString> obscured = waitFor(Rclone::obscure(secret), kLimitMs).value();
        QVERIFY(obscured);
        QVERIFY(!obscured->isEmpty());
        QVERIFY(*obscured != secret);
        QProcess reveal;
        // The "--" ends the options, so an obscured text that begins with a hyphen is still taken
        // as the text to reveal.
        reveal.start(systemRclone(), {QStringLiteral("reveal"), QStringLiteral("--"), *obscured});
        QVERIFY(reveal.waitForFinished());
        // Trimming drops the newline that rclone prints. The secret has no blanks at its ends, so
        // no difference is hidden by this.
        QCOMPARE(QString::fromUtf8(reveal.readAllStandardOutput()).trimmed(), secret);
    }

    // Output is trimmed first and judged after: "  abc\n\n" gives "abc", while " \n" leaves
    // nothing and so gives no value, not an empty one. Exit code 1 discards the output even though
    // it holds a usable text.
    void obscure_data() {
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<int>("code");
        QTest::addColumn<std::optional<QString>>("expected");
        QTest::newRow("trimmed") << QByteArray("  abc\n\n") << 0
                                 << std::optional<QString>(QStringLiteral("abc"));
        QTest::newRow("only white space") << QByteArray(" \n") << 0 << std::optional<QString>();
        QTest::newRow("failed") << QByteArray("abc\n") << 1 << std::optional<QString>();
    }
    void obscure() {
        QFETCH(QByteArray, out);
        QFETCH(int, code);
        QFETCH(std::optional<QString>, expected);
        const QString record = m_temp.filePath(QStringLiteral("obscure"));
        // Every row uses the same record path. The script opens both files with ">", so each run
        // replaces what the row before it left.
        const HelperProgram rclone(QStringLiteral("rclone"), fakeRclone(record, out, {}, code));
        const QString secret = QStringLiteral("top secret");
        QCOMPARE(waitFor(Rclone::obscure(secret), kLimitMs).value(), expected);
        // The secret travels on standard input only, as it is.
        QCOMPARE(readFile(record + QStringLiteral(".args")), QByteArray("obscure\n-\n"));
        QCOMPARE(readFile(record + QStringLiteral(".input")), secret.toUtf8());
    }

    // The last column is read in two ways: as the token when ok is true, and as the error text
    // when it is false.
    void authorize_data() {
        QTest::addColumn<PlaceKind>("kind");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("expected");
        const QString notCompleted = localized(QStringLiteral("Вход не завершён"));
        // Everything from the opening marker to the closing one is taken and trimmed. The newline
        // and blanks around the braces go, while the line break inside the JSON stays.
        QTest::newRow("token between the markers")
            << PlaceKind::dropbox
            << QByteArray("Paste the following into your remote machine --->\n  {\"access_token\":\"a\",\n "
                          "\"expiry\":\"x\"} \n<---End paste\n")
            << QByteArray() << 0 << true << QStringLiteral("{\"access_token\":\"a\",\n \"expiry\":\"x\"}");
        // Output without markers does not end the search: standard error is looked through as
        // well.
        QTest::newRow("markers on standard error only")
            << PlaceKind::onedrive << QByteArray("waiting\n") << QByteArray("--->{\"t\":2}<---\n") << 0
            << true << QStringLiteral("{\"t\":2}");
        // Markers alone do not make a sign-in. With "not a token" between them and exit code 0 the
        // result is still an error.
        QTest::newRow("plain text between the markers")
            << PlaceKind::yandex << QByteArray("---> not a token <---") << QByteArray() << 0 << false
            << notCompleted;
        QTest::newRow("no markers, success")
            << PlaceKind::dropbox << QByteArray("done\n") << QByteArray() << 0 << false << notCompleted;
        // The closing marker counts only after the opening one. Here nothing follows "--->", so
        // the {} in front of it must not be taken for a token.
        QTest::newRow("closing marker only before the opening one")
            << PlaceKind::dropbox << QByteArray("<--- {} --->") << QByteArray() << 0 << false << notCompleted;
        // When rclone itself fails, its own error line is expected instead of the general text,
        // and without the notice printed before it.
        QTest::newRow("no markers, failure")
            << PlaceKind::dropbox << QByteArray() << QByteArray("NOTICE: starting\nERROR: browser closed\n")
            << 1 << false << QStringLiteral("ERROR: browser closed");
    }
    void authorize() {
        QFETCH(PlaceKind, kind);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        QFETCH(int, code);
        QFETCH(bool, ok);
        QFETCH(QString, expected);
        const QString record = m_temp.filePath(QStringLiteral("authorize"));
        const HelperProgram rclone(QStringLiteral("rclone"), fakeRclone(record, out, err, code));
        const Result<QString> result = waitFor(Rclone::authorize(kind), kLimitMs).value();
        QCOMPARE(result.ok(), ok);
        // The check above has already made sure that the result is of the expected sort, so only
        // the side that exists is read.
        QCOMPARE(ok ? result.value() : result.error(), expected);
        QCOMPARE(readFile(record + QStringLiteral(".args")),
                 "authorize\n" + rawValue(kind).toUtf8() + "\n--config\n/dev/null\n");
        // No input: standard input is the null device.
        QCOMPARE(readFile(record + QStringLiteral(".input")), QByteArray());
    }

    // The column asked says whether a request may leave at all, and expected is empty where no
    // drive can be named.
    void oneDriveInfo_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<Drive>("expected");
        const QString token = QStringLiteral("{\"access_token\":\"tok-1\",\"token_type\":\"Bearer\"}");
        QTest::newRow("drive with type")
            << token << 200 << QByteArray(R"({"id":"b!x1","driveType":"business"})") << true
            << Drive({QStringLiteral("b!x1"), QStringLiteral("business")});
        QTest::newRow("drive without type") << token << 200 << QByteArray(R"({"id":"x2"})") << true
                                            << Drive({QStringLiteral("x2"), QStringLiteral("personal")});
        // An answer with status 500 still counts if its body names a drive. The type 7 is not
        // text, so it falls back to "personal" like a missing one.
        QTest::newRow("status not looked at")
            << token << 500 << QByteArray(R"({"id":"x3","driveType":7})") << true
            << Drive({QStringLiteral("x3"), QStringLiteral("personal")});
        QTest::newRow("id not text") << token << 200 << QByteArray(R"({"id":5})") << true << Drive();
        QTest::newRow("error answer")
            << token << 401 << QByteArray(R"({"error":{"code":"InvalidAuthenticationToken"}})") << true
            << Drive();
        QTest::newRow("answer not JSON") << token << 200 << QByteArray("<html/>") << true << Drive();
        // Here and in the next row the server would answer with a usable drive. An empty result
        // and zero requests show that the token was turned down before anything was sent.
        QTest::newRow("token without access token") << QStringLiteral("{\"refresh_token\":\"r\"}") << 200
                                                    << QByteArray(R"({"id":"x"})") << false << Drive();
        QTest::newRow("token not JSON")
            << QStringLiteral("tok-1") << 200 << QByteArray(R"({"id":"x"})") << false << Drive();
    }
    void oneDriveInfo() {
        QFETCH(QString, token);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, asked);
        QFETCH(Drive, expected);
        WebFake graph;
        graph.answer(status, body);
        // Set anew in every row, since every row starts a WebFake of its own.
        Rclone::setGraphService({graph.url()});
        QCOMPARE(waitFor(Rclone::oneDriveInfo(token), kLimitMs).value(), expected);
        // Compared before the request is looked at, because first() must not be called on an empty
        // list.
        QCOMPARE(graph.requests().size(), asked ? 1 : 0);
        if (asked) {
            const WebRequest& request = graph.requests().first();
            QCOMPARE(request.method, QByteArray("GET"));
            QCOMPARE(request.target, QByteArray("/v1.0/me/drive"));
            QCOMPARE(request.header("Authorization"), QByteArray("Bearer tok-1"));
        }
    }

    void oneDriveInfoWithoutAnswer_data() {
        QTest::addColumn<bool>("listening");
        QTest::newRow("nobody listening") << false;
        QTest::newRow("no answer in time") << true;
    }
    void oneDriveInfoWithoutAnswer() {
        QFETCH(bool, listening);
        auto graph = std::make_unique<WebFake>();
        graph->silence();
        // The address is read while the fake still exists. After the reset nothing listens there,
        // and the connection is refused.
        const QUrl base = graph->url();
        if (!listening) graph.reset();
        Rclone::setGraphService({base, std::chrono::milliseconds(300)});
        // The service's own time-out ends the wait, long before the default one would.
        const std::optional<Drive> drive =
            waitFor(Rclone::oneDriveInfo(QStringLiteral("{\"access_token\":\"t\"}")), 20'000);
        // The outer optional has a value and the Drive in it is empty: the lookup ended by itself
        // and found nothing. An empty outer one would mean that the 20 seconds ran out.
        QCOMPARE(drive, std::optional<Drive>(Drive()));
        // In the silent row the request did arrive and is counted, though no answer was given.
        if (graph) QCOMPARE(graph->requests().size(), 1);
    }
};

// Creates a QCoreApplication without a GUI, whose event loop the processes and requests need. The
// moc file is included below because the class with Q_OBJECT is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestRclone)
#include "TestRclone.moc"
