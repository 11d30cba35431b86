#include "app/common/Keychain.h"
#include "app/common/L10n.h"
#include "app/passwords/PasswordViews.h"
#include "app/ui/ViewParts.h"
#include "kit/glass/AccentButton.h"
#include "platform/Clipboard.h"
#include "platform/Uuid.h"
#include "tests/Monospace.h"
#include "tests/TestSupport.h"
#include "tests/app/EnvFixture.h"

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
    upper = lower = digit = symbol = false;
    for (const QChar c : text) {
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
    TestClipboard board;
    SecretCopy copy() {
        return [this](const QString& text, std::function<void()>) { board.setSecret(text); };
    }
};

QString strong() {
    return QStringLiteral("Vq7#kL9!mZ2$pW4&xR8*");
}

QString heading(const char* russian) {
    return localized(QString::fromUtf8(russian));
}

} // namespace

class TestPasswordViews : public QObject {
    Q_OBJECT

    QTemporaryDir m_data;
    std::unique_ptr<PasswordVault> m_vault;

    PasswordVault& vault() { return *m_vault; }
    QString file() const { return m_data.filePath(QStringLiteral("passwords.seal")); }

    // Stores the logins and gives them as stored.
    QList<Login> fill(const QStringList& rows) {
        for (const QString& row : rows)
            if (!vault().upsert(login(row))) return {};
        return vault().items();
    }

    static QStringList shownSections(const PasswordsModel& model) {
        QStringList out;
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
        qputenv("ARKEL_DATA_DIR", QFile::encodeName(m_data.path()));
        QVERIFY(useOwnKeychainService("TestPasswordViews"));
    }

    void init() {
        QFile::remove(file());
        (void)Keychain::setData({}, KeychainAccount::passwordVaultKey);
        m_vault = std::make_unique<PasswordVault>(file());
        m_vault->load();
    }

    void cleanupTestCase() { (void)Keychain::setData({}, KeychainAccount::passwordVaultKey); }

    // The generator sheet.

    void generatorOpens() {
        GeneratorSheet sheet({}, Board().copy());
        const QString value = sheet.model().value();
        QCOMPARE(value.size(), 20);
        bool upper, lower, digit, symbol;
        classes(value, upper, lower, digit, symbol);
        QVERIFY(upper && lower && digit && symbol);
        QCOMPARE(sheet.model().bits(), 131);
        QCOMPARE(sheet.strengthLabel()->text(),
                 fillPlaceholders(localized(QStringLiteral("Стойкость ≈ %d бит")), {QStringLiteral("131")}));
        QCOMPARE(sheet.valueLabel()->text(), value);
        // Monospaced and larger than the body text, also after a look change restyles the labels.
        sheet.setPalette(QPalette(Qt::darkGray));
        QVERIFY(evenAdvances(sheet.valueLabel()->font()));
        QVERIFY(sheet.valueLabel()->font().pointSizeF() > sheet.font().pointSizeF() * 1.2);
    }

    void generatorSwitches() {
        GeneratorSheet sheet({}, Board().copy());
        const QList<QCheckBox*> switches = sheet.switches();
        QCOMPARE(switches.size(), 4);
        for (QCheckBox* toggle : switches)
            toggle->setChecked(false);
        const QString lowerOnly = sheet.model().value();
        QCOMPARE(lowerOnly.size(), 20);
        QVERIFY(std::all_of(lowerOnly.begin(), lowerOnly.end(), [](QChar c) { return c.isLower(); }));
        QCOMPARE(sheet.model().bits(), 94);
        switches.at(2)->setChecked(true);
        QVERIFY(sheet.model().value() != lowerOnly);
        QVERIFY(std::any_of(sheet.model().value().begin(), sheet.model().value().end(),
                            [](QChar c) { return c.isDigit(); }));
        const QString before = sheet.model().value();
        QTest::mouseClick(sheet.anotherButton(), Qt::LeftButton);
        QVERIFY(sheet.model().value() != before);
    }

