/*
 * Checks what comes of asking for the account's password, for different prompt replies and PAM
 * results. OwnerAuth keeps the prompt and the PAM service for the whole process: a test sets them
 * before it calls confirm(), and cleanup() clears both. The confirm() table answers through a
 * ScriptedPrompt and uses service files that initTestCase() writes to a temporary folder, while
 * other tests call check() on the system's own stack. confirm() is a coroutine, so waitFor() runs
 * it to its answer. Two tests start this binary again as a child, which takes the inner branch of
 * the same function.
 */
#include "platform/OwnerAuth.h"
#include "tests/SelfRun.h"
#include "tests/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <memory>

#include <unistd.h>

namespace {

// Milliseconds to wait for an answer or a child process; reached only when something hangs.
constexpr int kLimit = 60'000;
const QString kRight = QStringLiteral("right pass");
// This marker and the next stand in a list of replies for something other than a password, so no
// test may use them as one.
const QString kCancel = QStringLiteral("<cancel>");
const QString kCannotAsk = QStringLiteral("<cannot ask>");

// Wraps a ready reply as the task a prompt has to return. The parameter is taken by value, so the
// coroutine holds its own copy and does not depend on the caller's local variable.
QCoro::Task<OwnerAuth::Reply> replyWith(OwnerAuth::Reply reply) {
    co_return reply;
}

// A prompt that answers from a list, as a person typing would, and records what it was asked.
struct ScriptedPrompt {
    // Used up from the front, one for each question. Once it is empty, further questions count as
    // cancelled, so asking too often ends in a wrong count instead of a hang.
    QStringList replies;
    QList<OwnerAuth::Request> asked;

    // The prompt shares ownership of the script, so the script lives as long as the prompt may be
    // called, and the test can still read what was asked.
    static OwnerAuth::Prompt install(const std::shared_ptr<ScriptedPrompt>& script) {
        OwnerAuth::Prompt prompt = [script](OwnerAuth::Request request) {
            script->asked.append(request);
            const QString next = script->replies.isEmpty() ? kCancel : script->replies.takeFirst();
            OwnerAuth::Reply reply;
            // For a cancel the reply stays as it was made, with neither a reason nor a password
            // set. A blank reply is not the cancel marker and is passed on as a password.
            if (next == kCannotAsk)
                reply.unavailable = QStringLiteral("no screen here");
            else if (next != kCancel)
                reply.password = next;
            return replyWith(reply);
        };
        OwnerAuth::setPrompt(prompt);
        return prompt;
    }
};

// True only when the file opened, took the whole text and got its permissions.
bool writeFile(const QString& path, const QByteArray& text, QFile::Permissions permissions) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() &&
           file.setPermissions(permissions);
}

// A system account made for one test and removed after it; one left over by an aborted run is removed
// first, so the test starts from the same place every time.
class ThrowawayUser {
public:
    explicit ThrowawayUser(QString name)
        : m_name(std::move(name)) {
        remove();
        m_made = run(QStringLiteral("useradd"),
                     {QStringLiteral("--system"), QStringLiteral("--no-create-home"),
                      QStringLiteral("--shell"), QStringLiteral("/usr/sbin/nologin"), m_name});
    }
    // Runs on each way out of the test function, also when a failed check or a skip returns early,
    // so the account does not outlive the test.
    ~ThrowawayUser() { remove(); }
    // A copy would remove the account a second time, or while the other object still needs it.
    ThrowawayUser(const ThrowawayUser&) = delete;
    ThrowawayUser& operator=(const ThrowawayUser&) = delete;

    bool made() const { return m_made; }
    // The password goes to chpasswd on its standard input, never in an argument.
    bool setPassword(const QString& password) const {
        // chpasswd reads lines of the form name:password, so the password must not hold a line
        // feed.
        return run(QStringLiteral("chpasswd"), {},
                   (m_name + QLatin1Char(':') + password + QLatin1Char('\n')).toUtf8());
    }

private:
    // Runs a program to its end and reports plain success. One that cannot start, takes over 30
    // seconds, crashes or exits with another code than 0 gives false.
    static bool run(const QString& program, const QStringList& arguments, const QByteArray& input = {}) {
        QProcess process;
        process.start(program, arguments);
        process.write(input);
        // Signals the end of input; chpasswd reads until then and would otherwise wait until the
        // time limit.
        process.closeWriteChannel();
        return process.waitForFinished(30'000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }
    void remove() const {
        // id succeeds only for an account that exists, so userdel is not called for nothing. Its
        // result is dropped, as the destructor could do nothing with it; made() shows whether the
        // name was free.
        if (run(QStringLiteral("id"), {QStringLiteral("-u"), m_name}))
            (void)run(QStringLiteral("userdel"), {QStringLiteral("--force"), m_name});
    }

    QString m_name;
    bool m_made = false;
};

} // namespace

class TestOwnerAuth : public QObject {
    Q_OBJECT

    // PAM services of the tests' own: "owner" lets in exactly kRight (pam_exec hands the typed password
    // to a script), "permit" lets in whatever it is given.
    QTemporaryDir m_pam;

