// The send button and panel over the demos: which ways are offered, the running count, the history
// lines, copying a link, and renders light and dark with the QR links.
#include "kit/components/Components.h"
#include "kit/components/Skins.h"
#include "kit/devices/SendPanel.h"
#include "kit/look/Look.h"
#include "platform/Clipboard.h"
#include "tests/Renders.h"
#include "tests/kit/KitFixture.h"
#include "tests/kit/devices/Sheet.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

namespace {

// Searches at every depth and takes hidden buttons too, so a title in the list means the button
// exists, not that it can be seen.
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
    // HOME moves to a temporary folder before any LMSend is made, so saved sends and test files
    // land there. The renders folder is created here because QImage::save does not create missing
    // folders.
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
    void buttonHelpAndRunning_data();
    void buttonHelpAndRunning();
    void sendingShowsTheIndicator();
    void failedWithoutResultIsBad_data();
    void failedWithoutResultIsBad();
    void namesNoMacThing();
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
    // Same elsewhere and send as the first panel, only without a project: AirDrop and iCloud Drive
    // stay, while the link and Wi-Fi ways go.
    LMSendPanel none(std::nullopt, "App", std::nullopt, std::nullopt, "x", elsewhere, send);
    const QStringList few = titles(none);
    QVERIFY(few.contains("📤 AirDrop") && few.contains("☁️ iCloud Drive"));
    QVERIFY(!few.contains("🔗 Ссылка/QR iPhone") && !few.contains("📶 Wi-Fi дома"));
}

void TestSendPanel::runningCountsOnlyThisProject() {
    LMElsewhere elsewhere;
    elsewhere.demo("app");
    // The ids share a beginning on purpose. "app" must count 1 and not 2, and "ap" must count 0,
    // so a match by prefix would fail on both lines.
    elsewhere.demo("app2");
    QCOMPARE(LMSendForm::running("app", elsewhere), 1);
    QCOMPARE(LMSendForm::running("ap", elsewhere), 0);
}

void TestSendPanel::historyLines_data() {
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("line");

    // The build part in brackets is dropped, "2.1.0 (87)" becoming "2.1.0", and the result of a
    // successful send is left out of the line.
    QTest::newRow("done with a build part") << true << "2.1.0 (87)"
                                            << "✓ Установлено"
                                            << "✓ 📲 iPhone · 2.1.0 · 40 мин назад";
    // An empty version disappears together with its separator, and a failed send ends with its
    // result.
    QTest::newRow("failed with a result") << false << ""
                                          << "Отменено"
                                          << "✗ 📲 iPhone · 40 мин назад · Отменено";
}

void TestSendPanel::historyLines() {
    QFETCH(bool, ok);
    QFETCH(QString, version);
    QFETCH(QString, result);
    QFETCH(QString, line);
    // The record and the line use the same reading, so the age is exact: 2400 seconds are the 40
    // minutes in the expected text.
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
    // The demo brings one link, so with this one the panel has two copy buttons. Clicking the
    // second shows that each button holds its own address and not simply the first.
    status.links.append(std::pair<QString, QString>("Второй", "https://h/second"));
    send.setStatus("app", status);
    TestClipboard board;
    LMSendPanel panel(QString("app"), "App", std::nullopt, std::nullopt, "x", elsewhere, send, &board);
    const QList<QPushButton*> copies = panel.findChildren<QPushButton*>("copy");
    QCOMPARE(copies.size(), 2);
    copies[1]->click();
    QCOMPARE(board.text(), QString("https://h/second"));
    // A link is meant to be pasted elsewhere, so it goes to the clipboard as ordinary text, not
    // marked as concealed.
    QVERIFY(!board.concealed());
}

void TestSendPanel::buttonOpensAndCloses() {
    LMElsewhere elsewhere;
    LMSend send;
    // Without a project the title serves as the key, which is why open() is asked for "App". The
    // open state sits in LMElsewhere and not in the button.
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
    // Joined to ~/Projects, "../outside" leads to ~/outside, exactly where the test puts a build
    // that could be sent.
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
    // With iCloud Drive in place, a failure can only mean that no build was found.
    QVERIFY(QDir().mkpath(m_home.filePath("Library/Mobile Documents/com~apple~CloudDocs")));
    // The caller owns the returned button. It works on the shared LMSend and LMElsewhere, which is
    // why the checks below ask those and not local objects.
    std::unique_ptr<LMSendButton> button(LMSendButton::installElsewhere(project, "App", "x"));
    button->toggle();
    LMSendPanel* panel = button->findChild<LMSendPanel*>();
    QVERIFY(panel);
    QPushButton* icloud = nullptr;
    for (QPushButton* b : panel->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("☁️ iCloud Drive")) icloud = b;
    QVERIFY(icloud);
    icloud->click();
    // The status is filed under the title "App", since the project id is not accepted as a key. It
    // is read straight after the click, so the refusal must come within the call.
    QCOMPARE(LMSend::shared().status().value("App").state, LMSendStatus::State::failed);
    QVERIFY(!LMElsewhere::shared().loading());
    // Closes the panel again, because the shared LMElsewhere outlives this button and would carry
    // the open state into the next row.
    button->toggle();
}