    void generatorStepperBounds() {
        GeneratorSheet sheet({}, Board().copy());
        for (qint64 length = 19; length >= 8; --length) {
            const QString before = sheet.model().value();
            QTest::mouseClick(sheet.lessButton(), Qt::LeftButton);
            QCOMPARE(sheet.model().options().length, length);
            QCOMPARE(sheet.model().value().size(), length);
            QVERIFY(sheet.model().value() != before);
        }
        QVERIFY(!sheet.lessButton()->isEnabled());
        GeneratorModel model;
        model.setLength(3);
        QCOMPARE(model.options().length, 8);
        model.setLength(200);
        QCOMPARE(model.options().length, 64);
        QCOMPARE(model.value().size(), 64);
        for (int i = 0; i < 56; ++i)
            QTest::mouseClick(sheet.moreButton(), Qt::LeftButton);
        QCOMPARE(sheet.model().options().length, 64);
        QVERIFY(!sheet.moreButton()->isEnabled());
        QCOMPARE(sheet.model().value().size(), 64);
    }

    void generatorCloseAndCopy() {
        Board clip;
        clip.board.copyElsewhere(QStringLiteral("before"));
        std::optional<QString> note;
        {
            GeneratorSheet sheet([&](const QString& n) { note = n; }, clip.copy());
            sheet.show();
            QTest::mouseClick(sheet.closeButton(), Qt::LeftButton);
            QVERIFY(!sheet.isVisible());
            QCOMPARE(sheet.result(), int(QDialog::Rejected));
        }
        QVERIFY(!note);
        QCOMPARE(clip.board.text(), QStringLiteral("before"));

        GeneratorSheet sheet([&](const QString& n) { note = n; }, clip.copy());
        sheet.show();
        const QString value = sheet.model().value();
        QTest::mouseClick(sheet.copyButton(), Qt::LeftButton);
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
        QTest::newRow("empty vault") << QStringList{} << QString() << QStringList{all + ": "}
                                     << heading("Паролей пока нет. Нажмите «Добавить» или «Из буфера».") << 0
                                     << 0;
        QTest::newRow("never used: no frequent section")
            << QStringList{"Mail/0/" + s + "1", "Bank/0/" + s + "2"} << QString()
            << QStringList{all + ": Bank, Mail"} << choose << 0 << 0;
        QTest::newRow("used ones on top, at most five")
            << QStringList{"A/1/" + s + "a", "B/2/" + s + "b", "C/3/" + s + "c", "D/4/" + s + "d",
                           "E/5/" + s + "e", "F/6/" + s + "f", "G/0/" + s + "g"}
            << QString() << QStringList{often + ": F, E, D, C, B", all + ": F, E, D, C, B, A, G"} << choose
            << 0 << 0;
        QTest::newRow("a search hides the frequent section")
            << QStringList{"Mail/3/" + s + "1", "Bank/1/" + s + "2"} << "mail"
            << QStringList{found + ": Mail"} << choose << 0 << 0;
        QTest::newRow("a search of spaces lists every login")
            << QStringList{"Mail/3/" + s + "1", "Bank/0/" + s + "2"} << "   "
            << QStringList{found + ": Mail, Bank"} << choose << 0 << 0;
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
        QCOMPARE(vault().items().size(), logins.size());
        Board clip;
        PasswordsView view(vault(), clip.copy(), clip.board);
        QAbstractItemModelTester tester(&view.model().listModel(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        view.show();
        view.searchField()->setText(query);
        QCOMPARE(shownSections(view.model()), sections);
        QCOMPARE(view.model().listModel().sections(), view.model().sections());
        QCOMPARE(view.placeholder()->text(), placeholder);
        QVERIFY(view.placeholder()->isVisible());
        QCOMPARE(view.advicePanel()->isVisible(), advice > 0);
        QCOMPARE(
            view.model().adviceHeading(),
            fillPlaceholders(localized(QStringLiteral("Советов по паролям: %d")), {QString::number(advice)}));
        QCOMPARE(view.adviceButtons().size(), adviceRows);
        QVERIFY(!view.damagedWarning()->isVisible());
        QCOMPARE(view.footLine()->text(),
                 localized(QStringLiteral(
                     "Пароли зашифрованы на этом Маке (AES-256). Ключ — только в Связке ключей. "
                     "На серверы ничего не уходит.")));
    }

    // One choice across both sections; an advice row chooses too; a search does not take the detail away.
    void selection() {
        const QList<Login> stored = fill({"Mail/3/weak/anna@x.org/mail.example.com", "Bank/0/" + strong()});
        Board clip;
        PasswordsView view(vault(), clip.copy(), clip.board);
        view.show();
        QCOMPARE(view.adviceButtons().size(), 1);
        QVERIFY(view.adviceButtons().first()->accessibleName().startsWith(QStringLiteral("• Mail: ")));
        QTest::mouseClick(view.adviceButtons().first(), Qt::LeftButton);
        QCOMPARE(view.model().selected(), stored.at(0).id);
        QVERIFY(view.detail());
        QCOMPARE(view.detail()->model().login().id, stored.at(0).id);
        QVERIFY(!view.placeholder()->isVisible());

        const SectionListModel& list = view.model().listModel();
        int chosen = 0;
        for (int s = 0; s < list.rowCount(); ++s)
            for (int r = 0; r < list.rowCount(list.index(s, 0)); ++r)
                chosen += list.index(r, 0, list.index(s, 0)).data(SectionListModel::ChosenRole).toBool();
        QCOMPARE(chosen, 2);

        view.searchField()->setText(QStringLiteral("bank"));
        QCOMPARE(shownSections(view.model()), QStringList{heading("Найдено") + ": Bank"});
        QVERIFY(view.detail());
        QCOMPARE(view.detail()->model().login().id, stored.at(0).id);

        // A click on the list's row chooses that login.
        const QModelIndex bank = list.index(0, 0, list.index(0, 0));
        view.list()->scrollTo(bank);
        QTest::mouseClick(view.list()->viewport(), Qt::LeftButton, {},
                          view.list()->visualRect(bank).center());
        QCOMPARE(view.model().selected(), stored.at(1).id);
        QCOMPARE(view.detail()->model().login().id, stored.at(1).id);

        // The arrow keys choose as well.
        view.searchField()->clear();
        view.list()->setFocus();
        view.list()->setCurrentIndex(list.index(0, 0, list.index(1, 0)));
        QTest::keyClick(view.list(), Qt::Key_Down);
        QCOMPARE(view.model().selected(), stored.at(1).id);
        QTest::keyClick(view.list(), Qt::Key_Up);
        QCOMPARE(view.model().selected(), stored.at(0).id);
    }

    void deleteChosen_data() {
        QTest::addColumn<QStringList>("logins");
        QTest::addColumn<QString>("placeholder");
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
        QVERIFY(view.detail());
        QTest::mouseClick(view.detail()->removeButton(), Qt::LeftButton);
        QVERIFY(view.detail()->model().askDelete());
        QMessageBox* ask = view.detail()->confirmation();
        QVERIFY(ask);
        QCOMPARE(ask->text(), heading("Удалить запись?"));
        // Cancelled: nothing changes.
        ask->button(QMessageBox::Cancel)->click();
        QVERIFY(!view.detail()->model().askDelete());
        QCOMPARE(vault().items(), stored);
        QVERIFY(view.detail());

        QTest::mouseClick(view.detail()->removeButton(), Qt::LeftButton);
        ask = view.detail()->confirmation();
        QVERIFY(ask);
        QPushButton* remove = nullptr;
        for (QAbstractButton* b : ask->buttons())
            if (ask->buttonRole(b) == QMessageBox::DestructiveRole) remove = qobject_cast<QPushButton*>(b);
        QVERIFY(remove);
        QCOMPARE(remove->text(), heading("Удалить"));
        remove->click();
        QCOMPARE(vault().items().size(), logins.size() - 1);
        QTRY_VERIFY(!view.detail());
        QVERIFY(view.placeholder()->isVisible());
        QCOMPARE(view.placeholder()->text(), placeholder);
    }

    void fromClipboard_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("domain");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        const QString eighty = QString(68, QLatin1Char('a')) + QStringLiteral(".example.org");
        QTest::newRow("address") << " https://www.Example.com/login \n"
                                 << "example.com"
                                 << ""
                                 << "";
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
        QTest::newRow("dot and @: a user name") << "anna@example.com"
                                                << ""
                                                << "anna@example.com"
                                                << "";
        QTest::newRow("80 characters: not a site") << eighty << ""
                                                   << "" << eighty;
        QTest::newRow("80 characters with @: a user name")
            << QString(eighty).replace(0, 1, QStringLiteral("@")) << ""
            << QString(eighty).replace(0, 1, QStringLiteral("@")) << "";
        QTest::newRow("79 characters: a site") << eighty.left(79) << eighty.left(79) << ""
                                               << "";
        QVERIFY(eighty.size() == 80);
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
        QTest::mouseClick(view.clipboardButton(), Qt::LeftButton);
        QVERIFY(view.editor());
        const Login& made = view.editor()->model().login();
        QCOMPARE(made.domain, domain);
        QCOMPARE(made.username, username);
        QCOMPARE(made.password, password);
        QVERIFY(made.title.isEmpty() && made.notes.isEmpty());
        QCOMPARE(view.editor()->domainField()->text(), domain);
        view.editor()->reject();
    }

    // The system clipboard (offscreen here) reads as plain text.
    void fromSystemClipboard() {
        QGuiApplication::clipboard()->setText(QStringLiteral(" https://github.com/login\n"));
        QCOMPARE(PasswordsModel::fromClipboard(Clipboard::system()).domain, QStringLiteral("github.com"));
        QGuiApplication::clipboard()->clear();
        const Login none = PasswordsModel::fromClipboard(Clipboard::system());
        QVERIFY(none.domain.isEmpty() && none.username.isEmpty() && none.password.isEmpty());
    }

    // "Добавить": a generated password and nothing else; a cancel stores nothing and keeps the choice.
    void addAndCancel() {
        const QList<Login> stored = fill({"Mail/0/" + strong()});
        const QByteArray bytes = readFile(file());
        Board clip;
        PasswordsView view(vault(), clip.copy(), clip.board);
        view.show();
        view.model().select(stored.at(0).id);
        QTest::mouseClick(view.addButton(), Qt::LeftButton);
        QVERIFY(view.editor());
        const Login& fresh = view.editor()->model().login();
        QCOMPARE(fresh.password.size(), 20);
        QVERIFY(!PasswordAudit::isWeak(fresh.password));
        QVERIFY(fresh.title.isEmpty() && fresh.domain.isEmpty() && fresh.username.isEmpty() &&
                fresh.notes.isEmpty());
        QCOMPARE(fresh.uses, 0);
        QVERIFY(!fresh.lastUsed);
        QTest::mouseClick(view.editor()->cancelButton(), Qt::LeftButton);
        QTRY_VERIFY(!view.editor());
        QCOMPARE(readFile(file()), bytes);
        QCOMPARE(view.model().selected(), stored.at(0).id);
    }

    void saveChoosesTheLogin() {
        fill({"Mail/0/" + strong()});
        Board clip;
        PasswordsView view(vault(), clip.copy(), clip.board);
        view.show();
        QTest::mouseClick(view.addButton(), Qt::LeftButton);
        LoginEditor* editor = view.editor();
        QVERIFY(editor);
        const QUuid id = editor->model().login().id;
        editor->domainField()->setText(QStringLiteral("https://WWW.GitHub.com/login"));
        QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
        QTRY_VERIFY(!view.editor());
        QCOMPARE(view.model().selected(), id);
        QVERIFY(view.detail());
        QCOMPARE(view.detail()->model().login().title, QStringLiteral("github.com"));
    }

    // Each showing reads the file again.
    void showingReloads() {
        Board clip;
        PasswordsView view(vault(), clip.copy(), clip.board);
        view.show();
        QVERIFY(vault().items().isEmpty());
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
        QVERIFY(broken.write("{\"v\":1,\"alg\":\"AES-GCM\",\"box\":\"AAAA\"}") > 0);
        broken.close();
        const QByteArray bytes = readFile(file());
        Board clip;
        PasswordsView view(vault(), clip.copy(), clip.board);
        view.show();
        QVERIFY(vault().damaged());
        QVERIFY(view.damagedWarning()->isVisible());
        QCOMPARE(shownSections(view.model()), QStringList{heading("Все") + ": Mail"});
        QTest::mouseClick(view.addButton(), Qt::LeftButton);
        LoginEditor* editor = view.editor();
        QVERIFY(editor);
        editor->titleField()->setText(QStringLiteral("New"));
        QVERIFY(editor->saveButton()->isEnabled());
        QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
        QVERIFY(editor->isVisible());
        QVERIFY(editor->errorLabel()->isVisible());
        QCOMPARE(editor->errorLabel()->text(), heading("Не удалось сохранить"));
        QCOMPARE(editor->titleField()->text(), QStringLiteral("New"));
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
        QTest::newRow("forty") << QString(40, QLatin1Char('x')) << QString(16, QChar(0x2022));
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
        QCOMPARE(model.password(), password.isEmpty() ? QStringLiteral("—") : password);
    }

    void strengthColour_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("orange");
        QTest::addColumn<int>("bits");
        QTest::newRow("empty") << "" << true << 0;
        QTest::newRow("nine characters") << "Ab3$Ab3$X" << true << 59;
        QTest::newRow("ten strong characters") << "Ab3$Ab3$Xy" << false << 65;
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
        QCOMPARE(detail.strengthLabel()->text(),
                 fillPlaceholders(localized(QStringLiteral("Стойкость ≈ %d бит")), {QString::number(bits)}));
        QCOMPARE(detail.strengthLabel()->ink(), orange ? ViewParts::Ink::orange : ViewParts::Ink::secondary);
    }

