#include "app/keys/KeyFileModel.h"
#include "app/keys/OpenKeyFileView.h"
#include "app/keys/PhraseView.h"
#include "app/keys/ShowKeyButton.h"

#include "app/backup/Recovery.h"
#include "app/common/Keychain.h"
#include "app/common/L10n.h"
#include "platform/FileDialogs.h"
#include "tests/Restrictions.h"
#include "tests/SelfRun.h"
#include "tests/TestSupport.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

// An upper bound and not a delay: QTRY_VERIFY_WITH_TIMEOUT reads it as milliseconds and goes on as
// soon as its condition holds.
constexpr int kLimit = 60'000;
const QString kPassword = QStringLiteral("correct horse battery");
const QString kText = QStringLiteral("alpha beta gamma delta");

QString wrongPassword() {
    return localized(QStringLiteral("Неверный пароль"));
}

// The words a phrase view shows, in grid order.
QStringList shownWords(const QWidget& sheet) {
    // Only labels that start with digits, a dot and a space count, such as "2. old", so titles and
    // other labels are passed over. The number stays in the text, so the expected lists carry it
    // too.
    QStringList words;
    for (const QLabel* label : sheet.findChildren<QLabel*>())
        if (QRegularExpression(QStringLiteral("^\\d+\\. ")).match(label->text()).hasMatch())
            words.append(label->text());
    return words;
}

} // namespace