void TestSendPanel::buttonHelpAndRunning_data() {
    // Supplies the "theme" column, so the test runs once for each theme.
    themeRows();
}

// The button says where it sends, and while installs run it shows the progress indicator with their
// number beside its label.
void TestSendPanel::buttonHelpAndRunning() {
    QFETCH(QString, theme);
    Look::shared().setTheme(theme);
    // A static switch that affects every indicator, so it is given back with nullopt at the end of
    // the test.
    LMWorking::setStill(true);
    LMElsewhere elsewhere;
    LMSend send;
    auto* button = new LMSendButton(QString("app"), "App", std::nullopt, std::nullopt, "x", elsewhere, send);
    DeviceSheet sheet(button, {460, 560});
    // The sheet has to be on screen first: isVisible() is false for any widget whose window is not
    // shown, and the checks below would then prove nothing.
    QVERIFY(sheet.exposed());
    QPushButton* capsule = button->findChild<QPushButton*>("send");
    QVERIFY(capsule);
    QCOMPARE(
        capsule->toolTip(),
        QString(
            "На свои компьютеры, iPhone и Android, по AirDrop, ссылкой/QR, через iCloud Drive или Wi-Fi"));
    LMWorking* working = button->findChild<LMWorking*>("installing");
    QLabel* count = button->findChild<QLabel*>("running");
    QVERIFY(working && count);
    QVERIFY(!working->isVisible() && !count->isVisible());
    // Taken before an install starts, to show later that the capsule grows to make room for the
    // indicator and the number.
    const QSize idle = capsule->size();

    elsewhere.demo("app"); // one install running, on the Mac
    // Lets the pending layout work finish, so that the visibility, positions and widths read below
    // are the new ones.
    QCoreApplication::processEvents();
    QVERIFY(working->isVisible() && count->isVisible());
    QCOMPARE(count->text(), QString("1"));
    // The capsule's geometry is in its parent's coordinates, so the indicator's centre is mapped
    // to that same parent before the two are compared.
    QVERIFY(capsule->geometry().contains(working->mapTo(capsule->parentWidget(), working->rect().center())));
    QVERIFY(capsule->width() > idle.width());
    QVERIFY(!capsule->text().contains("…"));
    const QImage image = sheet.picture();
    QVERIFY(image.save(QStringLiteral(RENDERS_DIR "/send-button-running-%1.png").arg(theme)));
    QVERIFY(theme == "dark" ? meanLightness(image) < 0.5 : meanLightness(image) > 0.5);
    LMWorking::setStill(std::nullopt);
}

// A send under way shows the progress indicator before its text, not a "…".
void TestSendPanel::sendingShowsTheIndicator() {
    LMElsewhere elsewhere;
    LMSend send;
    send.setStatus("app",
                   {"link", LMSendStatus::State::running, "Кестрин делает ссылку для iPhone…", {}, {}});
    LMSendPanel panel(QString("app"), "App", std::nullopt, std::nullopt, "x", elsewhere, send);
    QVERIFY(panel.findChild<LMWorking*>("sending"));
    QCOMPARE(panel.findChild<QLabel*>("status")->text(), QString("Кестрин делает ссылку для iPhone…"));
    // The panel already exists and must follow the change before setStatus returns. Since
    // findChild finds hidden widgets as well, hiding the indicator is not enough: it must have
    // left the panel.
    send.setStatus("app", {"link", LMSendStatus::State::failed, "✗ нет сети", {}, {}});
    QVERIFY(!panel.findChild<LMWorking*>("sending"));
}

void TestSendPanel::failedWithoutResultIsBad_data() {
    themeRows();
}