    void copyCountsAUse_data() {
        QTest::addColumn<bool>("password");
        QTest::newRow("login") << false;
        QTest::newRow("password") << true;
    }

    void copyCountsAUse() {
        QFETCH(bool, password);
        const Login stored = fill({"Mail/0/" + strong() + "/anna@example.com"}).first();
        Board clip;
        std::optional<QString> note;
        LoginDetail detail(
            stored, {}, [&](const QString& n) { note = n; }, {}, vault(), clip.copy());
        QTest::mouseClick(password ? static_cast<QPushButton*>(detail.copyPasswordButton())
                                   : detail.copyUsernameButton(),
                          Qt::LeftButton);
        QCOMPARE(clip.board.text(), password ? stored.password : stored.username);
        QVERIFY(clip.board.concealed());
        QCOMPARE(vault().items().first().uses, 1);
        QVERIFY(vault().items().first().lastUsed);
        QCOMPARE(note, copiedNote(password ? QStringLiteral("Пароль") : QStringLiteral("Логин")));
    }

    void emptyUserName() {
        Board clip;
        LoginDetail detail(login("T/0/" + strong()), {}, {}, {}, vault(), clip.copy());
        QCOMPARE(detail.usernameLabel()->text(), QStringLiteral("—"));
        QVERIFY(!detail.copyUsernameButton()->isEnabled());
        QVERIFY(detail.copyPasswordButton()->isEnabled());
    }

