// Install links, the background build and the Wi-Fi showcase against an installer tool in a temporary
// home, with PAM services that let the owner in or refuse.
#include "kit/devices/Send.h"
#include "platform/Clock.h"
#include "platform/OwnerAuth.h"
#include "tests/QrReader.h"
#include "tests/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using Links = QList<std::pair<QString, QString>>;
// The alias keeps the comma of the pair's template arguments out of the macro, which would
// otherwise take it as a second argument.
Q_DECLARE_METATYPE(Links)

namespace {

using State = LMSendStatus::State;
using Kind = LMDevice::Kind;

// Never suspends, and a QCoro task starts running when called, so the reply is ready by the time
// it is awaited. Several tests rely on this to read a status straight after the call.
QCoro::Task<OwnerAuth::Reply> typed() {
    co_return OwnerAuth::Reply{QStringLiteral("typed"), {}};
}

} // namespace

// Each test writes a shell script in place of the installer, starts an action on LMSend and waits
// for its status to settle. The prompt supplies a password at once, and the PAM service decides
// whether it is accepted, so approval and refusal both run through the real check.
class TestSendLinks : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    // Holds the PAM service files, apart from the home so that the installer's files and the
    // services do not mix.
    QTemporaryDir m_pam;
    FakeClock m_clock;

    QString toolFile() const { return m_home.path() + "/Applications/Кестрин.app/Contents/MacOS/kestrin"; }
    // The tool prints `output` to standard error (merged), records its arguments and exits with `code`;
    // a negative `code` is the signal that ends it instead.
    void tool(const QByteArray& output, int code) {
        // QVERIFY in a helper returns from the helper alone, so after a failure here the calling
        // test still runs on.
        QDir().mkpath(QFileInfo(toolFile()).path());
        QFile file(toolFile());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // `$$` is the script's own process, so -15 becomes "kill -15 $$" and the script ends by
        // SIGTERM instead of exiting with a code.
        const QByteArray end =
            code < 0 ? "kill -" + QByteArray::number(-code) + " $$" : "exit " + QByteArray::number(code);
        // The output stands between single quotes in the script, so it must not contain one.
        // printf with %s adds no line break and leaves backslashes and percent signs alone.
        file.write("#!/bin/sh\necho \"$*\" > \"$HOME/args\"\nprintf '%s' '" + output + "' >&2\n" + end +
                   "\n");
        // Closing writes out the buffered script. It has to happen before the code under test
        // starts it, or an incomplete script could run.
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    // Empty when the file is missing, which the tests read as "the tool was not run". That holds
    // because init removes the file left by the test before.
    QByteArray args() const {
        QFile file(m_home.path() + "/args");
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
    }
    // Adds a service that denies whatever password is given and selects it. It stays selected
    // after the test, until init calls permitAnyPassword again.
    void refuse() {
        QFile deny(m_pam.path() + "/refuse");
        QVERIFY(deny.open(QIODevice::WriteOnly) && deny.write("auth required pam_deny.so\n") > 0);
        deny.close();
        OwnerAuth::setService({"refuse", m_pam.path()});
    }
    // A background build can keep the state "running" after the tool has returned, so a text
    // beginning with ⏳ counts as ended too. Call it after the action has set its first status.
    static void waitEnded(const LMSend& send, const QString& project) {
        QTRY_VERIFY_WITH_TIMEOUT(send.status().value(project).state != State::running ||
                                     send.status().value(project).text.startsWith("⏳"),
                                 30'000);
    }

private slots:
    // The comparison proves that the installer is looked up in the temporary home, so the tests
    // cannot start one that is really installed.
    void initTestCase() {
        QVERIFY(m_home.isValid() && m_pam.isValid());
        qputenv("HOME", m_home.path().toUtf8());
        QCOMPARE(LMElsewhere::home(), m_home.path());
        Clock::setShared(&m_clock);
        OwnerAuth::setPrompt([](OwnerAuth::Request) { return typed(); });
    }
    // Undoes what the previous test or data row left: a refusing service, recorded arguments and a
    // book. The path is set before the removal, because LMSend::file() names the file to remove.
    void init() {
        QVERIFY(permitAnyPassword(m_pam.path()));
        QFile::remove(m_home.path() + "/args");
        LMSend::setFile(m_home.path() + "/book.json");
        QFile::remove(LMSend::file());
    }
    void cleanupTestCase() { Clock::setShared(nullptr); }

    void parseLinks_data();
    void parseLinks();
    void link_data();
    void link();
    void refusedOwnerGivesNoLink();
    void backgroundBuild();
    void wifi_data();
    void wifi();
    void wifiAsksTheOwner();
    void withoutInstaller();
    void unsafeProject();
    void qrReadsBack();
};

void TestSendLinks::parseLinks_data() {
    QTest::addColumn<QString>("output");
    QTest::addColumn<Links>("links");

    // The title is the text before the address without its colon, and words after the address are
    // dropped.
    QTest::newRow("title, colon, address, word")
        << "Дома: https://192.168.1.20:4791/i/a.ios.1.sig ещё"
        << Links{{"Дома", "https://192.168.1.20:4791/i/a.ios.1.sig"}};
    // An address with nothing before it gets the title "Ссылка".
    QTest::newRow("address alone") << "http://x.local/a" << Links{{"Ссылка", "http://x.local/a"}};
    QTest::newRow("two addresses, the first") << "a: http://one http://two" << Links{{"a", "http://one"}};
    QTest::newRow("no http") << "Нет готовой сборки\nДействует до 10:00" << Links{};
    // Blank lines yield no link, and colons and blanks are trimmed from both ends of a title, so "
    // :B : " becomes "B".
    QTest::newRow("lines in order") << "\nA: http://a\n\n :B : http://b\n"
                                    << Links{{"A", "http://a"}, {"B", "http://b"}};
}

void TestSendLinks::parseLinks() {
    QFETCH(QString, output);
    QFETCH(Links, links);
    QCOMPARE(LMSend::parseLinks(output), links);
}

// The enums travel as int, which spares declaring them as meta-types. A negative `code` is a
// signal, and an empty `offer` means that no build is offered.
void TestSendLinks::link_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("args");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("offer");

    // The second line has no address. It gives no link, but its validity is appended to the
    // message shown to the user.
    const QByteArray links = "Дома: https://h:4791/i/app.ios.9.s\nДействует до 30.10 16:40\n";
    QTest::newRow("iPhone link with validity")
        << int(Kind::iphone) << links << 0 << QByteArray("ota app") << int(State::done)
        << "✓ iPhone: открой на телефоне или наведи камеру на QR. Действует до 30.10 16:40"
        << "";
    // Android is asked for with an extra argument. This output has no validity line, and the
    // expected text has two spaces before "Из другой сети"; both belong to the comparison.
    QTest::newRow("android, no access from outside")
        << int(Kind::android) << QByteArray("Дома: http://h/a\nЧерез интернет — выключено\n") << 0
        << QByteArray("ota app --android") << int(State::done)
        << "✓ Android: открой на телефоне или наведи камеру на QR.  Из другой сети — выключено (включается в "
           "Кестрине → «Узлы»)."
        << "";
    // The tool exits with 0, so the failure is recognised from its text. A Mac asks for the same
    // link as an iPhone and is offered the "ios" build.
    QTest::newRow("no build yet, a Mac counts as iPhone")
        << int(Kind::mac) << QByteArray("Нет готовой сборки") << 0 << QByteArray("ota app")
        << int(State::failed)
        << "Сборки для iPhone ещё нет — Кестрин может собрать её в фоне (~5–10 мин), потом нажми «Ссылка» "
           "ещё раз."
        << "ios";
    // Success needs links as well as code 0. Without them the first line that is not blank becomes
    // the error.
    QTest::newRow("code 0 without links") << int(Kind::iphone) << QByteArray("\n  \nчто-то не так\n") << 0
                                          << QByteArray("ota app") << int(State::failed) << "✗ что-то не так"
                                          << "";
    // With no output to quote, the message falls back to the exit code.
    QTest::newRow("silent code 3") << int(Kind::iphone) << QByteArray() << 3 << QByteArray("ota app")
                                   << int(State::failed) << "✗ Кестрин: код 3"
                                   << "";
    // A tool ended by a signal reports the signal's number, not a shell's 128 + n.
    QTest::newRow("silent, ended by SIGTERM")
        << int(Kind::iphone) << QByteArray() << -15 << QByteArray("ota app") << int(State::failed)
        << "✗ Кестрин: код 15"
        << "";
}

