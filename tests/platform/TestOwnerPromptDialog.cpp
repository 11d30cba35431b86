/*
 * Drives the owner's password prompt through its real widgets, as a user would. Each test
 * registers a callback with whenShown, then starts the prompt and waits for its task; a timer runs
 * the callback during that wait, and the callback types, clicks or cancels. The callback has to be
 * registered before the wait begins, because the test function does not go on until the prompt is
 * answered. What the callback sees is left in locals captured by reference and compared after the
 * reply has come.
 */
#include "platform/OwnerPromptDialog.h"
#include "tests/TestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

constexpr int kLimit = 30'000;

// Acts on the dialog once it is shown; the prompt's task waits for it meanwhile.
void whenShown(std::function<void(QDialog&)> act) {
    // On the heap because it outlives this call: it ticks later, while the test waits for its
    // reply, and disposes of itself once the dialog is found.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(widget);
            // The object name picks the prompt out among the top-level widgets; the visibility
            // check keeps act away from a dialog that is built but not yet on screen.
            if (!dialog || !dialog->isVisible() || dialog->objectName() != QLatin1String("ownerPrompt"))
                continue;
            // Stopped before act runs, since act may let events through and another tick would
            // then act on the same dialog twice. Deletion is deferred because the timer is still
            // emitting its own signal.
            poll->deleteLater();
            poll->stop();
            act(*dialog);
            return;
        }
    });
    poll->start(10);
}

QStringList labels(const QDialog& dialog) {
    QStringList texts;
    for (const QLabel* label : dialog.findChildren<QLabel*>())
        texts.append(label->text());
    return texts;
}

} // namespace

class TestOwnerPromptDialog : public QObject {
    Q_OBJECT

