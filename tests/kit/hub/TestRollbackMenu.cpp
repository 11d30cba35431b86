/*
 * Exercises the rollback menu from listing saved versions to running the rollback tool. Two
 * substitutes are put in place once, before the first menu: LM_BACKUPS names a temporary backups
 * folder, and a small shell script stands for the tool. Each case lays out backup folders, lets
 * the menu read them, and checks its actions or the alert that a chosen backup opens. An accepted
 * alert runs the script, whose output comes back through the callback given to the menu.
 */
#include "kit/components/Skins.h"
#include "kit/hub/RollbackMenu.h"
#include "kit/look/Look.h"
#include "tests/Renders.h"
#include "tests/kit/KitFixture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Makes the parent folders first, and compares the count written with the size, so a partial write
// counts as failure.
bool writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// A separator has no text of its own, so it becomes a dash and the expected lists can pin down its
// position too.
QStringList texts(const QMenu* menu) {
    QStringList out;
    for (const QAction* action : menu->actions())
        out.append(action->isSeparator() ? QStringLiteral("—") : action->text());
    return out;
}

// Null both for a menu without actions and for a first action that has no submenu, which is how
// the state without backups looks. That lets callers wait on the result until a submenu appears.
QMenu* backupsOf(const QMenu& menu) {
    return menu.actions().isEmpty() ? nullptr : menu.actions().first()->menu();
}

// Hidden boxes stay among the top-level widgets until they are destroyed, so visibility decides
// whether a question is still open.
QMessageBox* openAlert() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) return box;
    return nullptr;
}

// A window that is not exposed in time gives a null image, which the check in renders() rejects.
QImage grabShown(QWidget* widget) {
    if (!QTest::qWaitForWindowExposed(widget)) return {};
    return widget->grab().toImage();
}

} // namespace

// The rollback menu over a backups folder of the test's own, the question it asks, and both rendered
// light and dark.
class TestRollbackMenu : public QObject {
    Q_OBJECT

    KitFixture m_kit{QStringLiteral("TestRollbackMenu")};
    // Shared by all cases. Only the backups subfolder is emptied between them, so the script
    // written at the start stays in place.
    QTemporaryDir m_dir;
    const QString m_app = QStringLiteral("Вардел");

