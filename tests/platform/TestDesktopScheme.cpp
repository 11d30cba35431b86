/*
 * Checks how the desktop's wish for dark or light is found: from a portal on the session bus if
 * one runs, else from GNOME's setting. A helper process plays the portal, taking new schemes on
 * its standard input, and GNOME's setting lives in memory. GIO is included before Qt, whose
 * signals macro would clash with a member of that name in GIO's structs.
 */
#include <gio/gio.h>

#include "platform/DesktopScheme.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// The portal standing in on the tests' session bus, with a colour scheme to begin with.
std::unique_ptr<QProcess> startPortal(uint scheme) {
    auto portal = std::make_unique<QProcess>();
    portal->start(QStringLiteral(PORTAL_STAND_IN), {QString::number(scheme)});
    // Waits for the helper's word, so that a DesktopScheme made afterwards finds the portal. Null
    // means it did not start in time.
    if (!portal->waitForReadyRead(30'000) || portal->readLine() != "ready\n") return nullptr;
    return portal;
}

void stop(QProcess& portal) {
    // The end of its input tells the helper to quit; waiting keeps it from reaching into the next
    // test.
    portal.closeWriteChannel();
    portal.waitForFinished();
}

void setGnome(const char* value) {
    // GLib aborts the process if the schema is missing, hence the check in initTestCase.
    GSettings* settings = g_settings_new("org.gnome.desktop.interface");
    g_settings_set_string(settings, "color-scheme", value);
    g_object_unref(settings);
}

} // namespace

class TestDesktopScheme : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // GNOME's settings of this process only, none of the person's.
        qputenv("GSETTINGS_BACKEND", "memory");
        GSettingsSchema* schema = g_settings_schema_source_lookup(g_settings_schema_source_get_default(),
                                                                  "org.gnome.desktop.interface", TRUE);
        if (!schema) QSKIP("GNOME's interface schema is not installed");
        g_settings_schema_unref(schema);
    }
    // The memory backend lasts as long as the process, so each test starts by undoing the last
    // one's setting.
    void init() { setGnome("default"); }

    void portal_data() {
        QTest::addColumn<uint>("scheme");
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << 1u << true;
        QTest::newRow("light") << 2u << false;
        QTest::newRow("no preference") << 0u << false;
    }
    // The portal decides, also over GNOME's own setting.
    void portal() {
        QFETCH(uint, scheme);
        QFETCH(bool, dark);
        // Set against the portal, so reading the wrong source fails. With no preference, GNOME's
        // dark must not come through either.
        setGnome(dark ? "prefer-light" : "prefer-dark");
        const auto portal = startPortal(scheme);
        QVERIFY(portal);
        DesktopScheme desktop;
        QCOMPARE(desktop.prefersDark(), dark);
        stop(*portal);
    }

    // The portal's change signal is followed.
    void portalChanges() {
        const auto portal = startPortal(2);
        QVERIFY(portal);
        DesktopScheme desktop;
        QVERIFY(!desktop.prefersDark());
        QSignalSpy changed(&desktop, &DesktopScheme::changed);
        portal->write("1\n");
        QVERIFY(changed.wait(30'000));
        QVERIFY(desktop.prefersDark());
        stop(*portal);
    }

    // Without a portal GNOME's setting holds; a portal that starts later takes over, and its changes
    // are followed.
    void gnomeThenPortal() {
        setGnome("prefer-dark");
        DesktopScheme desktop;
        QVERIFY(desktop.prefersDark());
        QSignalSpy changed(&desktop, &DesktopScheme::changed);
        setGnome("default");
        // The change may arrive before a wait() could begin, so the spy's record is checked
        // instead.
        QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty(), 30'000);
        QVERIFY(!desktop.prefersDark());
        changed.clear();
        // GNOME says "default" now, so dark can come only from the portal.
        const auto portal = startPortal(1);
        QVERIFY(portal);
        QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty(), 30'000);
        QVERIFY(desktop.prefersDark());
        changed.clear();
        portal->write("2\n");
        QVERIFY(changed.wait(30'000));
        QVERIFY(!desktop.prefersDark());
        stop(*portal);
    }
};

QTEST_GUILESS_MAIN(TestDesktopScheme)
#include "TestDesktopScheme.moc"
