/*
 * Drives the generator sheet, the passwords window, the login detail and the login editor through
 * their widgets, found by object name, and checks what they show against their models, the vault
 * and the sealed file. The tests share one temporary directory and one keychain account, and both
 * are reset before each test and each data row. Helpers turn short strings into logins, collect
 * the clipboard's content and read the shown sections back as text. Data flows from a stored login
 * through the vault into a view, and from a click back into the vault, the clipboard or a
 * callback. The two locked-keyring tests do their work in a child run with a keyring of its own,
 * and there they build their own vault or root view.
 */
#include "app/backup/Engine.h"
#include "app/common/Keychain.h"
#include "app/common/L10n.h"
#include "app/passwords/GeneratorSheet.h"
#include "app/passwords/LoginDetail.h"
#include "app/passwords/LoginEditor.h"
#include "app/passwords/PasswordsView.h"
#include "app/ui/ViewParts.h"
#include "platform/Clipboard.h"
#include "platform/Uuid.h"
#include "tests/LockedKeyring.h"
#include "tests/Monospace.h"
#include "tests/SecretTool.h"
#include "tests/TestSupport.h"
#include "tests/app/EnvFixture.h"
#include "tests/app/RootFixture.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <memory>

Q_DECLARE_METATYPE(PasswordGenerator::Options)

namespace {

// A login for the vault: "title/uses/password" with an optional "/user" and "/site".
Login login(const QString& fields) {
    // A slash inside a field would shift the ones after it, so test passwords contain none.
    // value() gives an empty string for a part that is not there: "Mail/0/pw" leaves the user name
    // and the site empty, and an empty or unreadable use count becomes 0.
    const QStringList parts = fields.split(QLatin1Char('/'));
    Login l = Login::make();
    l.title = parts.value(0);
    l.uses = parts.value(1).toLongLong();
    l.password = parts.value(2);
    l.username = parts.value(3);
    l.domain = parts.value(4);
    return l;
}

bool classes(const QString& text, bool& upper, bool& lower, bool& digit, bool& symbol) {
    // All four flags are cleared first, so callers may pass uninitialised variables.
    upper = lower = digit = symbol = false;
    for (const QChar c : text) {
        // Whatever is neither a letter with a case nor a digit counts as a symbol, so a space or a
        // caseless letter would land there too.
        if (c.isUpper())
            upper = true;
        else if (c.isLower())
            lower = true;
        else if (c.isDigit())
            digit = true;
        else
            symbol = true;
    }
    return true;
}

// The concealed clipboard as a stand-in, with the clean-up left out.
struct Board {
    // Tests look at this after a copy press, to read the text and whether it was marked as
    // concealed.
    TestClipboard board;
    SecretCopy copy() {
        // The returned function holds a pointer to this Board, so the Board has to be alive
        // whenever a copy button is pressed. Tests that press one declare the Board before the
        // view. The second argument, the clean-up, is ignored, so nothing clears the text later.
        return [this](const QString& text, std::function<void()>) { board.setSecret(text); };
    }
};

QString strong() {
    // Twenty characters with all four classes and no slash, so it passes through login() whole.
    // Tests that need several strong passwords append a character to keep them distinct, since a
    // reused password is a kind of advice of its own.
    return QStringLiteral("Vq7#kL9!mZ2$pW4&xR8*");
}

QString heading(const char* russian) {
    // The literal holds UTF-8 bytes, so it is decoded before the lookup. Going through localized()
    // keeps the comparisons independent of the language the tests run in.
    return localized(QString::fromUtf8(russian));
}

// The children named `name` once what a refresh or a close gave up, and left for a deferred delete, is
// gone.
template <typename T> QList<T*> current(const QObject& root, const QString& name) {
    // An object given to deleteLater() stays a child of its parent until the event loop deletes
    // it, so findChildren() would still list it. Sending just the deferred deletes removes such
    // leftovers without running other pending events. Pointers to objects that were waiting for
    // deletion are dangling after this call.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return root.findChildren<T*>(name);
}

QList<QPushButton*> adviceButtons(const PasswordsView& view) {
    return current<QPushButton>(view, QStringLiteral("adviceRow"));
}

// The delete confirmation while it is open.
QMessageBox* confirmation(const LoginDetail& detail) {
    // value(0) gives null when no box is open. Because current() first drops boxes that were
    // closed and are waiting for deletion, a second question is not mistaken for the first.
    return current<QMessageBox>(detail, QStringLiteral("confirmDelete")).value(0);
}

// The tip lines, in order.
QStringList tips(const LoginDetail& detail) {
    QStringList texts;
    for (const InkLabel* tip : current<InkLabel>(detail, QStringLiteral("tip")))
        texts.append(tip->text());
    return texts;
}

bool showsNotes(const LoginDetail& detail) {
    // Asks isHidden() and not isVisible(), because tipsAndNotes() never shows the detail: a child
    // of an unshown parent is not visible even when nothing has hidden it.
    return !detail.findChild<QWidget*>(QStringLiteral("notes"))->isHidden();
}

} // namespace

// One object runs all the tests, so whatever a test leaves in the members, the file or the
// keychain would reach the next one if init() did not reset it. A new test can rely on an empty
// vault, except in a child run beside its own keyring.
class TestPasswordViews : public QObject {
    Q_OBJECT

    QTemporaryDir m_data;
    // Null until init() or a test makes it. In a child run init() leaves it null, so such a test
    // has to assign it before it calls vault().
    std::unique_ptr<PasswordVault> m_vault;

    PasswordVault& vault() { return *m_vault; }
    // Lies in the directory that ARKEL_DATA_DIR names, so a root view that opens its own vault
    // finds the file a test wrote here.
    QString file() const { return m_data.filePath(QStringLiteral("passwords.seal")); }

    // Stores the logins and gives them as stored.
    QList<Login> fill(const QStringList& rows) {
        // Stops at the first login the vault refuses and gives an empty list, so a caller that
        // goes on to use the result by index needs every row to be stored. Rows go in one at a
        // time, in the order given, and tests rely on item 0 being the first row.
        for (const QString& row : rows)
            if (!vault().upsert(login(row))) return {};
        return vault().items();
    }