    void revealResetsOnAnotherLogin() {
        Board clip;
        const Login first = login("First/0/" + strong());
        const Login second = login("Second/0/" + strong());
        LoginDetail detail(first, {}, {}, {}, vault(), clip.copy());
        QCOMPARE(detail.passwordLabel()->text(), QString(16, QChar(0x2022)));
        QTest::mouseClick(detail.revealButton(), Qt::LeftButton);
        QCOMPARE(detail.passwordLabel()->text(), first.password);
        Login changed = first;
        changed.title = QStringLiteral("Renamed");
        detail.show(changed, {});
        QVERIFY(detail.model().reveal());
        detail.show(second, {});
        QVERIFY(!detail.model().reveal());
        QCOMPARE(detail.passwordLabel()->text(), QString(16, QChar(0x2022)));
    }

    void tipsAndNotes() {
        Board clip;
        Login l = login("T/0/weak");
        LoginDetail bare(l, {}, {}, {}, vault(), clip.copy());
        QVERIFY(bare.tips().isEmpty());
        QVERIFY(!bare.showsNotes());
        l.notes = QStringLiteral("PIN at the desk");
        const QList<Advice> advice{{l.id, Advice::Kind::weak}, {l.id, Advice::Kind::reused}};
        LoginDetail full(l, advice, {}, {}, vault(), clip.copy());
        QCOMPARE(full.tips(), (QStringList{advice.at(0).text(), advice.at(1).text()}));
        QVERIFY(full.showsNotes());
    }