void TestSendLinks::link() {
    QFETCH(int, kind);
    QFETCH(QByteArray, output);
    QFETCH(int, code);
    QFETCH(QByteArray, args);
    QFETCH(int, state);
    QFETCH(QString, text);
    QFETCH(QString, offer);

    tool(output, code);
    LMSend send;
    // An approval that is already there when the run awaits it goes on at once: the first status
    // is read as it is set.
    QStringList seen;
    // Collects the texts set while link() is still running. By the time it returns the status may
    // have moved past the wait for the owner, so reading it afterwards would be too late.
    const QMetaObject::Connection watch =
        connect(&send, &LMSend::changed, this, [&] { seen.append(send.status().value("app").text); });
    send.link("app", "App", Kind(kind));
    // Ends the watch before the event loop runs, so later statuses are not collected and the
    // lambda cannot outlive the list it refers to.
    disconnect(watch);
    QCOMPARE(seen.value(0), QString("Жду входа владельца (пароль учётной записи)…"));
    waitEnded(send, "app");
    const LMSendStatus status = send.status().value("app");
    QCOMPARE(int(status.state), state);
    QCOMPARE(status.text, text);
    QCOMPARE(status.offerBuild.value_or(QString()), offer);
    // this-> is needed because the fetched column `args` hides the method of the same name.
    QCOMPARE(this->args(), args);
    // A link that could not be made leaves nothing in the history; only a finished one is
    // recorded.
    QCOMPARE(send.book().history.size(), state == int(State::done) ? 1 : 0);
    if (state == int(State::done)) {
        QCOMPARE(send.book().history.first().method, QString("link"));
        QVERIFY(send.book().history.first().target.startsWith("Ссылка "));
        QVERIFY(!status.links.isEmpty());
    }
}