    static QStringList shownSections(const PasswordsModel& model) {
        QStringList out;
        // Each section becomes one string, such as "Все: Bank, Mail", so a whole window compares
        // as a list of strings. A section without rows still gives its title and the colon with a
        // space, which is what the empty vault row expects.
        for (const ListSection& section : model.sections()) {
            QStringList titles;
            for (const ListRow& row : section.rows)
                titles.append(row.title);
            out.append(section.title + QStringLiteral(": ") + titles.join(QStringLiteral(", ")));
        }
        return out;
    }

private slots:
    void initTestCase() {
        QVERIFY(m_data.isValid());
        // The directory and the keychain service are set before the first vault is made, so that
        // neither the file nor the key of the user running the tests is touched.
        qputenv("ARKEL_DATA_DIR", QFile::encodeName(m_data.path()));
        QVERIFY(useOwnKeychainService("TestPasswordViews"));
    }

    void init() {
        // Qt Test calls this before every test function and again before each data row, so rows of
        // one table do not see each other's logins. The file and the key are reset before the new
        // vault loads; otherwise it would start with the logins of the test before.
        QFile::remove(file());
        // A child beside a keyring of its own takes that keyring down first: nothing may use it before.
        if (LockedKeyring::besideOwnKeyring()) return;
        (void)Keychain::setData({}, KeychainAccount::passwordVaultKey);
        m_vault = std::make_unique<PasswordVault>(file());
        m_vault->load();
    }

    void cleanupTestCase() {
        // The child run is skipped here for the same reason as in init(): the keychain must not be
        // used while the child is beside its own keyring.
        if (!LockedKeyring::besideOwnKeyring())
            (void)Keychain::setData({}, KeychainAccount::passwordVaultKey);
    }

    // With the keyring locked the warning says so, not that the key is missing or the file damaged;
    // once unlocked, the file opens.
    void lockedKeyringIsNamed() {
        // The ordinary run only starts the child and returns its outcome. Everything below this
        // line runs in the child, where locking the keyring affects no other test.
        if (!isChildRun()) return LockedKeyring::runBesideOwnKeyring();
        // 32 bytes make a 256-bit key. The test stores the key and seals the file itself, without
        // a vault, so both are known to match and a failure to open can only come from the lock.
        const QByteArray bytes(32, 'k');
        QVERIFY(storeElsewhere(Keychain::service(), KeychainAccount::passwordVaultKey, bytes));
        Login mail = login("Mail/0/" + strong());
        const std::optional<QByteArray> sealed = PasswordCrypto::seal({mail}, *Crypto::Key::fromBytes(bytes));
        QVERIFY(sealed && writeFile(file(), *sealed));
        // The key must be stored before this restart, because afterwards the keyring is locked and
        // the vault cannot get at the key.
        QVERIFY(LockedKeyring::restartLocked());
        // Made but not loaded: showing the view reads the file, and that read meets the locked
        // keyring. damaged() therefore also reports a sound file whose key is out of reach, and
        // only the warning's text tells the two apart.
        m_vault = std::make_unique<PasswordVault>(file());
        Board clip;
        PasswordsView view(vault(), clip.copy(), clip.board);
        view.show();
        QVERIFY(vault().damaged());
        QVERIFY(view.findChild<QWidget*>(QStringLiteral("damaged"))->isVisible());
        QCOMPARE(view.findChild<InkLabel*>(QStringLiteral("damagedText"))->text(),
                 localized(QStringLiteral("Связка ключей заблокирована: разблокируйте её и повторите")));
        QVERIFY(LockedKeyring::unlock());
        // Loads the vault directly and does not touch the view, so the warning going away proves
        // that the view follows the vault's state by itself.
        vault().load();
        QVERIFY(!view.findChild<QWidget*>(QStringLiteral("damaged"))->isVisible());
        QCOMPARE(vault().items().size(), 1);
    }

    // Inside the real root view, with the keyring locked the passwords tab never calls the vault
    // empty: under the banner that says why, the pane says the passwords were not read.
    void lockedKeyringClaimsNoEmptyVault() {
        if (!isChildRun()) return LockedKeyring::runBesideOwnKeyring();
        const QByteArray bytes(32, 'k');
        QVERIFY(storeElsewhere(Keychain::service(), KeychainAccount::passwordVaultKey, bytes));
        // The file holds one login, so a pane that called the vault empty here would be stating
        // something false.
        const std::optional<QByteArray> sealed =
            PasswordCrypto::seal({login("Mail/0/" + strong())}, *Crypto::Key::fromBytes(bytes));
        QVERIFY(sealed && writeFile(file(), *sealed));
        QVERIFY(LockedKeyring::restartLocked());
        Settings s;
        s.setupDone = true;
        // The settings go in before the root view is built, so that it starts with the setup
        // already marked as done and can show the passwords tab.
        Engine::shared().setSettings(s);
        const std::unique_ptr<RootView> root = shownRoot(Tab::passwords);
        QVERIFY(QTest::qWaitForWindowExposed(root.get()));
        QVERIFY(root->page()->findChild<QWidget*>(QStringLiteral("damaged"))->isVisible());
        // The text differs from both other placeholders, the one for an empty vault and the one
        // that asks to choose a login. Checking the exact words therefore tells "not read" from
        // "nothing there".
        auto* placeholder = root->page()->findChild<InkLabel*>(QStringLiteral("placeholder"));
        QVERIFY(placeholder && placeholder->isVisible());
        QCOMPARE(placeholder->text(), localized(QStringLiteral("Пароли не прочитаны")));
        QVERIFY(LockedKeyring::unlock());
    }

    // The generator sheet.

    void generatorOpens() {
        GeneratorSheet sheet({}, Board().copy());
        // A fresh sheet has a value at once, without a press: 20 characters from all four classes.
        // Its 131 bits come to about 6.55 bits for each character.
        const QString value = sheet.model().value();
        QCOMPARE(value.size(), 20);
        bool upper, lower, digit, symbol;
        classes(value, upper, lower, digit, symbol);
        QVERIFY(upper && lower && digit && symbol);
        QCOMPARE(sheet.model().bits(), 131);
        QCOMPARE(sheet.findChild<InkLabel*>(QStringLiteral("strength"))->text(),
                 fillPlaceholders(localized(QStringLiteral("Стойкость ≈ %d бит")), {QStringLiteral("131")}));
        const WrapText* valueLabel = sheet.findChild<WrapText*>(QStringLiteral("value"));
        QCOMPARE(valueLabel->text(), value);
        // Monospaced and larger than the body text, also after a look change restyles the labels.
        sheet.setPalette(QPalette(Qt::darkGray));
        QVERIFY(evenAdvances(valueLabel->font()));
        QVERIFY(valueLabel->font().pointSizeF() > sheet.font().pointSizeF() * 1.2);
    }

