// The send button and panel over the demos: which ways are offered, the running count, the history
// lines, copying a link, and renders light and dark with the QR links.
#include "kit/components/Skins.h"
#include "kit/devices/SendPanel.h"
#include "kit/look/Look.h"
#include "platform/Clipboard.h"
#include "tests/Renders.h"
#include "tests/kit/KitFixture.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

namespace {

QStringList titles(const QWidget& widget) {
    QStringList list;
    for (const QPushButton* b : widget.findChildren<QPushButton*>())
        list.append(b->text());
    return list;
}

} // namespace

class TestSendPanel : public QObject {
    Q_OBJECT

    KitFixture m_kit{QStringLiteral("TestSendPanel")};
    QTemporaryDir m_home;

private slots:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        qputenv("HOME", m_home.path().toUtf8());
        QVERIFY(QDir().mkpath(QStringLiteral(RENDERS_DIR)));
    }

    void waysFollowReadiness();
    void runningCountsOnlyThisProject();
    void historyLines_data();
    void historyLines();
    void copyPutsTheAddress();
    void buttonOpensAndCloses();
    void projectOutsideTheFolder_data();
    void projectOutsideTheFolder();
    void renders_data();
    void renders();
};

void TestSendPanel::waysFollowReadiness() {
    LMElsewhere elsewhere;
    LMSend send;
    elsewhere.demo("app");
    LMSendPanel panel(QString("app"), "App", std::nullopt, std::nullopt, "x", elsewhere, send);
    const QStringList all = titles(panel);
    for (const char* t :
         {"📤 AirDrop", "🔗 Ссылка/QR iPhone", "🔗 Ссылка/QR Android", "☁️ iCloud Drive", "📶 Wi-Fi дома"})
        QVERIFY2(all.contains(t), t);
    LMSendPanel none(std::nullopt, "App", std::nullopt, std::nullopt, "x", elsewhere, send);
    const QStringList few = titles(none);
    QVERIFY(few.contains("📤 AirDrop") && few.contains("☁️ iCloud Drive"));
    QVERIFY(!few.contains("🔗 Ссылка/QR iPhone") && !few.contains("📶 Wi-Fi дома"));
}

void TestSendPanel::runningCountsOnlyThisProject() {
    LMElsewhere elsewhere;
    elsewhere.demo("app");
    elsewhere.demo("app2");
    QCOMPARE(LMSendForm::running("app", elsewhere), 1);
    QCOMPARE(LMSendForm::running("ap", elsewhere), 0);
}

void TestSendPanel::historyLines_data() {
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("line");

    QTest::newRow("done with a build part") << true << "2.1.0 (87)"
                                            << "✓ Установлено"
                                            << "✓ 📲 iPhone · 2.1.0 · 40 мин назад";
    QTest::newRow("failed with a result") << false << ""
                                          << "Отменено"
                                          << "✗ 📲 iPhone · 40 мин назад · Отменено";
}

void TestSendPanel::historyLines() {
    QFETCH(bool, ok);
    QFETCH(QString, version);
    QFETCH(QString, result);
    QFETCH(QString, line);
    const QDateTime now = m_kit.clock().now();
    const LMSendRecord record{"id",  now.addSecs(-2400), "app", "App", "device", "iPhone", "ip", version, ok,
                              result};
    QCOMPARE(LMSendForm::historyLine(record, now), line);
}

void TestSendPanel::copyPutsTheAddress() {
    LMElsewhere elsewhere;
    LMSend send;
    send.demo("app", "App");
    LMSendStatus status = send.status().value("app");
    status.links.append(std::pair<QString, QString>("Второй", "https://h/second"));
    send.setStatus("app", status);
    TestClipboard board;
    LMSendPanel panel(QString("app"), "App", std::nullopt, std::nullopt, "x", elsewhere, send, &board);
    const QList<QPushButton*> copies = panel.findChildren<QPushButton*>("copy");
    QCOMPARE(copies.size(), 2);
    copies[1]->click();
    QCOMPARE(board.text(), QString("https://h/second"));
    QVERIFY(!board.concealed());
}

void TestSendPanel::buttonOpensAndCloses() {
    LMElsewhere elsewhere;
    LMSend send;
    LMSendButton button(std::nullopt, "App", std::nullopt, std::nullopt, "x", elsewhere, send);
    button.toggle();
    QVERIFY(elsewhere.open().contains("App"));
    QVERIFY(!elsewhere.loading()); // no project: nothing refreshed
    QVERIFY(button.findChild<LMSendPanel*>());
    button.toggle();
    QVERIFY(!elsewhere.open().contains("App"));
}

// A project id that is no single folder name reaches nothing outside ~/Projects: the iCloud button
// finds nothing to send.
void TestSendPanel::projectOutsideTheFolder_data() {
    QTest::addColumn<QString>("project");
    QTest::newRow("climbing") << "../outside";
    QTest::newRow("with a folder") << "../outside/.";
}

void TestSendPanel::projectOutsideTheFolder() {
    QFETCH(QString, project);
    const QString outside = m_home.filePath("outside/dist");
    QVERIFY(QDir().mkpath(outside));
    QFile file(outside + "/App.apk");
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("x") == 1);
    file.close();
    QVERIFY(QDir().mkpath(m_home.filePath("Library/Mobile Documents/com~apple~CloudDocs")));
    std::unique_ptr<LMSendButton> button(LMSendButton::installElsewhere(project, "App", "x"));
    button->toggle();
    LMSendPanel* panel = button->findChild<LMSendPanel*>();
    QVERIFY(panel);
    QPushButton* icloud = nullptr;
    for (QPushButton* b : panel->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("☁️ iCloud Drive")) icloud = b;
    QVERIFY(icloud);
    icloud->click();
    QCOMPARE(LMSend::shared().status().value("App").state, LMSendStatus::State::failed);
    QVERIFY(!LMElsewhere::shared().loading());
    button->toggle();
}

void TestSendPanel::renders_data() {
    QTest::addColumn<QString>("theme");
    QTest::newRow("light") << "light";
    QTest::newRow("dark") << "dark";
}

void TestSendPanel::renders() {
    QFETCH(QString, theme);
    Look::shared().setTheme(theme);
    LMElsewhere elsewhere;
    LMSend send;
    elsewhere.demo("app");
    send.demo("app", "Приложение");
    QWidget sheet;
    lmLook(&sheet, true);
    auto* column = new QVBoxLayout(&sheet);
    column->setContentsMargins(16, 16, 16, 16);
    column->addWidget(
        new LMSendButton(QString("app"), "Приложение", std::nullopt, std::nullopt, "x", elsewhere, send));
    column->addStretch(1);
    sheet.resize(460, 900);
    sheet.show();
    QVERIFY(QTest::qWaitForWindowExposed(&sheet));
    QCoreApplication::processEvents();
    const QImage image = sheet.grab().toImage();
    QVERIFY(image.save(QStringLiteral(RENDERS_DIR "/send-panel-%1.png").arg(theme)));
    QVERIFY(theme == "dark" ? meanLightness(image) < 0.5 : meanLightness(image) > 0.5);
    QCOMPARE(sheet.findChildren<QLabel*>("history").size(), 3);
}

QTEST_MAIN(TestSendPanel)
#include "TestSendPanel.moc"
