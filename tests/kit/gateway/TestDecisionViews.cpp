/*
 * Runs the decision buttons and the auto-mode bar, through their views and their models, against a
 * local fake gateway and checks what is shown and which requests go out. A fresh fake is set up
 * before each data row with default answers for the decide and queue routes, and a test replaces a
 * route when it needs another reply. Pressing or sending starts a request, the model turns busy,
 * and the test runs the event loop until the reply has landed before it looks at the note, the
 * text or the recorded requests. The last test lays several of these widgets on one sheet, saves
 * it as an image for each theme and samples button colours from it.
 */
#include "kit/components/Skins.h"
#include "kit/gateway/AutoModeBar.h"
#include "kit/gateway/DecisionButtons.h"
#include "kit/look/Look.h"
#include "tests/TestSupport.h"
#include "tests/kit/KitFixture.h"
#include "tests/kit/gateway/FakeGateway.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

namespace {

LMPerm request(bool macOnly = false) {
    LMPerm perm;
    perm.id = "p1";
    perm.tool = "Bash";
    perm.arg = "rm -rf build";
    perm.project = "alpha";
    perm.macOnly = macOnly;
    return perm;
}

// Returns the "text" value of the first request recorded for the queue route. An empty string
// means that no such request came or that its body had no string there, so callers compare with a
// non-empty text.
QString sentText(const FakeGateway& gateway) {
    for (const WebRequest& r : gateway.web.requests())
        if (r.path() == "/api/queue")
            return QJsonDocument::fromJson(r.body).object().value("text").toString();
    return {};
}

QImage render(QWidget& view, QSize size) {
    view.resize(size);
    view.show();
    // The window must be on screen before it is grabbed. QVERIFY can't be used here, since it
    // returns without a value, so a null image reports the failure and the caller checks for it.
    if (!QTest::qWaitForWindowExposed(&view)) return {};
    return view.grab().toImage();
}

} // namespace

class TestDecisionViews : public QObject {
    Q_OBJECT

    KitFixture m_kit{QStringLiteral("TestDecisionViews")};
    std::unique_ptr<FakeGateway> m_gateway;

private slots:
    // mkpath also succeeds when the directory is already there, so repeated runs pass.
    void initTestCase() { QVERIFY(QDir().mkpath(QStringLiteral(RENDERS_DIR))); }
    void init() {
        m_gateway = std::make_unique<FakeGateway>();
        m_gateway->on("/api/decide", 200, "{}");
        m_gateway->on("/api/queue", 200, "{}");
        // The port and the token belong to LMDecisions as a whole and outlive one test. Each row
        // has to point them at its own fake and drop the token that an earlier row may have
        // fetched.
        LMDecisions::setPort(m_gateway->port());
        LMDecisions::clearToken();
    }
    void cleanup() {
        // Requests still on their way end when the fake goes; their coroutines finish then.
        m_gateway.reset();
        // The test function has returned by now and its local views and models are gone, so a
        // request still running must be finished here, before init builds the next fake.
        QVERIFY(waitForWebRequests());
    }

    void shapes_data() {
        QTest::addColumn<bool>("withPerm");
        QTest::addColumn<bool>("macOnly");
        QTest::addColumn<bool>("withQueue");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("buttons");
        QTest::addColumn<bool>("answer");
        // Being mac-only wins over the queue id: the row has both, yet expects neither buttons nor
        // an answer field.
        QTest::newRow("mac-only request") << true << true << true << "🔒 T" << false << false;
        QTest::newRow("request") << true << false << false << "🔒 T" << true << false;
        QTest::newRow("question") << false << false << true << "❓ T" << true << true;
        // The request decides the title, so it is the lock and not the question mark, while the
        // queue id still adds the answer field.
        QTest::newRow("request with a queue id") << true << false << true << "🔒 T" << true << true;
    }
    void shapes() {
        QFETCH(bool, withPerm);
        QFETCH(bool, macOnly);
        QFETCH(bool, withQueue);
        QFETCH(QString, title);
        QFETCH(bool, buttons);
        QFETCH(bool, answer);
        LMDecisionButtons view("T", withQueue ? std::optional<QString>("t1") : std::nullopt,
                               withPerm ? std::optional<LMPerm>(request(macOnly)) : std::nullopt, [] {});
        QCOMPARE(view.model().titleLine(), title);
        QCOMPARE(view.allowButton() != nullptr, buttons);
        QCOMPARE(view.answerField() != nullptr, answer);
    }