    void generatorSwitches() {
        GeneratorSheet sheet({}, Board().copy());
        QList<QCheckBox*> switches;
        // The order of the names fixes the indexes used below: at(2) is "digits". A switch that
        // was renamed or removed is left out of the list, and the size check then fails before any
        // index is used.
        for (const char* name : {"upper", "lower", "digits", "symbols"})
            if (auto* toggle = sheet.findChild<QCheckBox*>(QLatin1String(name))) switches.append(toggle);
        QCOMPARE(switches.size(), 4);
        for (QCheckBox* toggle : switches)
            toggle->setChecked(false);
        // With all four switches off the generator does not give an empty value: it falls back to
        // lowercase letters. Twenty of them at log2(26), about 4.7 bits each, give the 94 bits
        // expected below.
        const QString lowerOnly = sheet.model().value();
        QCOMPARE(lowerOnly.size(), 20);
        QVERIFY(std::all_of(lowerOnly.begin(), lowerOnly.end(), [](QChar c) { return c.isLower(); }));
        QCOMPARE(sheet.model().bits(), 94);
        switches.at(2)->setChecked(true);
        QVERIFY(sheet.model().value() != lowerOnly);
        QVERIFY(std::any_of(sheet.model().value().begin(), sheet.model().value().end(),
                            [](QChar c) { return c.isDigit(); }));
        const QString before = sheet.model().value();
        QTest::mouseClick(sheet.findChild<QPushButton*>(QStringLiteral("another")), Qt::LeftButton);
        QVERIFY(sheet.model().value() != before);
    }

    void generatorStepperBounds() {
        GeneratorSheet sheet({}, Board().copy());
        QPushButton* less = sheet.findChild<QPushButton*>(QStringLiteral("less"));
        QPushButton* more = sheet.findChild<QPushButton*>(QStringLiteral("more"));
        // The sheet opens at 20, so these twelve clicks walk through 19, 18 and so on down to 8.
        // Each step must also produce a new value of the new length, not a shortened old one, and
        // at 8 the button switches off.
        for (qint64 length = 19; length >= 8; --length) {
            const QString before = sheet.model().value();
            QTest::mouseClick(less, Qt::LeftButton);
            QCOMPARE(sheet.model().options().length, length);
            QCOMPARE(sheet.model().value().size(), length);
            QVERIFY(sheet.model().value() != before);
        }
        QVERIFY(!less->isEnabled());
        // A separate model shows that the limits hold without the buttons: a length of 3 is raised
        // to 8 and 200 is cut to 64. The sheet keeps its own model and is still at 8 after this.
        GeneratorModel model;
        model.setLength(3);
        QCOMPARE(model.options().length, 8);
        model.setLength(200);
        QCOMPARE(model.options().length, 64);
        QCOMPARE(model.value().size(), 64);
        // From 8, 56 clicks reach 64, the upper limit, where the button switches off. Changing
        // either limit means changing this count as well.
        for (int i = 0; i < 56; ++i)
            QTest::mouseClick(more, Qt::LeftButton);
        QCOMPARE(sheet.model().options().length, 64);
        QVERIFY(!more->isEnabled());
        QCOMPARE(sheet.model().value().size(), 64);
    }

    void generatorCloseAndCopy() {
        Board clip;
        clip.board.copyElsewhere(QStringLiteral("before"));
        // An optional, so that "never called" can be told from "called with an empty text".
        // Closing has to leave it unset.
        std::optional<QString> note;
        {
            GeneratorSheet sheet([&](const QString& n) { note = n; }, clip.copy());
            sheet.show();
            QTest::mouseClick(sheet.findChild<QPushButton*>(QStringLiteral("close")), Qt::LeftButton);
            QVERIFY(!sheet.isVisible());
            QCOMPARE(sheet.result(), int(QDialog::Rejected));
        }
        QVERIFY(!note);
        // The clipboard was filled beforehand, so a close that wrote to it or cleared it would
        // show here.
        QCOMPARE(clip.board.text(), QStringLiteral("before"));

        GeneratorSheet sheet([&](const QString& n) { note = n; }, clip.copy());
        sheet.show();
        // The value is taken before the press, and the clipboard has to hold exactly this one, so
        // copying must not generate another password on the way.
        const QString value = sheet.model().value();
        QTest::mouseClick(sheet.findChild<QPushButton*>(QStringLiteral("copy")), Qt::LeftButton);
        QVERIFY(!sheet.isVisible());
        QCOMPARE(clip.board.text(), value);
        QVERIFY(clip.board.concealed());
        QCOMPARE(note, localized(QStringLiteral("Скопировано")) + QStringLiteral(": ") +
                           localized(QStringLiteral("Пароль")) + QStringLiteral(". ") +
                           localized(QStringLiteral("Буфер обмена очистится сам через 60 секунд.")));
    }

    // The passwords window.

    void windowSections_data() {
        QTest::addColumn<QStringList>("logins");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("sections");
        QTest::addColumn<QString>("placeholder");
        QTest::addColumn<int>("advice");
        QTest::addColumn<int>("adviceRows");
        const QString s = strong();
        const QString all = heading("Все");
        const QString found = heading("Найдено");
        const QString often = heading("Частые");
        const QString choose = heading("Выберите запись слева");
        // Even an empty vault has its one section, with no rows in it, and the placeholder invites
        // the user to add a login.
        QTest::newRow("empty vault") << QStringList{} << QString() << QStringList{all + ": "}
                                     << heading("Паролей пока нет. Нажмите «Добавить» или «Из буфера».") << 0
                                     << 0;
        // Both have zero uses, so the title decides: Bank comes before Mail although Mail was
        // stored first.
        QTest::newRow("never used: no frequent section")
            << QStringList{"Mail/0/" + s + "1", "Bank/0/" + s + "2"} << QString()
            << QStringList{all + ": Bank, Mail"} << choose << 0 << 0;
        // Uses decide the order, highest first: F has 6 and B has 2, which fills the five places.
        // A, with one use, is left out of the frequent section, and the full list still repeats
        // all five and ends with G, which has none.
        QTest::newRow("used ones on top, at most five")
            << QStringList{"A/1/" + s + "a", "B/2/" + s + "b", "C/3/" + s + "c", "D/4/" + s + "d",
                           "E/5/" + s + "e", "F/6/" + s + "f", "G/0/" + s + "g"}
            << QString() << QStringList{often + ": F, E, D, C, B", all + ": F, E, D, C, B, A, G"} << choose
            << 0 << 0;
        // The query is in lower case and the title is not, so this row also pins a search that
        // ignores case.
        QTest::newRow("a search hides the frequent section")
            << QStringList{"Mail/3/" + s + "1", "Bank/1/" + s + "2"} << "mail"
            << QStringList{found + ": Mail"} << choose << 0 << 0;
        // Blanks match every login but still count as a search: the heading is the one for
        // results, there is no frequent section, and the order again goes by uses, 3 before 0.
        QTest::newRow("a search of spaces lists every login")
            << QStringList{"Mail/3/" + s + "1", "Bank/0/" + s + "2"} << "   "
            << QStringList{found + ": Mail, Bank"} << choose << 0 << 0;
        // The passwords are all different, so each login brings exactly one tip, for being weak.
        // The heading counts all seven while only four get a row.
        QTest::newRow("seven tips, four rows")
            << QStringList{"A/0/weak1", "B/0/weak2", "C/0/weak3", "D/0/weak4",
                           "E/0/weak5", "F/0/weak6", "G/0/weak7"}
            << QString() << QStringList{all + ": A, B, C, D, E, F, G"} << choose << 7 << 4;
    }

