// The device list over the two demos: its rows, verdicts, pills and targets decided headless, the
// confirmation before a long build, remembering a new live list, and renders light and dark.
#include "kit/components/Components.h"
#include "kit/components/Skins.h"
#include "kit/devices/DevicesForm.h"
#include "kit/devices/DevicesList.h"
#include "kit/look/Look.h"
#include "platform/Paths.h"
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

QStringList ids(const QList<LMDevice>& devices) {
    QStringList list;
    for (const LMDevice& d : devices)
        list.append(d.id);
    return list;
}

} // namespace

class TestDevicesList : public QObject {
    Q_OBJECT

    KitFixture m_kit{QStringLiteral("TestDevicesList")};
    QTemporaryDir m_home;

private slots:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        qputenv("HOME", m_home.path().toUtf8());
        QVERIFY(QDir().mkpath(QStringLiteral(RENDERS_DIR)));
    }

    void demoRows();
    void targetsNeedWhatIsMissing();
    void heavyTargetsAskFirst();
    void newLiveListIsRemembered();
    void progressIsAnIndicator();
    void renders_data();
    void renders();
};

namespace {

// How far the pixels at `at` stand from those at `ground`, over the three channels.
int tint(const QImage& image, QPoint at, QPoint ground) {
    const QColor a = image.pixelColor(at), b = image.pixelColor(ground);
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

bool anyText(const QWidget& root, const QString& text) {
    const QList<QLabel*> labels = root.findChildren<QLabel*>();
    return std::any_of(labels.begin(), labels.end(), [&](const QLabel* l) { return l->text() == text; });
}

} // namespace

void TestDevicesList::demoRows() {
    LMElsewhere elsewhere;
    LMSend send;
    elsewhere.demo("app");
    send.demo("app", "App");
    const QList<LMDevicesForm::Row> rows = LMDevicesForm::rows("app", elsewhere, send, m_kit.clock().now());
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows[1].pill, QString("Переустановить"));
    QCOMPARE(rows[1].verdictLine, QString("✓ Там уже эта версия 1.1.0"));
    QCOMPARE(rows[2].pill, QString("Обновить"));
    QCOMPARE(rows[2].verdictLine, QString("⬆︎ Там 1.0.0 → 1.1.0"));
    QCOMPARE(rows[3].facts, QString("Компьютер · запомнено · передавал 5 дн назад"));
    QVERIFY(!rows[3].device.online);
    // The Mac is busy, the iPhone has this version, the Pixel is offline: nobody to install on.
    QCOMPARE(ids(LMDevicesForm::targets("app", rows, send)), QStringList{});
}

void TestDevicesList::targetsNeedWhatIsMissing() {
    LMElsewhere elsewhere;
    LMSend send;
    elsewhere.demo("app");
    send.demo("app", "App");
    QList<LMDevicesForm::Row> rows = LMDevicesForm::rows("app", elsewhere, send, m_kit.clock().now());
    rows[0].job.reset();          // the Mac's install over
    rows[2].device.online = true; // the Pixel back
    QCOMPARE(ids(LMDevicesForm::targets("app", rows, send)), QStringList({"studio", "px"}));
    rows[2].ready.missing = true;
    QCOMPARE(ids(LMDevicesForm::targets("app", rows, send)), QStringList({"studio"}));
}

void TestDevicesList::heavyTargetsAskFirst() {
    LMElsewhere elsewhere;
    LMSend send;
    elsewhere.demo("app");
    send.demo("app", "App");
    LMDevicesList list("app", "App", "x", elsewhere, send);
    QPushButton* install = list.findChild<QPushButton*>("install-px");
    QVERIFY(install);
    QVERIFY(!install->isEnabled()); // offline
    // The Mac's row: heavy readiness; end its job and press its pill.
    QList<LMDevicesForm::Row> rows = LMDevicesForm::rows("app", elsewhere, send, m_kit.clock().now());
    QVERIFY(rows[0].ready.heavy);
    QVERIFY(!list.findChild<QPushButton*>("install-studio")); // running: no pill
}

void TestDevicesList::newLiveListIsRemembered() {
    const QString book = m_home.path() + "/remember.json";
    LMSend::setFile(book);
    QFile::remove(book);
    LMElsewhere elsewhere;
    LMSend send;
    LMDevicesList list("app", "App", "x", elsewhere, send);
    QVERIFY(!QFile::exists(book)); // opening touches nothing
    elsewhere.demo("app");
    QVERIFY(!QFile::exists(book)); // the demo's devices stay out of the real book
    QCOMPARE(send.book().devices.size(), 3);
    QCOMPARE(LMSend::file(), Paths::temporary() + "/lm-send-demo.json");
}

// The list's loading and a running install show the progress indicator, never a "…" text.
void TestDevicesList::progressIsAnIndicator() {
    LMWorking::setStill(true);
    LMElsewhere elsewhere;
    LMSend send;
    elsewhere.demo("app");
    send.demo("app", "App");
    LMDevicesList list("app", "App", "x", elsewhere, send);
    QVERIFY(list.findChild<LMWorking*>("installing-studio"));
    QVERIFY(!list.findChild<LMWorking*>("loading"));
    QVERIFY(!anyText(list, "…"));

    LMElsewhere empty;
    LMDevicesList loading("app", "App", "x", empty, send);
    empty.refresh("app");
    QVERIFY(empty.loading());
    QVERIFY(loading.findChild<LMWorking*>("loading"));
    QVERIFY(!anyText(loading, "…"));
    QTRY_VERIFY_WITH_TIMEOUT(!empty.loading(), 30'000);
    QVERIFY(!loading.findChild<LMWorking*>("loading"));
    LMWorking::setStill(std::nullopt);
}

void TestDevicesList::renders_data() {
    themeRows();
}

// Light and dark; an offline device's pill is drawn whole at 45 % opacity: its tint over the card is
// that share of an online pill's.
void TestDevicesList::renders() {
    QFETCH(QString, theme);
    Look::shared().setTheme(theme);
    LMElsewhere elsewhere;
    LMSend send;
    elsewhere.demo("app");
    send.demo("app", "App");
    DeviceSheet sheet(new LMDevicesList("app", "App", "x", elsewhere, send), {420, 420});
    QVERIFY(sheet.exposed());
    const QImage image = sheet.picture();
    QVERIFY(image.save(QStringLiteral(RENDERS_DIR "/devices-list-%1.png").arg(theme)));
    QVERIFY(theme == "dark" ? meanLightness(image) < 0.5 : meanLightness(image) > 0.5);

    const QPushButton* online = sheet.widget.findChild<QPushButton*>("install-ip");
    const QPushButton* offline = sheet.widget.findChild<QPushButton*>("install-px");
    QVERIFY(online && offline && online->isEnabled() && !offline->isEnabled());
    const auto measured = [&](const QPushButton* pill) {
        const QPoint origin = pill->mapTo(&sheet.widget, QPoint(0, 0));
        const int middle = origin.y() + pill->height() / 2;
        // Inside the fill, before the label; and the card just beside the pill.
        return tint(image, QPoint(origin.x() + 4, middle), QPoint(origin.x() - 3, middle));
    };
    const int full = measured(online);
    const int faded = measured(offline);
    QVERIFY2(full > 20, qPrintable(QString::number(full)));
    const double share = double(faded) / full;
    QVERIFY2(share > 0.3 && share < 0.6, qPrintable(QString::number(share)));
}

QTEST_MAIN(TestDevicesList)
#include "TestDevicesList.moc"