// Opening key files of every kind through the model and the view, and showing the key after the
// owner's check, against the private Secret Service.
class TestOpenKeyFile : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Holds kText sealed under kPassword. The tests share it, so one that removes a file or
    // changes its mode works on a copy.
    QString m_keyFile;

    QString path(const QString& name) const { return m_dir.filePath(name); }
    // The answer stays in the environment until the next call, so a test sets its own before each
    // press that depends on it.
    static void setOwner(const char* answer) { qputenv("ARKEL_TEST_OWNER", answer); }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        qputenv("ARKEL_DATA_DIR", QFile::encodeName(path(QStringLiteral("data"))));
        // A failure in initTestCase makes Qt Test skip the test functions, so showKey does not
        // overwrite the password item of another keyring.
        QVERIFY(Keychain::isTestService());
        m_keyFile = path(QStringLiteral("key.arkelkey"));
        const Result<QByteArray> sealed = KeyFile::seal(kText, kPassword);
        QVERIFY(sealed.ok());
        QVERIFY(writeFile(m_keyFile, sealed.value()));
    }

    void cleanupTestCase() {
        (void)Keychain::set(QString(), KeychainAccount::repositoryPassword);
        FileDialogs::setStandIns({}, {});
    }

    void choosing() {
        OpenKeyModel model;
        QVERIFY(!model.form().chosen);
        // Nothing chosen: opening does nothing.
        QVERIFY(!model.open());
        QVERIFY(!model.form().error);

        model.choose({true, m_keyFile});
        QCOMPARE(model.form().fileName, QStringLiteral("key.arkelkey"));
        model.setPassword(QStringLiteral("typed"));
        // A default FileChoice is a cancelled dialog: the file chosen before it stays.
        model.choose({});
        QCOMPARE(model.file(), std::optional<QString>(m_keyFile));
        // A confirmed dialog without an address chooses none; the typed password stays.
        model.choose({true, {}});
        QVERIFY(!model.form().chosen);
        // The button follows the password alone: "typed" has five characters, over the minimum of
        // four, though no file is chosen now.
        QVERIFY(model.form().doneEnabled);
    }

    // Every row must end in the same wrong-password message, whether the content is no key file at
    // all or the password does not fit.
    void wrongFiles_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("password");
        const Result<QByteArray> foreign = KeyFile::seal(kText, QStringLiteral("another password"));
        QTest::newRow("empty") << QByteArray() << kPassword;
        QTest::newRow("text") << QByteArray("just some notes\n") << kPassword;
        QTest::newRow("under another password") << foreign.value() << kPassword;
        // The content is unused here: a password other than kPassword makes the test take the good
        // key file, so only the password can be the cause of the failure.
        QTest::newRow("three characters") << QByteArray() << QStringLiteral("cor");
    }
    void wrongFiles() {
        QFETCH(QByteArray, content);
        QFETCH(QString, password);
        QString file = m_keyFile;
        if (password == kPassword) {
            file = path(QStringLiteral("wrong-") + QString::fromLatin1(QTest::currentDataTag()));
            QVERIFY(writeFile(file, content));
        }
        OpenKeyModel model;
        model.choose({true, file});
        model.setPassword(password);
        // Return tries whatever the length; the button follows the four-character rule.
        QCOMPARE(model.form().doneEnabled, password.size() >= 4);
        QVERIFY(!model.open());
        QCOMPARE(model.form().error, std::optional<QString>(wrongPassword()));
        // The file stays chosen after a failure, so another password can be tried without a new
        // dialog.
        QCOMPARE(model.file(), std::optional<QString>(file));
    }

    // A file that is gone is no wrong password: open() fails without a message and the form stays
    // ready. It also shows that the content is read in open() and not in choose(), or the removal
    // would go unnoticed.
    void removedAfterChoosing() {
        const QString file = path(QStringLiteral("removed.arkelkey"));
        QVERIFY(QFile::copy(m_keyFile, file));
        OpenKeyModel model;
        model.choose({true, file});
        model.setPassword(kPassword);
        QVERIFY(QFile::remove(file));
        QVERIFY(!model.open());
        QVERIFY(!model.form().error);
        QVERIFY(model.form().chosen);
        QVERIFY(model.form().doneEnabled);
    }

    // A file that cannot be read leaves the view as it is, without a message; as an account that file
    // modes bind.
    void unreadableFile() {
        if (!runUnprivileged()) return;
        // Root, here too, without its power over file modes.
        const WithoutOverride bound;
        const QString file = path(QStringLiteral("unreadable.arkelkey"));
        QVERIFY(QFile::copy(m_keyFile, file));
        // An empty permission set clears the mode bits, so even the file's owner may not read it.
        QVERIFY(QFile::setPermissions(file, QFileDevice::Permissions()));
        OpenKeyModel model;
        model.choose({true, file});
        model.setPassword(kPassword);
        QVERIFY(!model.open());
        QVERIFY(!model.form().error);
        QVERIFY(model.form().doneEnabled);
    }

    // Through the view: Return with three characters tries, then the right password opens the file,
    // empties the field and hands the text on unchanged; the earlier message stays.
    void rightPasswordAfterAWrongOne() {
        QStringList received;
        FileDialogs::setStandIns({}, [this] { return FileChoice{true, m_keyFile}; });
        OpenKeyFileView view([&](const QString& text) { received.append(text); });
        view.show();
        QVERIFY(!view.passwordField()->isVisible());
        view.chooseFile();
        QVERIFY(view.passwordField()->isVisible());
        QCOMPARE(view.passwordField()->echoMode(), QLineEdit::Password);
        QTest::keyClicks(view.passwordField(), QStringLiteral("cor"));
        QVERIFY(!view.doneButton()->isEnabled());
        // The button is off at three characters, so the message that follows proves that Return
        // reached the model by itself.
        QTest::keyClick(view.passwordField(), Qt::Key_Return);
        QCOMPARE(view.model().form().error, std::optional<QString>(wrongPassword()));
        QCOMPARE(view.passwordField()->text(), QStringLiteral("cor"));
        QVERIFY(received.isEmpty());

        // setText replaces the whole field, so the "cor" typed before does not end up in front of
        // the password.
        view.passwordField()->setText(kPassword);
        QVERIFY(view.doneButton()->isEnabled());
        view.doneButton()->click();
        QCOMPARE(received, QStringList{kText});
        QVERIFY(view.passwordField()->text().isEmpty());
        QCOMPARE(view.model().form().error, std::optional<QString>(wrongPassword()));
    }

    void showKey_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QByteArray>("owner");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("refused") << QByteArray("alpha beta") << QByteArray("no") << QStringList();
        QTest::newRow("missing item") << QByteArray() << QByteArray("yes") << QStringList();
        // The byte 0xff cannot occur in UTF-8, so this item exists but has no text to show.
        QTest::newRow("not UTF-8") << QByteArray("\xff\xfe words") << QByteArray("yes") << QStringList();
        QTest::newRow("a typed password") << QByteArray("my old  password") << QByteArray("yes")
                                          << QStringList{"1. my", "2. old", "3. password"};
    }
    void showKey() {
        QFETCH(QByteArray, stored);
        QFETCH(QByteArray, owner);
        QFETCH(QStringList, shown);
        QVERIFY(Keychain::setData(stored, KeychainAccount::repositoryPassword));
        setOwner(owner.constData());
        ShowKeyButton button;
        button.show();
        QCOMPARE(button.text(), localized(QStringLiteral("Показать ключ восстановления")));
        QVERIFY(waitFor(button.model().press(), kLimit));
        // An empty list means that neither a phrase nor a sheet may appear, whatever the cause.
        if (shown.isEmpty()) {
            QVERIFY(!button.model().phrase());
            QVERIFY(!button.sheet());
            return;
        }
        QVERIFY(button.sheet());
        QVERIFY(button.sheet()->findChild<PhraseView*>());
        QCOMPARE(shownWords(*button.sheet()), shown);
        // "Close" is the sheet's default; closing lets the phrase go.
        QPushButton* close = nullptr;
        for (QPushButton* b : button.sheet()->findChildren<QPushButton*>())
            if (b->text() == localized(QStringLiteral("Закрыть"))) close = b;
        QVERIFY(close && close->isDefault());
        close->click();
        QVERIFY(!button.model().phrase());
        // The phrase must be gone as soon as click() returns, while the sheet may go later in the
        // event loop, hence the wait.
        QTRY_VERIFY_WITH_TIMEOUT(!button.sheet(), kLimit);

        // Every press asks again: refused now, nothing shows.
        setOwner("no");
        QVERIFY(waitFor(button.model().press(), kLimit));
        QVERIFY(!button.model().phrase());
        QVERIFY(!button.sheet());
    }

    // Any other dismissal of the sheet lets the phrase go too.
    void sheetDismissed() {
        QVERIFY(Keychain::set(QStringLiteral("alpha beta"), KeychainAccount::repositoryPassword));
        setOwner("yes");
        ShowKeyButton button;
        button.show();
        QVERIFY(waitFor(button.model().press(), kLimit));
        QVERIFY(button.sheet());
        // reject() is also what Escape leads to in a QDialog, so this covers leaving the sheet
        // without its button.
        button.sheet()->reject();
        QVERIFY(!button.model().phrase());
    }
};

QTEST_MAIN(TestOpenKeyFile)
#include "TestOpenKeyFile.moc"
