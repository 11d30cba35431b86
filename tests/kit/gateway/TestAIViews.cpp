/*
 * Drives the AI connect, chat and status views and the boost buttons against a fake gateway, and
 * paints them to PNG files in a light and a dark theme. Each test gets a new fake, and init points
 * the shared clients at its port. The connection state sits in the shared LMAIConn and outlives a
 * test, so tests set it first through setConn. A test moves a view on by replacing the fake's
 * reply to a path and then waiting for the model to show the effect. Replies that are held open
 * end when the fake is destroyed.
 */
#include "kit/components/Skins.h"
#include "kit/gateway/AIViews.h"
#include "kit/gateway/BoostButtons.h"
#include "kit/gateway/QueueLive.h"
#include "kit/look/Look.h"
#include "tests/kit/KitFixture.h"
#include "tests/kit/gateway/FakeGateway.h"

#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

namespace {

// Returns a null image if the window is not exposed in time, so callers have to check for that.
// The 50 ms after exposure let pending layout and paint events run before the grab.
QImage render(QWidget& view, QSize size) {
    view.resize(size);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view)) return {};
    QTest::qWait(50);
    return view.grab().toImage();
}

// The order and the flag matter to keyFieldHidesAndForgets: entry 0 is on and gets the check mark,
// while the starting pick lands on the second one, which is not.
const QByteArray kServices =
    R"({"list":[{"id":"openai","name":"OpenAI","on":true,"vars":[{"name":"OPENAI_API_KEY","hint":"Начинается с sk-"}]},
    {"id":"google-ai","name":"Google AI","vars":[{"name":"GEMINI_API_KEY"}]}]})";

// The box has no parent yet; the label and the view become its children through the layout. The
// caller must add it to a layout of its own, and then the whole group is deleted with the sheet.
QWidget* titled(const QString& title, QWidget* view) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(title);
    label->setStyleSheet(QStringLiteral("color: gray; font-size: 9px;"));
    column->addWidget(label);
    column->addWidget(view);
    return box;
}

// Writes to the shared connection and restores nothing, so the values stay until the next call.
// Pass false for `withModel` to leave no model chosen.
void setConn(LMAIConn::State state, bool withModel = true) {
    LMAIConn& ai = LMAIConn::shared();
    ai.setModels({{"gpt-5-mini", "GPT-5 mini", "openai"}, {"o3", "o3", "openai"}});
    // The explicit optional is needed because a bare LMAIModel and std::nullopt have no common
    // type for the conditional.
    ai.setModel(withModel ? std::optional<LMAIModel>(LMAIModel{"gpt-5-mini", "GPT-5 mini", "openai"})
                          : std::nullopt);
    ai.setState(state);
}

} // namespace

class TestAIViews : public QObject {
    Q_OBJECT

    KitFixture m_kit{QStringLiteral("TestAIViews")};
    // Holds the paths of the shared queue's files, so that the tests use a place of their own; it
    // is removed along with the test object.
    QTemporaryDir m_dir;
    std::unique_ptr<FakeGateway> m_gateway;

private slots:
    // Runs once, before the first test. The directory has to exist because QImage::save does not
    // create it and would just return false.
    void initTestCase() {
        QVERIFY(QDir().mkpath(QStringLiteral(RENDERS_DIR)));
        LMQueueLive::shared().queueFile = m_dir.filePath("works/queue.json");
        LMQueueLive::shared().cacheFile = m_dir.filePath("queue-status.json");
    }
    // Runs before each test, and is also called by hand inside renders. The new fake has its own
    // port, so every client is pointed at it again, and the tokens read from the former one are
    // dropped.
    void init() {
        m_gateway = std::make_unique<FakeGateway>();
        LMDecisions::setPort(m_gateway->port());
        LMDecisions::clearToken();
        LMBoost::setPort(m_gateway->port());
        LMBoost::clearToken();
        LMQueueLive::shared().port = m_gateway->port();
        m_gateway->on("/api/connections", 200, kServices);
        m_gateway->on("/api/models", 200, R"({"models":[{"id":"gpt-5-mini","label":"GPT-5 mini"}]})");
    }
    // Also fine after a test that has already destroyed the fake, since resetting an empty pointer
    // does nothing.
    void cleanup() { m_gateway.reset(); }

