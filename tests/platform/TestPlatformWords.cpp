#include "platform/PlatformWords.h"

#include <QTest>

// The texts' macOS words become the Linux build's: each text keeps its wording but for them.
class TestPlatformWords : public QObject {
    Q_OBJECT

private slots:
    void apply_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const auto row = [](const char* name, const char* text, const char* expected) {
            QTest::newRow(name) << QString::fromUtf8(text) << QString::fromUtf8(expected);
        };
        row("this Mac's Keychain",
            "This app keeps encrypted backups. The password is stored only in this Mac's Keychain.",
            "This app keeps encrypted backups. The password is stored only in this computer's keyring.");
        row("этого Мака", "Пароль хранится только в Связке ключей этого Мака.",
            "Пароль хранится только в Связке ключей этого компьютера.");
        row("Keychain without an article", "Password created and saved to Keychain",
            "Password created and saved to the keyring");
        row("the Keychain password", "Without them and the Keychain password, nobody can open the backups.",
            "Without them and the keyring password, nobody can open the backups.");
        row("Keychain starts a sentence", "Keychain is locked.", "The keyring is locked.");
        // A determiner or possessive of the sentence stands in for the replacement's own article.
        row("your Keychain", "The password stays in your Keychain.", "The password stays in your keyring.");
        row("Your Keychain starts a sentence", "Saved. Your Keychain is locked.",
            "Saved. Your keyring is locked.");
        row("The Keychain starts a text", "The Keychain is locked.", "The keyring is locked.");
        row("a possessive", "Stored in the app's Keychain and in Holdwell’s Keychain.",
            "Stored in the app's keyring and in Holdwell’s keyring.");
        row("a Keychain", "Each key is a Keychain item.", "Each key is a keyring item.");
        // A text keeps its own first letter; a later sentence starts with a capital.
        row("lower-case text start",
            "macOS doesn't show it in advance; it asks once on the first phone search — press “Allow”",
            "the system doesn't show it in advance; it asks once on the first phone search — press “Allow”");
        row("строчная в начале", "после включения macOS попросит перезапустить программу — соглашайся",
            "после включения перезапусти программу");
        row("lower-case phrase at the start", "ask for Touch ID first",
            "ask for your account password first");
        row("a later sentence", "GPU load. macOS does not tell which app without admin rights.",
            "GPU load. The system does not tell which app without admin rights.");
        row("Touch ID / пароль", "Жду входа владельца (Touch ID / пароль)…",
            "Жду входа владельца (пароль учётной записи)…");
        row("после Touch ID", "Подписанная временная ссылка Кестрина — после Touch ID",
            "Подписанная временная ссылка Кестрина — после пароля учётной записи");
        row("Touch ID in Security", "Later you can view the key in Security with Touch ID.",
            "Later you can view the key in Security with your account password.");
        row("по Touch ID", "Потом ключ можно посмотреть в «Безопасность» по Touch ID.",
            "Потом ключ можно посмотреть в «Безопасность» по паролю учётной записи.");
        row("lock title", "Touch ID lock", "Account password lock");
        row("замок", "Замок Touch ID", "Замок паролем учётной записи");
        row("Mac password", "Mac password is used if Touch ID fails", "Unlocks with your account password");
        row("пароль Мака", "Вход паролем Мака, если Touch ID не сработал", "Вход паролем учётной записи");
        row("login", "Запускать при входе в Мак", "Запускать при входе в компьютер");
        row("на новом Маке", "На новом Маке — «Вернуть все ключи».",
            "На новом компьютере — «Вернуть все ключи».");
        row("a new Mac", "Include places and cloud keys — to move to a new Mac",
            "Include places and cloud keys — to move to a new computer");
        row("этот Мак", "vm · этот Мак", "vm · этот компьютер");
        row("Мак starts a sentence", "Мак на батарее, 40%.", "Компьютер на батарее, 40%.");
        row("Маки", "Чтобы находить твои телефоны и Маки в домашней Wi-Fi.",
            "Чтобы находить твои телефоны и компьютеры в домашней Wi-Fi.");
        row("Mac status", "Mac status", "Computer status");
        row("на Mac", "Это можно подтвердить только на Mac", "Это можно подтвердить только на компьютере");
        row("Finder and ⌘⇧G",
            "Открой настройку, затем перетащи Delmar Agent из Finder в список (кнопка «Показать в Finder») "
            "или "
            "нажми «+» → ⌘⇧G → ~/Applications → Delmar Agent.",
            "Открой настройку, затем перетащи Delmar Agent из файлового менеджера в список (кнопка «Показать "
            "в "
            "файловом менеджере») или нажми «+» → Ctrl+L → ~/Applications → Delmar Agent.");
        row("drag from Finder", "drag Delmar Agent from Finder into the list (“Show in Finder”)",
            "drag Delmar Agent from the file manager into the list (“Show in the file manager”)");
        row("⌘V", "then ⌘⇧G, ⌘V and Enter", "then Ctrl+L, Ctrl+V and Enter");
        row("macOS question", "“%@” asks once, right now. Press “Allow” on each macOS question.",
            "“%@” asks once, right now. Press “Allow” on each check.");
        row("вопрос macOS", "На каждый вопрос macOS нажми «Разрешить».",
            "На каждую проверку нажми «Разрешить».");
        // Whole words only; other services keep their names.
        row("Макет", "Макет окна", "Макет окна");
        row("Macro", "Macro and MacBook", "Macro and MacBook");
        row("services", "iCloud Drive, AirDrop, iPhone", "iCloud Drive, AirDrop, iPhone");
    }
    void apply() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(PlatformWords::apply(text), expected);
    }

    // Every row leaves no macOS word behind in its own replacement.
    void rowsAreSettled() {
        for (const PlatformWords::Row* row = PlatformWords::begin(); row != PlatformWords::end(); ++row) {
            const QString here = QString::fromUtf8(row->here);
            QCOMPARE(PlatformWords::apply(here), here);
        }
    }
};

QTEST_GUILESS_MAIN(TestPlatformWords)
#include "TestPlatformWords.moc"