    QString root() const { return m_dir.filePath(QStringLiteral("backups")); }
    // Builds root/app/folder/app.app, with the version and optional time carried by the folder
    // name alone. The bundle is an empty directory.
    void addBackup(const char* folder) const {
        QVERIFY(QDir().mkpath(root() + QLatin1Char('/') + m_app + QLatin1Char('/') +
                              QString::fromUtf8(folder) + QLatin1Char('/') + m_app + QStringLiteral(".app")));
    }
    QString script() const { return m_dir.filePath(QStringLiteral("appver.sh")); }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir().mkpath(QStringLiteral(RENDERS_DIR)));
        qputenv("LM_BACKUPS", QFile::encodeName(root()));
        // The script leaves a marker beside itself, proving that it ran, and prints its third
        // argument, which the case compares with the backup's folder name.
        QVERIFY(writeFile(script(), "echo \"откат: $3\" > \"$0.ran\"\necho \"готово: $3\"\n"));
        LMAppBackups::setScript(script());
    }
    // Runs after every data row, failed ones included, so neither backups nor the marker of one
    // row can satisfy the next.
    void cleanup() {
        QDir(root()).removeRecursively();
        LM::setLanguage(QStringLiteral("en"));
        Look::shared().setTheme(QStringLiteral("light"));
        QFile::remove(script() + QStringLiteral(".ran"));
    }

    void noBackups_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("text");
        QTest::newRow("ru") << "ru"
                            << "Откатить к предыдущей версии — бекапов пока нет";
        QTest::newRow("en") << "en"
                            << "Roll back to an earlier version — no backups yet";
    }
    // With nothing to offer, the menu is one disabled line that explains itself, not an empty
    // popup.
    void noBackups() {
        QFETCH(QString, language);
        QFETCH(QString, text);
        LM::setLanguage(language);
        const LMRollbackMenu menu(m_app, {});
        QCOMPARE(texts(&menu), QStringList{text});
        QVERIFY(!menu.actions().first()->isEnabled());
    }

    // Worked out again at every opening: a backup saved since shows.
    void listsAgainWhenOpened() {
        LM::setLanguage(QStringLiteral("ru"));
        // Built while the folder is still empty, so the submenu checked below can only come from
        // the opening.
        LMRollbackMenu menu(m_app, {});
        QCOMPARE(menu.actions().size(), 1);
        addBackup("2025-03-01_14-05-09__1.4.2 (57).noindex");
        // The part before the double underscore is no time stamp, so the entry shows the bare
        // version 2.0 and stands ahead of the dated one. In the dated entry the build number and
        // the seconds are dropped: 14-05-09 becomes 14:05.
        addBackup("a&b__2.0.noindex");
        menu.popup(QPoint(10, 10));
        QTRY_VERIFY(backupsOf(menu));
        QCOMPARE(menu.actions().first()->text(), QStringLiteral("Откатить к предыдущей версии"));
        QCOMPARE(texts(backupsOf(menu)),
                 (QStringList{QStringLiteral("2.0"), QStringLiteral("1.4.2 · 1 мар., 14:05"),
                              QStringLiteral("—"), QStringLiteral("Показать бекапы в файловом менеджере")}));
        menu.close();
        // The reveal names no particular file manager.
        for (const char* language : {"ru", "en", "id"}) {
            LM::setLanguage(QString::fromLatin1(language));
            QVERIFY(!LM::t(QStringLiteral("rollback.reveal")).contains(QLatin1String("Finder")));
        }
    }

    // The question shortens 1.4.3 (60) to 1.4.3. Button order and the default button are part of
    // what is checked.
    void alertTexts() {
        const LMAppBackups::Item item{QStringLiteral("f"), QStringLiteral("1.4.3 (60)"), std::nullopt,
                                      QStringLiteral("/x")};
        std::unique_ptr<QMessageBox> box(LMAppBackups::rollbackAlert(m_app, item));
        QCOMPARE(box->text(), QStringLiteral("Откатить «Вардел» к версии 1.4.3?"));
        QCOMPARE(box->informativeText(),
                 QStringLiteral("Программа закроется и откроется снова. Текущая версия "
                                "сохранится — к ней можно вернуться тем же меню."));
        QStringList buttons;
        for (QAbstractButton* button : box->buttons())
            buttons.append(button->text());
        QCOMPARE(buttons, (QStringList{QStringLiteral("Откатить"), QStringLiteral("Отмена")}));
        QCOMPARE(box->defaultButton()->text(), QStringLiteral("Откатить"));
    }

    // A backup chosen from the menu asks first; only "Откатить" runs the tool.
    void chooseAndAnswer_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("runs");
        QTest::newRow("roll back") << "rollbackConfirm" << true;
        QTest::newRow("cancel") << "rollbackCancel" << false;
    }
    void chooseAndAnswer() {
        QFETCH(QString, answer);
        QFETCH(bool, runs);
        addBackup("2025-03-01_14-05-09__1.4.2.noindex");
        // Empty means the callback never came, which a plain bool could not tell from a reported
        // failure. Declared before the menu because the callback refers to it.
        std::optional<std::pair<bool, QString>> done;
        LMRollbackMenu menu(m_app,
                            [&](bool success, const QString& message) { done.emplace(success, message); });
        // Fills the submenu without showing the menu, so the action can be triggered directly.
        menu.refresh();
        backupsOf(menu)->actions().first()->trigger();
        // Looked up straight after the trigger, so the question must open without blocking the
        // caller.
        QMessageBox* box = openAlert();
        QVERIFY(box);
        QCOMPARE(box->text(), QStringLiteral("Откатить «Вардел» к версии 1.4.2?"));
        // Buttons are found by object name, which does not depend on the wording.
        box->findChild<QPushButton*>(answer)->click();
        if (runs) {
            // The script is a separate process and its result arrives through the event loop,
            // hence the generous limit.
            QTRY_VERIFY_WITH_TIMEOUT(done.has_value(), 60'000);
            QCOMPARE(*done,
                     std::make_pair(true, QStringLiteral("готово: 2025-03-01_14-05-09__1.4.2.noindex")));
        } else {
            QTRY_VERIFY(!openAlert());
            // Gives a run started by mistake time to show itself. The callback and the marker are
            // then checked separately.
            QTest::qWait(100);
            QVERIFY(!done);
            QVERIFY(!QFile::exists(script() + QStringLiteral(".ran")));
        }
    }

    void renders_data() {
        QTest::addColumn<QString>("theme");
        QTest::newRow("light") << "light";
        QTest::newRow("dark") << "dark";
    }
    void renders() {
        QFETCH(QString, theme);
        LM::setLanguage(QStringLiteral("ru"));
        Look::shared().setTheme(theme);
        const bool dark = theme == QLatin1String("dark");
        // A failed check leaves only this lambda, so the remaining pictures are still saved for
        // inspection.
        const auto check = [&](const QImage& image, const QString& name) {
            QVERIFY(!image.isNull());
            QVERIFY(image.save(QStringLiteral(RENDERS_DIR "/rollback-%1-%2.png").arg(name, theme)));
            // The gap between 0.4 and 0.6 makes a mid-grey picture fail in either theme.
            QVERIFY2(dark ? meanLightness(image) < 0.4 : meanLightness(image) > 0.6, qPrintable(name));
        };

        LMRollbackMenu empty(m_app, {});
        lmLook(&empty, false);
        empty.popup(QPoint(10, 10));
        check(grabShown(&empty), QStringLiteral("menu-empty"));
        empty.close();

        addBackup("2025-03-01_14-05-09__1.4.2 (57).noindex");
        addBackup("2025-01-02_10-00-00__1.4.1.noindex");
        addBackup("2024-12-31_09-07-00__1.4.0+build.3.noindex");
        LMRollbackMenu menu(m_app, {});
        lmLook(&menu, false);
        menu.popup(QPoint(10, 10));
        check(grabShown(&menu), QStringLiteral("menu"));
        QMenu* backups = backupsOf(menu);
        QVERIFY(backups);
        lmLook(backups, false);
        backups->popup(QPoint(40, 40));
        check(grabShown(backups), QStringLiteral("menu-backups"));
        backups->close();
        menu.close();

        const LMAppBackups::Item item{QStringLiteral("f"), QStringLiteral("1.4.2 (57)"), std::nullopt,
                                      QStringLiteral("/x")};
        std::unique_ptr<QMessageBox> box(LMAppBackups::rollbackAlert(m_app, item));
        lmLook(box.get(), true);
        // Shown, not executed: a modal loop would keep the grab below from being reached.
        box->show();
        check(grabShown(box.get()), QStringLiteral("alert"));
    }
};

QTEST_MAIN(TestRollbackMenu)
#include "TestRollbackMenu.moc"