    // The login editor.

    void editorSave_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("domain");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("enabled");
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
        QVERIFY(!editor.saveButton()->isEnabled());
        editor.titleField()->setText(title);
        editor.domainField()->setText(domain);
        editor.passwordField()->setText(password);
        QCOMPARE(editor.model().canSave(), enabled);
        QCOMPARE(editor.saveButton()->isEnabled(), enabled);
        if (!enabled) return;
        std::optional<bool> done;
        LoginEditor saving(
            editor.model().login(), [&](bool saved) { done = saved; }, vault());
        saving.show();
        QTest::mouseClick(saving.saveButton(), Qt::LeftButton);
        QCOMPARE(done, true);
        QVERIFY(!saving.isVisible());
        QCOMPARE(vault().items().size(), 1);
        const Login stored = vault().items().first();
        QCOMPARE(stored.domain, Domains::normalize(domain));
        QVERIFY(!PasswordVault::isBlankTitle(stored.title));
    }

    void weakTip_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("shown");
        QTest::newRow("empty") << "" << false;
        QTest::newRow("nine characters") << "Zx9!Qw7#L" << true;
        QTest::newRow("common in capitals") << "PASSWORD" << true;
        QTest::newRow("long but poor") << "aaaaaaaaaaaa" << true;
        QTest::newRow("strong") << "Ab3$Ab3$Xy" << false;
    }

    void weakTip() {
        QFETCH(QString, password);
        QFETCH(bool, shown);
        LoginEditor editor(Login::make(), {}, vault());
        editor.show();
        editor.passwordField()->setText(password);
        QCOMPARE(editor.model().weakTip(), shown);
        QCOMPARE(editor.weakTip()->isVisible(), shown);
    }

    void generate() {
        LoginEditor editor(Login::make(), {}, vault());
        editor.show();
        editor.passwordField()->setText(QStringLiteral("short"));
        QVERIFY(editor.weakTip()->isVisible());
        QTest::mouseClick(editor.generateButton(), Qt::LeftButton);
        QCOMPARE(editor.passwordField()->text().size(), 20);
        QCOMPARE(editor.model().login().password, editor.passwordField()->text());
        QCOMPARE(editor.passwordField()->echoMode(), QLineEdit::Password);
        QVERIFY(!editor.weakTip()->isVisible());
    }

    void cancelGivesFalse() {
        const Login stored = fill({"Mail/0/" + strong()}).first();
        const QByteArray bytes = readFile(file());
        std::optional<bool> done;
        LoginEditor editor(
            stored, [&](bool saved) { done = saved; }, vault());
        editor.show();
        editor.titleField()->setText(QStringLiteral("Changed"));
        editor.passwordField()->setText(QStringLiteral("other"));
        QTest::mouseClick(editor.cancelButton(), Qt::LeftButton);
        QCOMPARE(done, false);
        QVERIFY(!editor.isVisible());
        QCOMPARE(vault().items().first(), stored);
        QCOMPARE(readFile(file()), bytes);
    }
};

QTEST_MAIN(TestPasswordViews)
#include "TestPasswordViews.moc"