    void windowSections() {
        QFETCH(QStringList, logins);
        QFETCH(QString, query);
        QFETCH(QStringList, sections);
        QFETCH(QString, placeholder);
        QFETCH(int, advice);
        QFETCH(int, adviceRows);
        fill(logins);
        // fill() gives an empty list when a login is refused, so this check stops a row whose
        // logins did not all reach the vault.
        QCOMPARE(vault().items().size(), logins.size());
        Board clip;
        PasswordsView view(vault(), clip.copy(), clip.board);
        // Attached before the view is shown, so it also watches the changes made by the load and
        // by the search. A broken index or a missing signal then fails the test itself.
        QAbstractItemModelTester tester(&view.model().listModel(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        view.show();
        view.findChild<QLineEdit*>(QStringLiteral("search"))->setText(query);
        QCOMPARE(shownSections(view.model()), sections);
        // The list model keeps sections of its own for the tree, and they must be the same as
        // those of the window's model after a search as well.
        QCOMPARE(view.model().listModel().sections(), view.model().sections());
        // Nothing has been chosen, so the placeholder shows in every row of the table. isVisible()
        // is meaningful here because the view has been shown.
        const InkLabel* shownPlaceholder = view.findChild<InkLabel*>(QStringLiteral("placeholder"));
        QCOMPARE(shownPlaceholder->text(), placeholder);
        QVERIFY(shownPlaceholder->isVisible());
        QCOMPARE(view.findChild<QWidget*>(QStringLiteral("advice"))->isVisible(), advice > 0);
        QCOMPARE(
            view.model().adviceHeading(),
            fillPlaceholders(localized(QStringLiteral("Советов по паролям: %d")), {QString::number(advice)}));
        QCOMPARE(adviceButtons(view).size(), adviceRows);
        QVERIFY(!view.findChild<QWidget*>(QStringLiteral("damaged"))->isVisible());
        QCOMPARE(view.findChild<InkLabel*>(QStringLiteral("foot"))->text(),
                 localized(QStringLiteral(
                     "Пароли зашифрованы на этом Маке (AES-256). Ключ — только в Связке ключей. "
                     "На серверы ничего не уходит.")));
    }

    // One choice across both sections; an advice row chooses too; a search does not take the detail away.
    void selection() {
        // Mail has a weak password, which gives the single advice row, and three uses, which put
        // it in both sections. Bank is strong and unused, so it appears only in the full list.
        const QList<Login> stored = fill({"Mail/3/weak/anna@x.org/mail.example.com", "Bank/0/" + strong()});
        Board clip;
        PasswordsView view(vault(), clip.copy(), clip.board);
        view.show();
        // Looks the pane up anew each time instead of keeping a pointer, so that a pane that was
        // replaced or removed is noticed.
        const auto detail = [&view] { return view.findChild<LoginDetail*>(QStringLiteral("detail")); };
        auto* search = view.findChild<QLineEdit*>(QStringLiteral("search"));
        auto* tree = view.findChild<QTreeView*>(QStringLiteral("list"));
        QCOMPARE(adviceButtons(view).size(), 1);
        QVERIFY(adviceButtons(view).first()->accessibleName().startsWith(QStringLiteral("• Mail: ")));
        QTest::mouseClick(adviceButtons(view).first(), Qt::LeftButton);
        QCOMPARE(view.model().selected(), stored.at(0).id);
        QVERIFY(detail());
        QCOMPARE(detail()->model().login().id, stored.at(0).id);
        QVERIFY(!view.findChild<InkLabel*>(QStringLiteral("placeholder"))->isVisible());

        // Walks two levels, sections at the top and logins below them, and counts the rows marked
        // as chosen. The result is 2 because Mail stands once under the frequent ones and once in
        // the full list.
        const SectionListModel& list = view.model().listModel();
        int chosen = 0;
        for (int s = 0; s < list.rowCount(); ++s)
            for (int r = 0; r < list.rowCount(list.index(s, 0)); ++r)
                chosen += list.index(r, 0, list.index(s, 0)).data(SectionListModel::ChosenRole).toBool();
        QCOMPARE(chosen, 2);

        // The search hides Mail from the list, yet the detail must go on showing it: the choice is
        // kept by id and does not depend on which rows are listed.
        search->setText(QStringLiteral("bank"));
        QCOMPARE(shownSections(view.model()), QStringList{heading("Найдено") + ": Bank"});
        QVERIFY(detail());
        QCOMPARE(detail()->model().login().id, stored.at(0).id);

        // A click on the list's row chooses that login.
        const QModelIndex bank = list.index(0, 0, list.index(0, 0));
        // visualRect() is empty for a row out of sight, and the click would then miss it.
        tree->scrollTo(bank);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(bank).center());
        QCOMPARE(view.model().selected(), stored.at(1).id);
        QCOMPARE(detail()->model().login().id, stored.at(1).id);

        // The arrow keys choose as well.
        search->clear();
        tree->setFocus();
        // With the search cleared, section 0 holds the frequent logins and section 1 all of them,
        // Mail first and Bank second. Starting on Mail in section 1, Down lands on Bank and Up
        // returns to Mail.
        tree->setCurrentIndex(list.index(0, 0, list.index(1, 0)));
        QTest::keyClick(tree, Qt::Key_Down);
        QCOMPARE(view.model().selected(), stored.at(1).id);
        QTest::keyClick(tree, Qt::Key_Up);
        QCOMPARE(view.model().selected(), stored.at(0).id);
    }

    void deleteChosen_data() {
        QTest::addColumn<QStringList>("logins");
        QTest::addColumn<QString>("placeholder");
        // Deleting leads to a different placeholder depending on what is left: with a login
        // remaining the pane asks for a choice, and with none it says that the vault is empty.
        QTest::newRow("others remain") << QStringList{"Mail/0/" + strong(), "Bank/0/" + strong() + "x"}
                                       << heading("Выберите запись слева");
        QTest::newRow("the last one") << QStringList{"Mail/0/" + strong()}
                                      << heading("Паролей пока нет. Нажмите «Добавить» или «Из буфера».");
    }

    void deleteChosen() {
        QFETCH(QStringList, logins);
        QFETCH(QString, placeholder);
        const QList<Login> stored = fill(logins);
        Board clip;
        PasswordsView view(vault(), clip.copy(), clip.board);
        view.show();
        view.model().select(stored.at(0).id);
        const auto detail = [&view] { return view.findChild<LoginDetail*>(QStringLiteral("detail")); };
        QVERIFY(detail());
        auto* removeButton = detail()->findChild<QPushButton*>(QStringLiteral("remove"));
        // The click returns while the question is still open, so the box does not block in an
        // event loop of its own. With a blocking box the test would hang on this line.
        QTest::mouseClick(removeButton, Qt::LeftButton);
        QVERIFY(detail()->model().askDelete());
        QMessageBox* ask = confirmation(*detail());
        QVERIFY(ask);
        QCOMPARE(ask->text(), heading("Удалить запись?"));
        // Cancelled: nothing changes.
        ask->button(QMessageBox::Cancel)->click();
        QVERIFY(!detail()->model().askDelete());
        QCOMPARE(vault().items(), stored);
        QVERIFY(detail());

        QTest::mouseClick(removeButton, Qt::LeftButton);
        ask = confirmation(*detail());
        QVERIFY(ask);
        QPushButton* remove = nullptr;
        // The delete button has a text of its own and is found by its role, so the search does not
        // depend on the language. Its text is checked separately afterwards.
        for (QAbstractButton* b : ask->buttons())
            if (ask->buttonRole(b) == QMessageBox::DestructiveRole) remove = qobject_cast<QPushButton*>(b);
        QVERIFY(remove);
        QCOMPARE(remove->text(), heading("Удалить"));
        remove->click();
        QCOMPARE(vault().items().size(), logins.size() - 1);
        // The vault changes at once but the pane may go only when the event loop deletes it, so
        // this retries and does not check just once.
        QTRY_VERIFY(!detail());
        const InkLabel* shownPlaceholder = view.findChild<InkLabel*>(QStringLiteral("placeholder"));
        QVERIFY(shownPlaceholder->isVisible());
        QCOMPARE(shownPlaceholder->text(), placeholder);
    }

    void fromClipboard_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("domain");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        // 68 letters and the 12 characters of ".example.org" make exactly 80, the first length
        // that no longer counts as a site. Dropping the last character gives the 79 that still
        // does.
        const QString eighty = QString(68, QLatin1Char('a')) + QStringLiteral(".example.org");
        QTest::newRow("address") << " https://www.Example.com/login \n"
                                 << "example.com"
                                 << ""
                                 << "";
        // A text that starts with a web scheme becomes a site even with spaces in it, where
        // without the scheme it would be a password. The expected value comes from
        // Domains::normalize(), so this row checks which field is filled and not how the host is
        // cut.
        QTest::newRow("http with spaces")
            << "http://a b.com/x y" << Domains::normalize("http://a b.com/x y") << ""
            << "";
        QTest::newRow("http with @") << "https://anna@mail.example.com"
                                     << "mail.example.com"
                                     << ""
                                     << "";
        QTest::newRow("bare host") << "github.com"
                                   << "github.com"
                                   << ""
                                   << "";
        // With no scheme and no spaces, a dot together with an @ makes a user name, where the dot
        // alone makes a site.
        QTest::newRow("dot and @: a user name") << "anna@example.com"
                                                << ""
                                                << "anna@example.com"
                                                << "";
        QTest::newRow("80 characters: not a site") << eighty << ""
                                                   << "" << eighty;
        // Replacing the first letter keeps the length at 80, so only the @ differs from the row
        // above. The length limit applies to sites and does not stop a user name.
        QTest::newRow("80 characters with @: a user name")
            << QString(eighty).replace(0, 1, QStringLiteral("@")) << ""
            << QString(eighty).replace(0, 1, QStringLiteral("@")) << "";
        QTest::newRow("79 characters: a site") << eighty.left(79) << eighty.left(79) << ""
                                               << "";
        QVERIFY(eighty.size() == 80);
        // Spaces decide before the dot and the @, which are both present here, and the inner
        // spaces stay in the password.
        QTest::newRow("spaces: a password") << "my pass.word @x"
                                            << ""
                                            << ""
                                            << "my pass.word @x";
        QTest::newRow("no dot: a password") << "hunter2"
                                            << ""
                                            << ""
                                            << "hunter2";
        QTest::newRow("empty") << "  \n"
                               << ""
                               << ""
                               << "";
    }