// Every failed send is drawn in the bad colour, with or without a result to show.
void TestSendPanel::failedWithoutResultIsBad() {
    QFETCH(QString, theme);
    Look::shared().setTheme(theme);
    LMElsewhere elsewhere;
    LMSend send;
    send.demo("app", "App");
    // Sends saved by another row stay out of this one's book.
    QFile::remove(LMSend::file());
    const QDateTime now = m_kit.clock().now();
    // A failed send with an empty result, one minute old, which makes it the newest of the four
    // lines.
    send.note({"f", now.addSecs(-60), "app", "App", "airdrop", "AirDrop", std::nullopt, "", false, ""},
              std::nullopt);
    DeviceSheet sheet(
        new LMSendPanel(QString("app"), "App", std::nullopt, std::nullopt, "x", elsewhere, send), {460, 900});
    QVERIFY(sheet.exposed());
    const QImage image = sheet.picture();
    QVERIFY(image.save(QStringLiteral(RENDERS_DIR "/send-panel-failed-%1.png").arg(theme)));
    // Red ink: some pixel of the line's words far redder than it is green or blue (the mark and the
    // method's picture before them are left out: a picture may hold red of its own).
    const auto red = [&](const QLabel* line) {
        const QRect area(line->mapTo(&sheet.widget, QPoint(0, 0)), line->size());
        const QFontMetrics metrics(line->font());
        const QString text = line->text();
        // The search for a space starts at index 2, behind the mark and its space. In "✗ 📲 iPhone"
        // the picture takes two UTF-16 units, so the space found is at 4 and the first five units
        // are measured; 4 more pixels keep clear of the picture's edge.
        const int from = area.left() + metrics.horizontalAdvance(text.left(text.indexOf(u' ', 2) + 1)) + 4;
        // Stops where the text ends, or at the label's edge if the text is wider than the label.
        const int to = std::min(area.right(), area.left() + metrics.horizontalAdvance(text));
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = from; x <= to; ++x) {
                const QColor c = image.pixelColor(x, y);
                // Red must lead both other channels by more than 60: (200, 60, 50) counts, while
                // any grey, with equal channels, does not.
                if (c.red() > c.green() + 60 && c.red() > c.blue() + 60) return true;
            }
        return false;
    };
    const QList<QLabel*> lines = sheet.widget.findChildren<QLabel*>("history");
    QCOMPARE(lines.size(), 4);
    // Newest first: the failed send without a result, then the demo's install, AirDrop (failed,
    // "Отменено") and iCloud Drive.
    QVERIFY(lines[0]->text().startsWith("✗ "));
    // An empty result must not leave its separator hanging at the end of the line.
    QVERIFY(!lines[0]->text().endsWith(" · "));
    QVERIFY(red(lines[0]));
    // The successful sends are checked too, otherwise a panel that drew every line in red would
    // pass.
    QVERIFY(!red(lines[1]));
    QVERIFY(red(lines[2]));
    QVERIFY(!red(lines[3]));
}

// Every word the panel shows over the demos, its device list's included, names what this computer has:
// no Mac, no Touch ID (the demo devices' own names aside).
void TestSendPanel::namesNoMacThing() {
    LMElsewhere elsewhere;
    LMSend send;
    elsewhere.demo("app");
    send.demo("app", "App");
    LMSendPanel panel(QString("app"), "App", std::nullopt, std::nullopt, "x", elsewhere, send);
    QStringList words;
    // Goes over all widgets and not just labels and buttons, because a tooltip can sit on any of
    // them.
    for (const QWidget* widget : panel.findChildren<QWidget*>()) {
        if (!widget->toolTip().isEmpty()) words.append(widget->toolTip());
        if (const auto* label = qobject_cast<const QLabel*>(widget)) words.append(label->text());
        if (const auto* button = qobject_cast<const QPushButton*>(widget)) words.append(button->text());
    }
    // Guards the loop below, which would pass without checking a thing if the panel came up empty.
    QVERIFY(words.size() > 10);
    for (const QString& text : words)
        for (const char* mac : {"Мак", "Touch ID", "macOS", "Finder"})
            QVERIFY2(!text.contains(QString::fromUtf8(mac)), qPrintable(text));
}

void TestSendPanel::renders_data() {
    themeRows();
}

void TestSendPanel::renders() {
    QFETCH(QString, theme);
    Look::shared().setTheme(theme);
    LMElsewhere elsewhere;
    LMSend send;
    elsewhere.demo("app");
    send.demo("app", "Приложение");
    // The sheet holds the button, and toggle() is not called; the history lines expected at the
    // end show that the demo data alone brings the panel's content up.
    DeviceSheet sheet(
        new LMSendButton(QString("app"), "Приложение", std::nullopt, std::nullopt, "x", elsewhere, send),
        {460, 900});
    QVERIFY(sheet.exposed());
    const QImage image = sheet.picture();
    QVERIFY(image.save(QStringLiteral(RENDERS_DIR "/send-panel-%1.png").arg(theme)));
    // The average lightness tells whether the theme reached the whole picture: under one half for
    // dark, above it for the light one.
    QVERIFY(theme == "dark" ? meanLightness(image) < 0.5 : meanLightness(image) > 0.5);
    QCOMPARE(sheet.widget.findChildren<QLabel*>("history").size(), 3);
}

// Sets up the application and runs the slots. The moc file follows because the Q_OBJECT class is
// declared in this .cpp.
QTEST_MAIN(TestSendPanel)
#include "TestSendPanel.moc"