// The tool would deliver a link if it were started. The missing arguments show that the refusal
// came before the tool ran, not merely before its link was shown.
void TestSendLinks::refusedOwnerGivesNoLink() {
    refuse();
    tool("A: http://a", 0);
    LMSend send;
    send.link("app", "App", Kind::iphone);
    waitEnded(send, "app");
    QCOMPARE(send.status().value("app").text, QString("Без входа владельца ссылку не даю"));
    QVERIFY(args().isEmpty());
    QVERIFY(send.book().history.isEmpty());
}

// Covers both ends of a build request on one object: code 2, whose text is trimmed and shown as
// the error, then code 0, which replaces that error with the waiting message. Starting a build
// sends nothing, so the history stays empty.
void TestSendLinks::backgroundBuild() {
    LMSend send;
    tool("\n  сборка уже идёт \n", 2);
    send.buildInBackground("app");
    waitEnded(send, "app");
    QCOMPARE(send.status().value("app").text, QString("✗ сборка уже идёт"));
    tool("", 0);
    send.buildInBackground("app");
    QTRY_COMPARE_WITH_TIMEOUT(
        send.status().value("app").text,
        QString("⏳ Собирается в фоне (Кестрин). Когда будет готово — «Ссылка» ещё раз."), 30'000);
    QCOMPARE(args(), QByteArray("pin app"));
    QVERIFY(send.book().history.isEmpty());
}

void TestSendLinks::wifi_data() {
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("links");

    // A titled https address does not serve the local showcase. It is dropped, and with nothing
    // left the tool's own line becomes the error.
    QTest::newRow("only a titled https link")
        << QByteArray("Интернет: https://x/a\n") << 0 << int(State::failed) << "✗ Интернет: https://x/a" << 0;
    // The last of the four addresses is dropped like the one above. Three remain, the untitled
    // https one among them, and the first two are shown.
    QTest::newRow("three left, two shown")
        << QByteArray("http://192.168.1.2:80/\nДома: http://h/\nhttps://only/\nИнтернет: https://x/\n") << 0
        << int(State::done)
        << "✓ Телефон в той же Wi-Fi: открой адрес или QR → «App» → «Установить». Работает, пока открыт "
           "Кестрин."
        << 2;
    // Unlike a link that fails silently, this message does not mention the exit code.
    QTest::newRow("silent failure") << QByteArray() << 1 << int(State::failed) << "✗ Кестрин не ответил" << 0;
}

void TestSendLinks::wifi() {
    QFETCH(QByteArray, output);
    QFETCH(int, code);
    QFETCH(int, state);
    QFETCH(QString, text);
    QFETCH(int, links);

    tool(output, code);
    LMSend send;
    send.wifi("app", "App");
    QCOMPARE(send.status().value("app").text, QString("Открываю витрину по Wi-Fi…"));
    waitEnded(send, "app");
    const LMSendStatus status = send.status().value("app");
    QCOMPARE(int(status.state), state);
    QCOMPARE(status.text, text);
    QCOMPARE(status.links.size(), links);
    // The tool's titles, such as "Дома", are replaced, so both addresses carry the same one.
    for (const auto& [title, address] : status.links)
        QCOMPARE(title, QString("Витрина"));
    // The project is not passed to the tool: the showcase is opened as a whole, and the message
    // tells the user which app to pick in it.
    QCOMPARE(args(), QByteArray("wifi"));
    QCOMPARE(send.book().history.size(), state == int(State::done) ? 1 : 0);
}

// Compares the whole status, so a refusal must also leave no links and no build offer behind.
void TestSendLinks::wifiAsksTheOwner() {
    refuse();
    tool("http://h/", 0);
    LMSend send;
    send.wifi("app", "App");
    waitEnded(send, "app");
    QCOMPARE(send.status().value("app"),
             (LMSendStatus{"wifi", State::failed, "Без входа владельца витрину не открываю"}));
    QVERIFY(args().isEmpty());
}

// init does not remove the tool, so the one from an earlier test has to go first. The lookup
// happens when the link is asked for, and the message is the one LMSend::kest gives.
void TestSendLinks::withoutInstaller() {
    QFile::remove(toolFile());
    LMSend send;
    send.link("app", "App", Kind::iphone);
    waitEnded(send, "app");
    QCOMPARE(send.status().value("app").text, QString("✗ Кестрин не установлен (~/Projects/kestrin)"));
}

// "--all" would reach the tool as an option and "../x" would lead out of the projects folder. Both
// are refused before the owner is asked, which the counter shows, and the status is already set
// when the call returns.
void TestSendLinks::unsafeProject() {
    int prompts = 0;
    OwnerAuth::setPrompt([&](OwnerAuth::Request) {
        ++prompts;
        return typed();
    });
    LMSend send;
    send.link("--all", "App", Kind::iphone);
    QCOMPARE(send.status().value("--all").text, QString("✗ Недопустимое имя: --all"));
    send.buildInBackground("../x");
    QCOMPARE(send.status().value("../x").text, QString("✗ Недопустимое имя: ../x"));
    QCOMPARE(prompts, 0);
    // The counting prompt refers to a local variable, so it is replaced before that variable goes
    // out of scope.
    OwnerAuth::setPrompt([](OwnerAuth::Request) { return typed(); });
}

void TestSendLinks::qrReadsBack() {
    const QString address = "https://192.168.1.20:4791/i/app.ios.1793350800.Wm7z";
    const std::optional<QImage> image = LMSend::qr(address);
    QVERIFY(image);
    // A QR code of version 4 has 17 + 4 * 4 = 33 modules a side. The quiet zone adds 4 on both
    // sides, making 41, and 6 pixels per module give 246. A longer address could need a higher
    // version and so a wider image.
    QCOMPARE(image->width(), (17 + 4 * 4 + 2 * 4) * 6);
    // Reading the picture back checks the content, which the width alone cannot: a code of the
    // right size could still hold another address.
    QCOMPARE(QString::fromUtf8(readQrCode(*image)), address);
}

// QImage works without a GUI application, so this test needs no display either.
QTEST_GUILESS_MAIN(TestSendLinks)
#include "TestSendLinks.moc"