    // Pairs a service name with the temporary folder, so PAM looks for the file there and not
    // among the system's services.
    OwnerAuth::Service service(const QString& name) const { return {name, m_pam.path()}; }

private slots:
    void initTestCase() {
        // The child runs use the system's stack or never get as far as PAM, so they need none of
        // these files.
        if (isChildRun()) return;
        QVERIFY(m_pam.isValid());
        const QString script = m_pam.filePath(QStringLiteral("check.sh"));
        // The empty IFS and -r keep blanks and backslashes as typed. read fails when its input
        // ends without a line feed although it has filled the variable, hence "|| true". The last
        // command's result is the script's, and kRight stands in single quotes, so it must not
        // contain one.
        QVERIFY(writeFile(
            script, "#!/bin/sh\nIFS= read -r typed || true\n[ \"$typed\" = '" + kRight.toUtf8() + "' ]\n",
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // The script's path goes into the line without quotes, so the temporary folder's path must
        // hold no blanks.
        QVERIFY(
            writeFile(m_pam.filePath(QStringLiteral("owner")),
                      "auth required pam_exec.so expose_authtok quiet " + QFile::encodeName(script) + "\n",
                      QFile::ReadOwner | QFile::WriteOwner));
        QVERIFY(writeFile(m_pam.filePath(QStringLiteral("permit")), "auth required pam_permit.so\n",
                          QFile::ReadOwner | QFile::WriteOwner));
    }
    void cleanup() {
        OwnerAuth::setPrompt({});
        OwnerAuth::setService({});
    }

    void confirm_data() {
        QTest::addColumn<QString>("service");
        QTest::addColumn<QStringList>("replies");
        // Kept as an int, so the enum needs no metatype declaration to be a column.
        QTest::addColumn<int>("outcome");
        QTest::addColumn<int>("asked");
        using O = OwnerAuth::Outcome;
        const QString owner = QStringLiteral("owner");
        QTest::newRow("right at once") << owner << QStringList{kRight} << int(O::confirmed) << 1;
        // A wrong password brings another question, up to three in all; the row below shows that
        // the third wrong one ends it.
        QTest::newRow("wrong, then right")
            << owner << QStringList{QStringLiteral("nope"), kRight} << int(O::confirmed) << 2;
        QTest::newRow("three wrong ones")
            << owner << QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}
            << int(O::refused) << 3;
        QTest::newRow("cancelled") << owner << QStringList{kCancel} << int(O::cancelled) << 1;
        QTest::newRow("cancelled after a wrong one")
            << owner << QStringList{QStringLiteral("nope"), kCancel} << int(O::cancelled) << 2;
        QTest::newRow("the prompt cannot ask")
            << owner << QStringList{kCannotAsk} << int(O::unavailable) << 1;
        // pam_permit would accept a blank password, so the refusal has to come from OwnerAuth
        // itself. A blank one still uses up a try.
        QTest::newRow("blank never passes, even where PAM lets anyone in")
            << QStringLiteral("permit") << QStringList{QString(), QString(), QString()} << int(O::refused)
            << 3;
        // No file of this name is written. The failure is not the person's, so it ends at once
        // instead of asking again.
        QTest::newRow("a service PAM cannot start")
            << QStringLiteral("missing") << QStringList{kRight} << int(O::unavailable) << 1;
    }
    void confirm() {
        QFETCH(QString, service);
        QFETCH(QStringList, replies);
        QFETCH(int, outcome);
        QFETCH(int, asked);
        // The fetched column hides the method of the same name, hence the explicit this.
        OwnerAuth::setService(this->service(service));
        auto script = std::make_shared<ScriptedPrompt>();
        script->replies = replies;
        ScriptedPrompt::install(script);

        const std::optional<OwnerAuth::Answer> answer =
            waitFor(OwnerAuth::confirm(QStringLiteral("Revoke Access")), kLimit);
        QVERIFY(answer);
        QCOMPARE(int(answer->outcome), outcome);
        // Each outcome except confirmed must come with a text that says why.
        QCOMPARE(answer->detail.isEmpty(), outcome == int(OwnerAuth::Outcome::confirmed));
        QCOMPARE(script->asked.size(), asked);
        for (qsizetype i = 0; i < script->asked.size(); ++i) {
            QCOMPARE(script->asked[i].reason, QStringLiteral("Revoke Access"));
            QCOMPARE(script->asked[i].user, OwnerAuth::currentUser());
            // Only the first question goes out without the retry mark; those after a wrong
            // password carry it.
            QCOMPARE(script->asked[i].retry, i > 0);
        }
    }

    void failsClosedWithoutPrompt() {
        OwnerAuth::setPrompt({});
        QVERIFY(OwnerAuth::unavailable().has_value());
        const std::optional<OwnerAuth::Answer> answer =
            waitFor(OwnerAuth::confirm(QStringLiteral("Unlock")), kLimit);
        QVERIFY(answer);
        QCOMPARE(answer->outcome, OwnerAuth::Outcome::unavailable);
        QVERIFY(!answer->detail.isEmpty());
    }

    // The system's own stack, as the application uses it, for the account this test runs as.
    void wrongPasswordOfThisAccountRefused() {
        const QString user = OwnerAuth::currentUser();
        QVERIFY(!user.isEmpty());
        // The random part makes a chance match with the account's real password practically
        // impossible.
        const OwnerAuth::Answer answer =
            OwnerAuth::check(user, QStringLiteral("not the password ") + QUuid::createUuid().toString(), {});
        QCOMPARE(answer.outcome, OwnerAuth::Outcome::refused);
        QVERIFY2(answer.detail.contains(user), qPrintable(answer.detail));
    }

    // A process without a controlling terminal: the terminal prompt reports it in the words it was
    // given, and the answer is no.
    void terminalPromptWithoutTerminal() {
        if (isChildRun()) {
            OwnerAuth::setPrompt(OwnerAuth::terminalPrompt());
            const std::optional<OwnerAuth::Answer> answer =
                waitFor(OwnerAuth::confirm(QStringLiteral("Unlock")), kLimit);
            QVERIFY(answer);
            QCOMPARE(answer->outcome, OwnerAuth::Outcome::unavailable);
            QCOMPARE(answer->detail, OwnerAuth::PromptTexts().noTerminal);
            // The first round used the default wording; this one sets another text, which has to
            // come back unchanged as the detail.
            OwnerAuth::PromptTexts texts;
            texts.noTerminal = QStringLiteral("нет терминала");
            OwnerAuth::setPrompt(OwnerAuth::terminalPrompt(texts));
            const std::optional<OwnerAuth::Answer> own =
                waitFor(OwnerAuth::confirm(QStringLiteral("Unlock")), kLimit);
            QVERIFY(own);
            QCOMPARE(own->outcome, OwnerAuth::Outcome::unavailable);
            QCOMPARE(own->detail, QStringLiteral("нет терминала"));
            return;
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Sends the child into the branch above; without it the child would start a child of its
        // own in turn.
        env.insert(QStringLiteral("ARKEL_TEST_CHILD"), QStringLiteral("1"));
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // A session of its own has no controlling terminal.
        child.setChildProcessModifier([] { ::setsid(); });
        // The function's name as argument makes the child run this one test alone.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("terminalPromptWithoutTerminal")});
        QVERIFY(child.waitForFinished(kLimit));
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 child.readAll().constData());
    }

    // The right password through the system's stack, checked unprivileged as pam_unix does it for a
    // desktop session: only where this test may make a throw-away account (as root).
    void ownPasswordOfAnUnprivilegedAccount() {
        if (isChildRun()) {
            const QString password = qEnvironmentVariable("ARKEL_TEST_PASSWORD");
            // Makes sure the switch of account worked, since a check made as root would not show
            // what an unprivileged process can do.
            QVERIFY(::geteuid() != 0);
            QCOMPARE(OwnerAuth::check(OwnerAuth::currentUser(), password, {}).outcome,
                     OwnerAuth::Outcome::confirmed);
            // One character more must be refused, which shows that the stack compares the password
            // and does not just let the account in.
            QCOMPARE(OwnerAuth::check(OwnerAuth::currentUser(), password + QLatin1Char('x'), {}).outcome,
                     OwnerAuth::Outcome::refused);
            return;
        }
        if (::geteuid() != 0) QSKIP("making a throw-away account needs root");
        if (QStandardPaths::findExecutable(QStringLiteral("useradd")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("runuser")).isEmpty())
            QSKIP("useradd or runuser is missing");
        const QString name = QStringLiteral("arkel-owner-test");
        // Has to live until the child has finished; its destructor takes the account away.
        const ThrowawayUser user(name);
        QVERIFY(user.made());
        const QString password =
            QStringLiteral("Owner ") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        QVERIFY(user.setPassword(password));
        const QString binary = QCoreApplication::applicationFilePath();
        // Asks as the new account whether it can reach and execute the binary. A build in a
        // private home folder would otherwise look like a failed password test.
        if (QProcess::execute(QStringLiteral("runuser"),
                              {QStringLiteral("-u"), name, QStringLiteral("--"), QStringLiteral("test"),
                               QStringLiteral("-x"), binary}) != 0)
            QSKIP("the throw-away account cannot run this test binary from where it was built");

        // Starts empty instead of copying root's environment, so the child does not get folders
        // and settings that belong to another account.
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        env.insert(QStringLiteral("HOME"), QStringLiteral("/"));
        env.insert(QStringLiteral("ARKEL_TEST_CHILD"), QStringLiteral("1"));
        env.insert(QStringLiteral("ARKEL_TEST_PASSWORD"), password);
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // The current folder may be closed to the account; the root folder can be entered.
        child.setWorkingDirectory(QStringLiteral("/"));
        child.start(QStringLiteral("runuser"), {QStringLiteral("-u"), name, QStringLiteral("--"), binary,
                                                QStringLiteral("ownPasswordOfAnUnprivilegedAccount")});
        QVERIFY(child.waitForFinished(kLimit));
        // Output and errors were merged, so a failure here shows the child's own test report.
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 child.readAll().constData());
    }
};

QTEST_GUILESS_MAIN(TestOwnerAuth)
#include "TestOwnerAuth.moc"