    void fromClipboard() {
        QFETCH(QString, text);
        QFETCH(QString, domain);
        QFETCH(QString, username);
        QFETCH(QString, password);
        Board clip;
        clip.board.copyElsewhere(text);
        PasswordsView view(vault(), clip.copy(), clip.board);
        view.show();
        QTest::mouseClick(view.findChild<QPushButton*>(QStringLiteral("fromClipboard")), Qt::LeftButton);
        LoginEditor* editor = view.findChild<LoginEditor*>(QStringLiteral("editor"));
        QVERIFY(editor);
        // A reference into the editor's model, so it is read before the editor is closed at the
        // end. The title and the notes must stay empty whatever the text was taken for.
        const Login& made = editor->model().login();
        QCOMPARE(made.domain, domain);
        QCOMPARE(made.username, username);
        QCOMPARE(made.password, password);
        QVERIFY(made.title.isEmpty() && made.notes.isEmpty());
        QCOMPARE(editor->findChild<QLineEdit*>(QStringLiteral("domain"))->text(), domain);
        editor->reject();
    }

    // The system clipboard (offscreen here) reads as plain text.
    void fromSystemClipboard() {
        QGuiApplication::clipboard()->setText(QStringLiteral(" https://github.com/login\n"));
        // Goes through the real clipboard and skips the window: the blank in front and the line
        // break at the end must not stop the address from being recognised.
        QCOMPARE(PasswordsModel::fromClipboard(Clipboard::system()).domain, QStringLiteral("github.com"));
        QGuiApplication::clipboard()->clear();
        const Login none = PasswordsModel::fromClipboard(Clipboard::system());
        QVERIFY(none.domain.isEmpty() && none.username.isEmpty() && none.password.isEmpty());
    }