    // The buttons of a question answer it in words; with a request they decide the request.
    void pressing_data() {
        QTest::addColumn<bool>("withPerm");
        QTest::addColumn<bool>("allow");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QString>("note");
        QTest::newRow("question, allow")
            << false << true << QByteArray("/api/queue") << "✅ Ответ передан — задача продолжается";
        QTest::newRow("question, deny")
            << false << false << QByteArray("/api/queue") << "✅ Ответ передан — задача продолжается";
        QTest::newRow("request, allow") << true << true << QByteArray("/api/decide") << "✅ Разрешено";
        QTest::newRow("request, deny") << true << false << QByteArray("/api/decide") << "⛔ Отклонено";
    }
    void pressing() {
        QFETCH(bool, withPerm);
        QFETCH(bool, allow);
        QFETCH(QByteArray, path);
        QFETCH(QString, note);
        int done = 0;
        // The queue id is present in all four rows. Whether a request is passed as well is what
        // moves the press from the queue route to the decide route.
        LMDecisionButtonsModel model("T", "t1", withPerm ? std::optional<LMPerm>(request()) : std::nullopt,
                                     [&done] { ++done; });
        model.run(allow);
        // No event loop has run since the press, so the model has to be busy before run returns,
        // not once the request is out.
        QVERIFY(model.busy());
        QTRY_VERIFY_WITH_TIMEOUT(!model.busy(), 30'000);
        QCOMPARE(model.note(), note);
        QCOMPARE(done, 1);
        QCOMPARE(m_gateway->count(path), 1);
        if (!withPerm) QCOMPARE(sentText(*m_gateway), allow ? LMDecisions::yes : LMDecisions::no);
    }

    void whileBusy() {
        LMDecisionButtons view("T", std::nullopt, request(), [] {});
        view.allowButton()->click();
        // Checked straight after the click, before a reply can be handled. Both buttons are
        // locked, so a second press can't send the opposite decision meanwhile.
        QVERIFY(!view.allowButton()->isEnabled());
        QVERIFY(!view.denyButton()->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(view.allowButton()->isEnabled(), 30'000);
        QCOMPARE(view.model().note(), QStringLiteral("✅ Разрешено"));
    }

    void typedAnswers_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("sent");
        QTest::newRow("blanks only") << " \t " << false << QString();
        // The enabled check and the sending treat line breaks differently: "\n\n" passes canSend,
        // but nothing is left of it to send. With spaces and a tab canSend is already false.
        QTest::newRow("line breaks only: enabled, sends nothing") << "\n\n" << true << QString();
        QTest::newRow("trimmed") << "  да, можно \n" << true << "да, можно";
    }
    void typedAnswers() {
        QFETCH(QString, text);
        QFETCH(bool, enabled);
        QFETCH(QString, sent);
        LMDecisionButtonsModel model("T", "t1", std::nullopt, [] {});
        model.setText(text);
        QCOMPARE(model.canSend(), enabled);
        model.send();
        // An empty expected text means that nothing may go out. There is no event to wait for in
        // that case, so the test gives a stray request 50 ms to arrive and then counts.
        if (sent.isEmpty()) {
            QVERIFY(!model.busy());
            QTest::qWait(50);
            QCOMPARE(m_gateway->count("/api/queue"), 0);
            return;
        }
        // The field is emptied by send itself, before the reply is there.
        QCOMPARE(model.text(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(!model.busy(), 30'000);
        QCOMPARE(sentText(*m_gateway), sent);
    }

    // A failed answer comes back into the field, unless something new was typed meanwhile.
    void failedAnswerComesBack_data() {
        QTest::addColumn<QString>("typedMeanwhile");
        QTest::addColumn<QString>("field");
        QTest::newRow("field still empty") << QString() << "ответ";
        QTest::newRow("new text typed") << "другое"
                                        << "другое";
    }
    void failedAnswerComesBack() {
        QFETCH(QString, typedMeanwhile);
        QFETCH(QString, field);
        m_gateway->on("/api/queue", 500, R"({"error":"занято"})");
        int done = 0;
        LMDecisionButtonsModel model("T", "t1", std::nullopt, [&done] { ++done; });
        // The blanks around the word show which text comes back: the first row expects "ответ",
        // the trimmed form that was sent, not what was typed.
        model.setText(" ответ ");
        model.send();
        QCOMPARE(model.text(), QString());
        // Must happen while the request is still running. In the first row this sets an empty text
        // again and leaves the field free for the failed answer.
        model.setText(typedMeanwhile);
        QTRY_VERIFY_WITH_TIMEOUT(!model.busy(), 30'000);
        QCOMPARE(model.note(), QStringLiteral("⚠️ занято"));
        QCOMPARE(model.text(), field);
        QCOMPARE(done, 0);
    }

    void nothingToSendIgnoresPresses() {
        LMDecisionButtonsModel model("T", std::nullopt, std::nullopt, [] {});
        model.run(true);
        QVERIFY(!model.busy());
        QTest::qWait(50);
        // Looks at all requests, not just the two decision routes, so even fetching the page for a
        // token would fail the test.
        QVERIFY(m_gateway->web.requests().isEmpty());
    }

    void bar_data() {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<double>("opacity");
        QTest::addColumn<bool>("a");
        QTest::addColumn<bool>("b");
        // Empty settings make the fake answer 500, so the mode stays unknown: the bar is half
        // transparent and neither option is marked.
        QTest::newRow("unknown") << QByteArray() << 0.5 << false << false;
        // Option A stands for two modes, "think" and "yes", and is marked for both. B is marked
        // for "off".
        QTest::newRow("think") << QByteArray(R"({"auto":"think"})") << 1.0 << true << false;
        QTest::newRow("yes") << QByteArray(R"({"auto":"yes"})") << 1.0 << true << false;
        QTest::newRow("off") << QByteArray(R"({"auto":"off"})") << 1.0 << false << true;
    }
    void bar() {
        QFETCH(QByteArray, settings);
        QFETCH(double, opacity);
        QFETCH(bool, a);
        QFETCH(bool, b);
        int posts = 0;
        m_gateway->on("/api/chief", [&](const WebRequest& r) {
            // The bar reads and changes the mode through the same path, so only the method tells a
            // change from a reading.
            if (r.method == "POST") ++posts;
            return settings.isEmpty() ? WebAnswer{500, "{}"}
                                      : WebAnswer{200, R"({"settings":)" + settings + "}"};
        });
        LMDecisionStore store;
        LMAutoModeBar view(store);
        store.refresh();
        QTRY_COMPARE_WITH_TIMEOUT(m_gateway->count("/api/chief"), 1, 30'000);
        if (!settings.isEmpty()) QTRY_VERIFY_WITH_TIMEOUT(store.autoMode().has_value(), 30'000);
        // The count rises when the request reaches the fake, which is before the store has handled
        // the reply. For the failing row there is no state change to wait for, hence a short fixed
        // wait.
        QTest::qWait(20);
        QCOMPARE(view.model().opacity(), opacity);
        QCOMPARE(view.model().aMarked(), a);
        QCOMPARE(view.model().bMarked(), b);
        QCOMPARE(view.optionA()->isEnabled(), !settings.isEmpty());
        // Pressing the option that is already marked, or any while unknown, sends nothing.
        if (a || settings.isEmpty()) view.model().pressA();
        if (b) view.model().pressB();
        QTest::qWait(50);
        QCOMPARE(posts, 0);
    }

    void renders_data() {
        QTest::addColumn<QString>("theme");
        QTest::newRow("light") << "light";
        QTest::newRow("dark") << "dark";
    }
    void renders() {
        QFETCH(QString, theme);
        Look::shared().setTheme(theme);
        m_gateway->on("/api/chief", 200, R"({"settings":{"auto":"think"}})");
        m_gateway->on("/api/decide", [](const WebRequest&) { return WebAnswer{200, "{}", true}; });
        QWidget sheet;
        lmLook(&sheet, true);
        auto* column = new QVBoxLayout(&sheet);
        column->setContentsMargins(16, 16, 16, 16);
        column->setSpacing(14);
        auto* plain = new LMDecisionButtons("Bash: rm -rf build", std::nullopt, request(), [] {});
        column->addWidget(plain);
        column->addWidget(new LMDecisionButtons("Bash: git push", std::nullopt, request(true), [] {}));
        auto* question = new LMDecisionButtons("Можно удалить старые логи?", "t1", std::nullopt, [] {});
        column->addWidget(question);
        auto* busy = new LMDecisionButtons("Edit: main.cpp", std::nullopt, request(), [] {});
        column->addWidget(busy);
        // Never refreshed, so its bar is drawn in the unknown state.
        LMDecisionStore unknown;
        column->addWidget(new LMAutoModeBar(unknown));
        LMDecisionStore think;
        column->addWidget(new LMAutoModeBar(think, new QLabel("1 ждёт")));
        LMDecisionStore off;
        column->addWidget(new LMAutoModeBar(off));
        column->addStretch(1);
        think.refresh();
        // The mode has to arrive before the route is changed below. Otherwise this store could
        // read "off" and the sheet would show the same bar twice.
        QTRY_VERIFY_WITH_TIMEOUT(think.autoMode().has_value(), 30'000);
        m_gateway->on("/api/chief", 200, R"({"settings":{"auto":"off"}})");
        off.refresh();
        QTRY_VERIFY_WITH_TIMEOUT(off.autoMode().has_value(), 30'000);
        // The question with a note from an earlier answer; one decision on its way.
        question->model().setText("да");
        question->model().send();
        QTRY_VERIFY_WITH_TIMEOUT(!question->model().note().isEmpty(), 30'000);
        // Started last and not waited for, so that this row is still busy when the image is taken.
        busy->model().run(true);

        const QImage image = render(sheet, {560, 460});
        QVERIFY(!image.isNull());
        QVERIFY(image.save(QStringLiteral(RENDERS_DIR "/decision-buttons-%1.png").arg(theme)));
        // The allow capsule is tinted green, the deny capsule red.
        const auto tint = [&](QAbstractButton* button) {
            // Samples three pixels in from the left edge at half height, to hit the capsule's fill
            // and not its caption. The button's point is mapped to the sheet because the image
            // covers the whole sheet.
            return image.pixelColor(button->mapTo(&sheet, QPoint(3, button->height() / 2)));
        };
        const QColor green = tint(plain->allowButton());
        const QColor red = tint(plain->denyButton());
        // Compares the channels with each other instead of with fixed colours, so the same check
        // serves the light and the dark theme.
        QVERIFY2(green.green() > green.red() && green.green() > green.blue(), qPrintable(green.name()));
        QVERIFY2(red.red() > red.green() && red.red() > red.blue(), qPrintable(red.name()));
    }
};

// Widgets need a QApplication, which this macro creates. The moc include below is needed because
// the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestDecisionViews)
#include "TestDecisionViews.moc"