    const OwnerAuth::PromptTexts m_texts{QStringLiteral("Подтвердите"), QStringLiteral("Пароль %1:"),
                                         QStringLiteral("Неверный пароль")};

private slots:
    void typedPasswordIsTheReply_data() {
        QTest::addColumn<bool>("retry");
        QTest::newRow("first try") << false;
        QTest::newRow("after a wrong password") << true;
    }
    void typedPasswordIsTheReply() {
        QFETCH(bool, retry);
        QStringList shown;
        QString title;
        bool hidden = false;
        bool blocksTheApplication = false;
        whenShown([&](QDialog& dialog) {
            shown = labels(dialog);
            // Modality is only a setting; the active modal widget shows that it is in force while
            // the prompt is up.
            blocksTheApplication = dialog.windowModality() == Qt::ApplicationModal &&
                                   QApplication::activeModalWidget() == &dialog;
            title = dialog.windowTitle();
            auto* password = dialog.findChild<QLineEdit*>(QStringLiteral("password"));
            // A failure here leaves the lambda, not the test function, so the checks after the
            // wait still run.
            QVERIFY(password);
            hidden = password->echoMode() == QLineEdit::Password;
            QTest::keyClicks(password, QStringLiteral("pass 1"));
            dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        const OwnerAuth::Prompt prompt = OwnerPromptDialog::prompt(m_texts);
        const std::optional<OwnerAuth::Reply> reply = waitFor(
            prompt(OwnerAuth::Request{QStringLiteral("Отозвать доступ"), QStringLiteral("anna"), retry}),
            kLimit);
        QVERIFY(reply);
        QCOMPARE(reply->password, std::optional<QString>(QStringLiteral("pass 1")));
        QVERIFY(reply->unavailable.isEmpty());
        QVERIFY(hidden);
        QVERIFY(blocksTheApplication);
        QCOMPARE(title, m_texts.title);
        QVERIFY(shown.contains(QStringLiteral("Отозвать доступ")));
        // The %1 of the password text is filled with the account of the request, here "anna".
        QVERIFY(shown.contains(QStringLiteral("Пароль anna:")));
        QCOMPARE(shown.contains(m_texts.wrong), retry);
    }

    // The prompt is wide enough for its title beside the window manager's buttons, however long the
    // title, and never so narrow that its text wraps word by word.
    void sizedToItsTitle_data() {
        QTest::addColumn<QString>("title");
        QTest::newRow("short") << QStringLiteral("OK?");
        QTest::newRow("application's") << QStringLiteral("Подтвердите, что это вы — Holdwell");
        QTest::newRow("long") << QStringLiteral("Confirm that it is you before the vault opens — Holdwell");
    }
    void sizedToItsTitle() {
        QFETCH(QString, title);
        int width = 0;
        int reasonLines = 0;
        whenShown([&](QDialog& dialog) {
            width = dialog.width();
            // Relies on the reason being the first label among the dialog's children.
            const QLabel* reason = dialog.findChildren<QLabel*>().first();
            // Integer division: a label 34 pixels high with a line spacing of 17 counts as 2
            // lines, one of 20 pixels as 1.
            reasonLines = reason->height() / reason->fontMetrics().lineSpacing();
            dialog.reject();
        });
        const OwnerAuth::PromptTexts texts{title, m_texts.password, m_texts.wrong};
        const OwnerAuth::Prompt prompt = OwnerPromptDialog::prompt(texts);
        const QString reason = QStringLiteral("Показать ключ восстановления");
        QVERIFY(waitFor(prompt(OwnerAuth::Request{reason, QStringLiteral("anna"), false}), kLimit));
        const QFontMetrics titleFont(QFontDatabase::systemFont(QFontDatabase::TitleFont));
        // A title 300 pixels wide asks for a prompt of at least 420. Below 240 pixels the floor of
        // 360 checked next is the stricter bound.
        QVERIFY2(width >= titleFont.horizontalAdvance(title) + 120, qPrintable(QString::number(width)));
        QVERIFY(width >= 360);
        QCOMPARE(reasonLines, 1);
    }

    void cancelGivesNoPassword() {
        // Something is typed before the click, so the missing password in the reply shows that
        // entered text is dropped on cancel.
        whenShown([](QDialog& dialog) {
            QTest::keyClicks(dialog.findChild<QLineEdit*>(QStringLiteral("password")),
                             QStringLiteral("half"));
            dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
        });
        const OwnerAuth::Prompt prompt = OwnerPromptDialog::prompt(m_texts);
        const std::optional<OwnerAuth::Reply> reply = waitFor(
            prompt(OwnerAuth::Request{QStringLiteral("Unlock"), QStringLiteral("anna"), false}), kLimit);
        QVERIFY(reply);
        QVERIFY(!reply->password);
        // A cancellation, not a missing way to ask.
        QVERIFY(reply->unavailable.isEmpty());
    }

    // A question that no longer needs an answer takes its prompt off the screen, as a cancel.
    void cancelAllEndsTheShownPrompt() {
        // Calls cancelAll from within the callback, when the prompt is known to be on screen and
        // half filled in.
        whenShown([](QDialog& dialog) {
            QTest::keyClicks(dialog.findChild<QLineEdit*>(QStringLiteral("password")),
                             QStringLiteral("half"));
            OwnerPromptDialog::cancelAll();
        });
        const OwnerAuth::Prompt prompt = OwnerPromptDialog::prompt(m_texts);
        const std::optional<OwnerAuth::Reply> reply = waitFor(
            prompt(OwnerAuth::Request{QStringLiteral("Unlock"), QStringLiteral("anna"), false}), kLimit);
        QVERIFY(reply);
        QVERIFY(!reply->password);
        QVERIFY(reply->unavailable.isEmpty());
        // Nothing is left to cancel.
        OwnerPromptDialog::cancelAll();
    }
};

// Widgets need a QApplication, which this main creates.
QTEST_MAIN(TestOwnerPromptDialog)
#include "TestOwnerPromptDialog.moc"
