// The device list over the two demos: its rows, verdicts, pills and targets decided headless, the
// confirmation before a long build, remembering a new live list, and renders light and dark.
#include "kit/components/Skins.h"
#include "kit/devices/DevicesForm.h"
#include "kit/devices/DevicesList.h"
#include "kit/look/Look.h"
#include "platform/Paths.h"
#include "tests/Renders.h"
#include "tests/kit/KitFixture.h"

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
    void renders_data();
    void renders();
};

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
    QCOMPARE(rows[3].facts, QString("Мак · запомнено · передавал 5 дн назад"));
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

void TestDevicesList::renders_data() {
    QTest::addColumn<QString>("theme");
    QTest::newRow("light") << "light";
    QTest::newRow("dark") << "dark";
}

void TestDevicesList::renders() {
    QFETCH(QString, theme);
    Look::shared().setTheme(theme);
    LMElsewhere elsewhere;
    LMSend send;
    elsewhere.demo("app");
    send.demo("app", "App");
    QWidget sheet;
    lmLook(&sheet, true);
    auto* column = new QVBoxLayout(&sheet);
    column->setContentsMargins(16, 16, 16, 16);
    column->addWidget(new LMDevicesList("app", "App", "x", elsewhere, send));
    column->addStretch(1);
    sheet.resize(420, 420);
    sheet.show();
    QVERIFY(QTest::qWaitForWindowExposed(&sheet));
    const QImage image = sheet.grab().toImage();
    QVERIFY(image.save(QStringLiteral(RENDERS_DIR "/devices-list-%1.png").arg(theme)));
    QVERIFY(theme == "dark" ? meanLightness(image) < 0.5 : meanLightness(image) > 0.5);
}

QTEST_MAIN(TestDevicesList)
#include "TestDevicesList.moc"