    void keyFieldHidesAndForgets() {
        setConn(LMAIConn::State::none);
        LMAIConnectView view;
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(view.model().services().size() == 2, 30'000);
        QCOMPARE(view.keyField()->echoMode(), QLineEdit::Password);
        QCOMPARE(view.picker()->itemText(0), QStringLiteral("OpenAI ✓"));
        QCOMPARE(view.model().pick(), QStringLiteral("google-ai"));
        // Two characters leave the button off and the third turns it on.
        QTest::keyClicks(view.keyField(), "ab");
        QVERIFY(!view.connectButton()->isEnabled());
        QTest::keyClicks(view.keyField(), "c");
        QVERIFY(view.connectButton()->isEnabled());
        // Hiding must empty the model as well as the field; if either kept the key, it would still
        // be there when the view is shown again.
        view.hide();
        QVERIFY(view.model().key().isEmpty());
        QVERIFY(view.keyField()->text().isEmpty());
    }

    void returnWhileBusyKeepsText() {
        setConn(LMAIConn::State::ready);
        // The ping carries no text and the stream stays open, so the chat remains busy with an
        // empty reply, which is drawn as "…".
        m_gateway->on("/api/chat", [](const WebRequest&) {
            return webStream({{"data: {\"type\":\"ping\"}\n"}}, WebEnd::hold);
        });
        LMAIChatView view(QStringLiteral("ctx"), LMAI::answerRule, {QStringLiteral("Что это?")});
        view.show();
        QTest::keyClicks(view.field(), "first");
        QTest::keyClick(view.field(), Qt::Key_Return);
        // Checked without waiting: the Return key has to mark the chat busy and clear the field
        // before its event is done.
        QVERIFY(view.chat().busy());
        QVERIFY(view.field()->text().isEmpty());
        QTest::keyClicks(view.field(), "second");
        QVERIFY(!view.sendButton()->isEnabled());
        QTest::keyClick(view.field(), Qt::Key_Return);
        QCOMPARE(view.field()->text(), QStringLiteral("second"));
        // Just the first question and its empty reply; had the second Return sent anything, there
        // would be more.
        QCOMPARE(view.chat().msgs().size(), 2);
        QCOMPARE(LMAIChatView::bubbleText(view.chat().msgs()[1]), QStringLiteral("…"));
    }

    // Twenty thousand pieces of one reply in one go: they grow the last bubble, drawn at most once a frame;
    // the bubbles before it stay the ones that were made.
    void streamedReplyGrowsItsBubble() {
        setConn(LMAIConn::State::ready);
        constexpr int pieces = 20'000;
        // One line per piece and one letter per piece, so the length of the finished text equals
        // the number of pieces that were read.
        QByteArray stream;
        for (int i = 0; i < pieces; ++i)
            stream += R"(data: {"type":"stream_event","event":{"delta":{"text":"a"}}})"
                      "\n";
        // Held open, so the text must reach the bubble as it grows and not through a final redraw
        // at the end of the stream.
        m_gateway->on("/api/chat",
                      [stream](const WebRequest&) { return webStream({{stream}}, WebEnd::hold); });
        LMAIChatView view(QStringLiteral("ctx"), LMAI::answerRule, {});
        view.resize(420, 500);
        view.show();
        QTest::keyClicks(view.field(), "question");
        QTest::keyClick(view.field(), Qt::Key_Return);
        // These are pointers to the labels. The same list is compared again after the stream, and
        // a bubble that had been made anew would differ even with equal text.
        const QList<QLabel*> first = view.bubbles();
        QCOMPARE(first.size(), 2);
        QCOMPARE(first[1]->text(), QStringLiteral("…"));
        // Waits for the message first and for the label second, because drawing is put off to a
        // frame and may lag behind the message.
        QTRY_COMPARE_WITH_TIMEOUT(view.chat().msgs().last().text.size(), pieces, 30'000);
        QTRY_COMPARE_WITH_TIMEOUT(view.bubbles().last()->text(), QString(pieces, u'a'), 30'000);
        QCOMPARE(view.bubbles(), first);
        // 20 000 / 20 allows fewer than 1000 draws, where one draw per piece would need 20 000.
        QVERIFY2(view.grownDraws() < pieces / 20, qPrintable(QString::number(view.grownDraws())));
        // Ends the held stream, so the chat stops being busy while the view still exists.
        m_gateway.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!view.chat().busy(), 30'000);
    }

    // The value serves both as the theme's name and as the last part of the picture file names.
    void renders_data() {
        QTest::addColumn<QString>("theme");
        QTest::newRow("light") << "light";
        QTest::newRow("dark") << "dark";
    }
    // Each block builds its own sheet, and the blocks share the fake: a reply set in one stays in
    // force until it is replaced or the fake is made anew, so their order matters.
    void renders() {
        QFETCH(QString, theme);
        Look::shared().setTheme(theme);

        // First, while no held request takes up the connections to the fake.
        // Boost buttons: plain, boosted, power, awaiting confirmation.
        {
            // An empty boost object already counts as boosted. Tasks "a" and "c" are left out of
            // the list, so their buttons go by the "working" status they are given.
            m_gateway->on(
                "/api/queue?action=status", 200,
                R"({"items":[{"id":"b","status":"verify","boost":{}},{"id":"p","status":"working","boost":{"power":true}}]})");
            m_gateway->on(
                "/api/queue", 200,
                R"({"ok":false,"needOk":true,"warn":"Сильная модель стоит дороже","error":"Нужно подтверждение"})");
            // The board has to hold both items before the buttons are painted, or "boosted" and
            // "power" would look plain.
            LMQueueLive::shared().refresh();
            QTRY_VERIFY_WITH_TIMEOUT(LMQueueLive::shared().items().size() == 2, 30'000);
            QWidget sheet;
            lmLook(&sheet, true);
            auto* column = new QVBoxLayout(&sheet);
            column->setContentsMargins(16, 16, 16, 16);
            LMQueueLive& live = LMQueueLive::shared();
            column->addWidget(titled("plain", new LMBoostButtons("a", "working", "test", false, {}, live)));
            column->addWidget(titled("boosted", new LMBoostButtons("b", "verify", "test", false, {}, live)));
            column->addWidget(titled("power", new LMBoostButtons("p", "working", "test", false, {}, live)));
            auto* confirm = new LMBoostButtons("c", "working", "test", false, {}, live);
            column->addWidget(titled("awaiting confirmation", confirm));
            column->addStretch(1);
            // Asks for power without agreeing to the cost. The fake answers with needOk, and that
            // result is what puts the buttons into the confirmation state.
            confirm->model().run(true, false);
            QTRY_VERIFY_WITH_TIMEOUT(confirm->model().result().has_value(), 30'000);
            const QImage image = render(sheet, {480, 360});
            QVERIFY(saved(image, QStringLiteral("boost-buttons-%1.png").arg(theme)));
        }

        // Status lines, one per state; each picture is taken while the shared state holds it.
        for (const auto& [state, name] :
             {std::pair{LMAIConn::State::checking, "checking"},
              std::pair{LMAIConn::State::offline, "offline"}, std::pair{LMAIConn::State::none, "none"},
              std::pair{LMAIConn::State::ready, "ready"}}) {
            // Set before the line is made and shown. Four states in two themes give eight files,
            // such as ai-status-none-dark.png.
            setConn(state);
            QWidget sheet;
            lmLook(&sheet, true);
            auto* column = new QVBoxLayout(&sheet);
            column->addWidget(new LMAIStatusLine);
            // Appearing while checking looks again: the fake is kept silent for the picture.
            m_gateway->on("/api/models", [](const WebRequest&) { return WebAnswer{200, "", true}; });
            const QImage image = render(sheet, {260, 36});
            QVERIFY(!image.isNull());
            QVERIFY(image.save(
                QStringLiteral(RENDERS_DIR "/ai-status-%1-%2.png").arg(QLatin1String(name), theme)));
        }

        // The connect view: offline, loaded, failed, busy.
        {
            // Outlives the sheet, whose views still read it while they are hidden on the way out.
            LMAIConn offline;
            offline.setState(LMAIConn::State::offline);
            QWidget sheet;
            lmLook(&sheet, true);
            auto* column = new QVBoxLayout(&sheet);
            column->setContentsMargins(16, 16, 16, 16);
            column->setSpacing(18);
            // Reads the local connection, so it can be offline on the same sheet as three views
            // that follow the shared one.
            auto* offlineView = new LMAIConnectView({}, offline);
            column->addWidget(titled("offline", offlineView));
            auto* loaded = new LMAIConnectView;
            auto* failed = new LMAIConnectView;
            auto* busy = new LMAIConnectView;
            column->addWidget(titled("loaded", loaded));
            column->addWidget(titled("failed", failed));
            column->addWidget(titled("busy", busy));
            setConn(LMAIConn::State::none);
            for (LMAIConnectView* view : {loaded, failed, busy})
                view->model().load();
            // Besides the lists, a picked service is needed, since svc() is dereferenced below.
            QTRY_VERIFY_WITH_TIMEOUT(busy->model().services().size() == 2 && failed->model().svc(), 30'000);
            // The same path serves the list and the connect request, so the failing reply may come
            // only after the lists are loaded.
            m_gateway->on("/api/connections", 500, R"({"error":"Ключ не подошёл"})");
            failed->model().setKey("sk-bad");
            failed->model().connectService(*failed->model().svc());
            QTRY_VERIFY_WITH_TIMEOUT(!failed->model().error().isEmpty(), 30'000);
            // Replaced only once the failed view has its error; earlier, that view's request could
            // have met the silent reply too.
            m_gateway->on("/api/connections", [](const WebRequest&) { return WebAnswer{200, "", true}; });
            busy->model().setKey("sk-123456");
            busy->model().connectService(*busy->model().svc());
            const QImage image = render(sheet, {480, 940});
            QVERIFY(!image.isNull());
            QVERIFY(image.save(QStringLiteral(RENDERS_DIR "/ai-connect-%1.png").arg(theme)));
            // The held request ends with the fake, before the views waiting for it go.
            m_gateway.reset();
            QTRY_VERIFY_WITH_TIMEOUT(!busy->model().busy(), 30'000);
            // Makes a new fake with the default replies, as /api/models and /api/connections were
            // both silenced above.
            init();
        }

        // The chat: a reply with an answer line and its suggestion, an error, and one streaming.
        {
            // The chat needs a chosen model: it is dereferenced below to send the questions.
            setConn(LMAIConn::State::ready);
            LMAIConn::shared().setModels({{"gpt-5-mini", "GPT-5 mini", "openai"}});
            int asked = 0;
            // Answers by turn: a full answer, an error, then a piece of text on a stream left
            // open. The handler refers to the local `asked`, so the fake is destroyed before the
            // block ends.
            m_gateway->on("/api/chat", [&asked](const WebRequest&) {
                ++asked;
                if (asked == 1)
                    return webStream({{"data: {\"type\":\"result\",\"result\":\"Это удалит папку сборки; её "
                                       "можно собрать заново.\\nОТВЕТ: да\"}\n"}},
                                     WebEnd::close);
                if (asked == 2)
                    return webStream({{"data: {\"type\":\"result\",\"is_error\":true,\"result\":\"лимит "
                                       "исчерпан\"}\n"}},
                                     WebEnd::close);
                return webStream({{"data: {\"type\":\"stream_event\",\"event\":{\"delta\":{\"text\":\"Думаю, "
                                   "что\"}}}\n"}},
                                 WebEnd::hold);
            });
            QWidget sheet;
            lmLook(&sheet, true);
            auto* column = new QVBoxLayout(&sheet);
            column->setContentsMargins(16, 16, 16, 16);
            auto* fresh = new LMAIChatView("ctx", LMAI::answerRule, {"Что это значит?", "Это опасно?"},
                                           [](const QString&) {});
            column->addWidget(titled("quick questions", fresh));
            auto* chat =
                new LMAIChatView("ctx", LMAI::answerRule, {"Что это значит?"}, [](const QString&) {});
            column->addWidget(titled("chat", chat), 1);
            const LMAIModel model = *LMAIConn::shared().model();
            chat->chat().send("Что будет, если удалить build?", model);
            QTRY_VERIFY_WITH_TIMEOUT(!chat->chat().busy(), 30'000);
            // Taken while the first answer is still the last message; the second picture also has
            // the error and the unfinished reply.
            const QImage withSuggestion = render(sheet, {520, 620});
            QVERIFY(saved(withSuggestion, QStringLiteral("ai-chat-answer-%1.png").arg(theme)));
            chat->chat().send("А если нет?", model);
            QTRY_VERIFY_WITH_TIMEOUT(!chat->chat().busy(), 30'000);
            chat->chat().send("Ещё раз?", model);
            QTRY_VERIFY_WITH_TIMEOUT(chat->chat().msgs().last().text == QStringLiteral("Думаю, что"), 30'000);
            const QImage image = render(sheet, {520, 620});
            QVERIFY(saved(image, QStringLiteral("ai-chat-%1.png").arg(theme)));
            m_gateway.reset();
            QTRY_VERIFY_WITH_TIMEOUT(!chat->chat().busy(), 30'000);
        }
    }

private:
    // False for a null image as well as for a failed write, so one QVERIFY covers both.
    static bool saved(const QImage& image, const QString& name) {
        return !image.isNull() && image.save(QStringLiteral(RENDERS_DIR "/") + name);
    }
};

// Creates a QApplication, which widgets need. The moc file is included below because the Q_OBJECT
// class is defined in this source file.
QTEST_MAIN(TestAIViews)
#include "TestAIViews.moc"