    // "Добавить": a generated password and nothing else; a cancel stores nothing and keeps the choice.
    void addAndCancel() {
        const QList<Login> stored = fill({"Mail/0/" + strong()});
        // The raw file is kept as well, because comparing the logins in memory would not notice a
        // cancel that had written something to the disk.
        const QByteArray bytes = readFile(file());
        Board clip;
        PasswordsView view(vault(), clip.copy(), clip.board);
        view.show();
        view.model().select(stored.at(0).id);
        QTest::mouseClick(view.findChild<QPushButton*>(QStringLiteral("add")), Qt::LeftButton);
        LoginEditor* editor = view.findChild<LoginEditor*>(QStringLiteral("editor"));
        QVERIFY(editor);
        const Login& fresh = editor->model().login();
        // The editor opens with a password already generated, so a new login lacks only a name or
        // a site before it can be saved.
        QCOMPARE(fresh.password.size(), 20);
        QVERIFY(!PasswordAudit::isWeak(fresh.password));
        QVERIFY(fresh.title.isEmpty() && fresh.domain.isEmpty() && fresh.username.isEmpty() &&
                fresh.notes.isEmpty());
        QCOMPARE(fresh.uses, 0);
        QVERIFY(!fresh.lastUsed);
        QTest::mouseClick(editor->findChild<QPushButton*>(QStringLiteral("cancel")), Qt::LeftButton);
        // The closed editor may linger until the event loop deletes it, so the check waits for it
        // to go.
        QTRY_VERIFY(!view.findChild<LoginEditor*>(QStringLiteral("editor")));
        QCOMPARE(readFile(file()), bytes);
        QCOMPARE(view.model().selected(), stored.at(0).id);
    }

    void saveChoosesTheLogin() {
        fill({"Mail/0/" + strong()});
        Board clip;
        PasswordsView view(vault(), clip.copy(), clip.board);
        view.show();
        QTest::mouseClick(view.findChild<QPushButton*>(QStringLiteral("add")), Qt::LeftButton);
        LoginEditor* editor = view.findChild<LoginEditor*>(QStringLiteral("editor"));
        QVERIFY(editor);
        // Copied before the save, since the editor and its model are gone afterwards. The new
        // login keeps this id when it is stored, and that is how the window can choose it.
        const QUuid id = editor->model().login().id;
        editor->findChild<QLineEdit*>(QStringLiteral("domain"))
            ->setText(QStringLiteral("https://WWW.GitHub.com/login"));
        QTest::mouseClick(editor->findChild<QPushButton*>(QStringLiteral("save")), Qt::LeftButton);
        QTRY_VERIFY(!view.findChild<LoginEditor*>(QStringLiteral("editor")));
        QCOMPARE(view.model().selected(), id);
        const LoginDetail* detail = view.findChild<LoginDetail*>(QStringLiteral("detail"));
        QVERIFY(detail);
        QCOMPARE(detail->model().login().title, QStringLiteral("github.com"));
    }

    // Each showing reads the file again.
    void showingReloads() {
        Board clip;
        PasswordsView view(vault(), clip.copy(), clip.board);
        view.show();
        QVERIFY(vault().items().isEmpty());
        // A second vault on the same file and the same keychain account stands for a change made
        // elsewhere. The first vault keeps its old list in memory until it loads again, which the
        // next check confirms.
        PasswordVault other(file());
        QVERIFY(other.upsert(login("Elsewhere/0/" + strong())));
        QVERIFY(vault().items().isEmpty());
        view.hide();
        view.show();
        QCOMPARE(shownSections(view.model()), QStringList{heading("Все") + ": Elsewhere"});
    }

    // A file that does not open: the warning shows, a save fails in the editor and the bytes stay.
    void damagedVault() {
        fill({"Mail/0/" + strong()});
        QFile broken(file());
        QVERIFY(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The file is still readable JSON, but its box does not open. This reaches the failure
        // after parsing, which a file of random bytes might not.
        QVERIFY(broken.write("{\"v\":1,\"alg\":\"AES-GCM\",\"box\":\"AAAA\"}") > 0);
        broken.close();
        const QByteArray bytes = readFile(file());
        Board clip;
        PasswordsView view(vault(), clip.copy(), clip.board);
        view.show();
        QVERIFY(vault().damaged());
        QVERIFY(view.findChild<QWidget*>(QStringLiteral("damaged"))->isVisible());
        // A failed load does not empty the list: the login that fill() left in memory is still
        // shown beneath the warning.
        QCOMPARE(shownSections(view.model()), QStringList{heading("Все") + ": Mail"});
        QTest::mouseClick(view.findChild<QPushButton*>(QStringLiteral("add")), Qt::LeftButton);
        LoginEditor* editor = view.findChild<LoginEditor*>(QStringLiteral("editor"));
        QVERIFY(editor);
        editor->findChild<QLineEdit*>(QStringLiteral("title"))->setText(QStringLiteral("New"));
        auto* save = editor->findChild<QPushButton*>(QStringLiteral("save"));
        // The generated password and the typed name are enough to enable the button, so the save
        // really is tried and refused by the vault, not by the editor's own check.
        QVERIFY(save->isEnabled());
        QTest::mouseClick(save, Qt::LeftButton);
        QVERIFY(editor->isVisible());
        const InkLabel* error = editor->findChild<InkLabel*>(QStringLiteral("error"));
        QVERIFY(error->isVisible());
        QCOMPARE(error->text(), heading("Не удалось сохранить"));
        QCOMPARE(editor->findChild<QLineEdit*>(QStringLiteral("title"))->text(), QStringLiteral("New"));
        // Writing over a file that cannot be opened would destroy logins that might still be
        // recovered. The refused save must therefore leave each byte as it was, and the editor
        // must keep what was typed.
        QCOMPARE(readFile(file()), bytes);
        editor->reject();
    }

    // The login detail.

    void bullets_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("hidden");
        QTest::newRow("empty") << ""
                               << "—";
        QTest::newRow("five") << "abcde" << QString(5, QChar(0x2022));
        QTest::newRow("sixteen") << QString(16, QLatin1Char('x')) << QString(16, QChar(0x2022));
        // From 16 characters on the row of bullets stops growing, so a longer password does not
        // give away its length.
        QTest::newRow("forty") << QString(40, QLatin1Char('x')) << QString(16, QChar(0x2022));
        // A letter with a combining accent and one emoji are two characters to the reader but four
        // UTF-16 units, as each of them takes two. Counting with size() would give four bullets.
        QTest::newRow("characters, not units") << QStringLiteral("e\u0301🔑") << QString(2, QChar(0x2022));
    }

    void bullets() {
        QFETCH(QString, password);
        QFETCH(QString, hidden);
        QCOMPARE(LoginDetailModel::bullets(password), hidden);
        Login l = login("T/0/" + password);
        LoginDetailModel model(l, {});
        QCOMPARE(model.password(), hidden);
        model.toggleReveal();
        // An empty password shows the dash both hidden and revealed, so the field never looks
        // blank.
        QCOMPARE(model.password(), password.isEmpty() ? QStringLiteral("—") : password);
    }

    void strengthColour_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("orange");
        QTest::addColumn<int>("bits");
        QTest::newRow("empty") << "" << true << 0;
        // One character short of ten and, at 59, also just under 60 bits. The next row adds a
        // single character, passes both limits and loses the orange.
        QTest::newRow("nine characters") << "Ab3$Ab3$X" << true << 59;
        QTest::newRow("ten strong characters") << "Ab3$Ab3$Xy" << false << 65;
        // Long enough but too poor: ten letters at about 4.7 bits give 47. The capitals in the row
        // below come from an equally large alphabet and give the same number.
        QTest::newRow("ten, under 60 bits") << "abcdefghij" << true << 47;
        QTest::newRow("common in capitals") << "QWERTYUIOP" << true << 47;
        QTest::newRow("generated") << strong() << false << 131;
    }

    void strengthColour() {
        QFETCH(QString, password);
        QFETCH(bool, orange);
        QFETCH(int, bits);
        QCOMPARE(LoginDetailModel::orange(password), orange);
        Board clip;
        LoginDetail detail(login("T/0/" + password), {}, {}, {}, vault(), clip.copy());
        const InkLabel* strength = detail.findChild<InkLabel*>(QStringLiteral("strength"));
        QCOMPARE(strength->text(),
                 fillPlaceholders(localized(QStringLiteral("Стойкость ≈ %d бит")), {QString::number(bits)}));
        // The ink is compared as a named role and not as a colour, so the check holds in light and
        // dark looks alike.
        QCOMPARE(strength->ink(), orange ? ViewParts::Ink::orange : ViewParts::Ink::secondary);
    }

    void copyCountsAUse_data() {
        QTest::addColumn<bool>("password");
        QTest::newRow("login") << false;
        QTest::newRow("password") << true;
    }

    void copyCountsAUse() {
        QFETCH(bool, password);
        // The login has to be in the vault, because the press counts the use there and not just in
        // the detail's own copy. It starts with no uses, so one press must give exactly 1 and set
        // the time of last use.
        const Login stored = fill({"Mail/0/" + strong() + "/anna@example.com"}).first();
        Board clip;
        std::optional<QString> note;
        LoginDetail detail(
            stored, {}, [&](const QString& n) { note = n; }, {}, vault(), clip.copy());
        QTest::mouseClick(detail.findChild<QPushButton*>(password ? QStringLiteral("copyPassword")
                                                                  : QStringLiteral("copyUsername")),
                          Qt::LeftButton);
        QCOMPARE(clip.board.text(), password ? stored.password : stored.username);
        // The user name is concealed on the clipboard just like the password.
        QVERIFY(clip.board.concealed());
        QCOMPARE(vault().items().first().uses, 1);
        QVERIFY(vault().items().first().lastUsed);
        QCOMPARE(note, copiedNote(password ? QStringLiteral("Пароль") : QStringLiteral("Логин")));
    }

    void emptyUserName() {
        Board clip;
        LoginDetail detail(login("T/0/" + strong()), {}, {}, {}, vault(), clip.copy());
        QCOMPARE(detail.findChild<InkLabel*>(QStringLiteral("username"))->text(), QStringLiteral("—"));
        QVERIFY(!detail.findChild<QPushButton*>(QStringLiteral("copyUsername"))->isEnabled());
        QVERIFY(detail.findChild<QPushButton*>(QStringLiteral("copyPassword"))->isEnabled());
    }

    void revealResetsOnAnotherLogin() {
        Board clip;
        const Login first = login("First/0/" + strong());
        const Login second = login("Second/0/" + strong());
        LoginDetail detail(first, {}, {}, {}, vault(), clip.copy());
        const WrapText* shown = detail.findChild<WrapText*>(QStringLiteral("password"));
        // The password has 20 characters but shows 16 bullets, so the text also proves that
        // nothing was revealed at the start.
        QCOMPARE(shown->text(), QString(16, QChar(0x2022)));
        QTest::mouseClick(detail.findChild<QPushButton*>(QStringLiteral("reveal")), Qt::LeftButton);
        QCOMPARE(shown->text(), first.password);
        // A copy keeps the id, so to the detail this is the same login after an edit and the
        // password stays revealed. The second login has another id, and showing it must hide the
        // password again.
        Login changed = first;
        changed.title = QStringLiteral("Renamed");
        detail.show(changed, {});
        QVERIFY(detail.model().reveal());
        detail.show(second, {});
        QVERIFY(!detail.model().reveal());
        QCOMPARE(shown->text(), QString(16, QChar(0x2022)));
    }

    void tipsAndNotes() {
        Board clip;
        Login l = login("T/0/weak");
        LoginDetail bare(l, {}, {}, {}, vault(), clip.copy());
        // The password is weak, yet there is no tip: the detail shows only the advice it is given
        // and does not judge the password itself.
        QVERIFY(tips(bare).isEmpty());
        QVERIFY(!showsNotes(bare));
        l.notes = QStringLiteral("PIN at the desk");
        const QList<Advice> advice{{l.id, Advice::Kind::weak}, {l.id, Advice::Kind::reused}};
        LoginDetail full(l, advice, {}, {}, vault(), clip.copy());
        // Both tips belong to the same login and must appear in the order in which they were
        // passed.
        QCOMPARE(tips(full), (QStringList{advice.at(0).text(), advice.at(1).text()}));
        QVERIFY(showsNotes(full));
    }

    // The login editor.

    void editorSave_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("domain");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("enabled");
        // The table pins one rule: saving needs a password and, besides that, a name or a site
        // that is not blank. A name of blanks does no harm when there is a site to take its place.
        QTest::newRow("all empty") << ""
                                   << ""
                                   << "" << false;
        QTest::newRow("site, no name") << ""
                                       << "example.com"
                                       << "pw" << true;
        QTest::newRow("name, no site") << "Mail"
                                       << ""
                                       << "pw" << true;
        QTest::newRow("name and site, no password") << "Mail"
                                                    << "example.com"
                                                    << "" << false;
        QTest::newRow("blank name with a site") << "   "
                                                << "example.com"
                                                << "pw" << true;
        QTest::newRow("blank name, no site") << " \t "
                                             << ""
                                             << "pw" << false;
        QTest::newRow("blank name, a site of blanks") << "  "
                                                      << "   "
                                                      << "pw" << false;
        // Spaces and tabs make a name blank but a line break does not, so this name alone is
        // enough to save.
        QTest::newRow("a name with a line break counts") << "\n"
                                                         << ""
                                                         << "pw" << true;
    }

    void editorSave() {
        QFETCH(QString, title);
        QFETCH(QString, domain);
        QFETCH(QString, password);
        QFETCH(bool, enabled);
        LoginEditor editor(Login::make(), {}, vault());
        const QPushButton* save = editor.findChild<QPushButton*>(QStringLiteral("save"));
        QVERIFY(!save->isEnabled());
        editor.findChild<QLineEdit*>(QStringLiteral("title"))->setText(title);
        editor.findChild<QLineEdit*>(QStringLiteral("domain"))->setText(domain);
        editor.findChild<QLineEdit*>(QStringLiteral("password"))->setText(password);
        // The model and the button are checked separately, because the button could miss an update
        // after the last field changes.
        QCOMPARE(editor.model().canSave(), enabled);
        QCOMPARE(save->isEnabled(), enabled);
        if (!enabled) return;
        std::optional<bool> done;
        // A second editor opens with the login typed into the first, which also shows that a
        // filled login can be saved without touching any field.
        LoginEditor saving(
            editor.model().login(), [&](bool saved) { done = saved; }, vault());
        saving.show();
        QTest::mouseClick(saving.findChild<QPushButton*>(QStringLiteral("save")), Qt::LeftButton);
        // The optional must hold true: unset would mean the callback never ran, and false would
        // mean a cancel.
        QCOMPARE(done, true);
        QVERIFY(!saving.isVisible());
        QCOMPARE(vault().items().size(), 1);
        const Login stored = vault().items().first();
        QCOMPARE(stored.domain, Domains::normalize(domain));
        // Holds for the rows with a blank name too, as their title is filled in on saving.
        QVERIFY(!PasswordVault::isBlankTitle(stored.title));
    }

    void weakTip_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("shown");
        // An empty field gets no tip, although the detail paints an empty password orange: the
        // editor does not scold before anything is typed.
        QTest::newRow("empty") << "" << false;
        QTest::newRow("nine characters") << "Zx9!Qw7#L" << true;
        QTest::newRow("common in capitals") << "PASSWORD" << true;
        // Twelve characters are enough in length, but lowercase letters at about 4.7 bits each
        // come to only some 56 bits, so length alone does not clear the tip.
        QTest::newRow("long but poor") << "aaaaaaaaaaaa" << true;
        QTest::newRow("strong") << "Ab3$Ab3$Xy" << false;
    }

    void weakTip() {
        QFETCH(QString, password);
        QFETCH(bool, shown);
        LoginEditor editor(Login::make(), {}, vault());
        editor.show();
        editor.findChild<QLineEdit*>(QStringLiteral("password"))->setText(password);
        QCOMPARE(editor.model().weakTip(), shown);
        QCOMPARE(editor.findChild<InkLabel*>(QStringLiteral("weak"))->isVisible(), shown);
    }

    void generate() {
        LoginEditor editor(Login::make(), {}, vault());
        editor.show();
        auto* password = editor.findChild<QLineEdit*>(QStringLiteral("password"));
        const InkLabel* weak = editor.findChild<InkLabel*>(QStringLiteral("weak"));
        // The tip has to be visible first, otherwise its absence after the press would prove
        // nothing.
        password->setText(QStringLiteral("short"));
        QVERIFY(weak->isVisible());
        QTest::mouseClick(editor.findChild<QPushButton*>(QStringLiteral("generate")), Qt::LeftButton);
        QCOMPARE(password->text().size(), 20);
        QCOMPARE(editor.model().login().password, password->text());
        // The new password stays masked in the field, and the model already holds the same text
        // without a save.
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        QVERIFY(!weak->isVisible());
    }

    void cancelGivesFalse() {
        const Login stored = fill({"Mail/0/" + strong()}).first();
        const QByteArray bytes = readFile(file());
        std::optional<bool> done;
        LoginEditor editor(
            stored, [&](bool saved) { done = saved; }, vault());
        editor.show();
        // Both fields are changed first, so the test shows that typing alters only the editor's
        // own copy and never the stored login.
        editor.findChild<QLineEdit*>(QStringLiteral("title"))->setText(QStringLiteral("Changed"));
        editor.findChild<QLineEdit*>(QStringLiteral("password"))->setText(QStringLiteral("other"));
        QTest::mouseClick(editor.findChild<QPushButton*>(QStringLiteral("cancel")), Qt::LeftButton);
        // Cancelling does call back, with false, which is not the same as leaving the optional
        // unset.
        QCOMPARE(done, false);
        QVERIFY(!editor.isVisible());
        QCOMPARE(vault().items().first(), stored);
        QCOMPARE(readFile(file()), bytes);
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc file is included below
// because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestPasswordViews)
#include "TestPasswordViews.moc"
