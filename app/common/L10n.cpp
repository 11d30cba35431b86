/*
 * Chooses between Russian and English for the interface and turns Russian source literals into
 * displayed text. The short overloads of localized take the language from isRussian, which settles
 * it once per process, and pass it to the overloads that accept it as an argument. Those read the
 * English table only when the interface is not Russian, and texts taken from it go through
 * PlatformWords::apply last. Placeholders are filled after the lookup, because a filled text no
 * longer equals its key. The table, the language and the application name are function-local
 * statics, built at first use.
 */
#include "app/common/L10n.h"

#include "platform/Languages.h"
#include "platform/PlatformWords.h"

#include <QtGlobal>

#include <utility>

namespace {

// Russian key -> English text, in the table's order. Keys are matched exactly, so they keep the
// typographic characters of the Russian texts (…, —, «», ё) and their placeholders.
// clang-format off
const std::pair<const char*, const char*> kEnglish[] = {
    {"Аркел", "Holdwell"},
    {"Добавить место для копий…", "Add a backup location…"},
    {"Копия сейчас", "Back Up Now"},
    {"Восстановить…", "Restore…"},
    {"Пауза на час", "Pause for 1 Hour"},
    {"Снять паузу", "Resume"},
    {"Открыть Аркел…", "Open Holdwell…"},
    {"Выйти", "Quit"},
    {"Всё сохранено", "Everything is backed up"},
    {"Идёт копия…", "Backing up…"},
    {"Ошибка", "Error"},
    {"Пауза до %@", "Paused until %@"},
    {"Нет мест для копий", "No backup places yet"},
    {"Сначала выберите папки в «Что копировать»", "First choose folders in “What to Back Up”"},
    {"Ещё не было копии: %@", "Not backed up yet: %@"},
    {"ещё не было", "never"},
    {"Последние копии", "Latest backups"},
    {"Места", "Places"},
    {"Что копировать", "What to Back Up"},
    {"Восстановить", "Restore"},
    {"Безопасность", "Security"},
    {"Настройки", "Settings"},
    {"Проверить", "Check"},
    {"Проверка…", "Checking…"},
    {"Работает", "Works"},
    {"Включено", "Enabled"},
    {"Занято", "Used"},
    {"Добавить место", "Add Place"},
    {"Удалить", "Remove"},
    {"Сохранить", "Save"},
    {"Отмена", "Cancel"},
    {"Нет токена бота и ID чата", "No bot token and no chat ID"},
    {"Нет токена бота", "No bot token"},
    {"Не удалось зашифровать ключ: %@", "Could not encrypt the key: %@"},
    {"Не удалось записать файл ключа: %@", "Could not write the key file: %@"},
    {"Не удалось прочитать ключи из Связки ключей", "Could not read the keys from the keyring"},
    {"Не удалось собрать файл для переноса: %@", "Could not put the transfer file together: %@"},
    {"Нет ID чата", "No chat ID"},
    {"Готово", "Done"},
    {"Выбрать папку…", "Choose Folder…"},
    {"Добавить папку…", "Add Folder…"},
    {"Код (каждые 2 часа)", "Code (every 2 hours)"},
    {"Файлы (раз в сутки)", "Files (daily)"},
    {"Ключ доступа (Access Key ID)", "Access Key ID"},
    {"Секретный ключ", "Secret Access Key"},
    {"Адрес (endpoint)", "Endpoint"},
    {"Бакет", "Bucket"},
    {"Папка в бакете", "Folder in bucket"},
    {"Ключ сохранён в Связке ключей", "Key is stored in Keychain"},
    {"Токен GitHub", "GitHub token"},
    {"Папка", "Folder"},
    {"Внешний диск", "External Drive"},
    {"Google Диск", "Google Drive"},
    {"Закрытые репозитории кода: отправка всех веток в GitHub", "Private code repositories: push all branches to GitHub"},
    {"Только на зарядке", "Only when charging"},
    {"Только по Wi-Fi", "Only on Wi-Fi"},
    {"Хранение: 14 дней, 8 недель, 12 месяцев", "Retention: 14 days, 8 weeks, 12 months"},
    {"Замок Touch ID", "Touch ID lock"},
    {"При каждом открытии", "Every time"},
    {"Через %d мин без дела", "After %d min idle"},
    {"Уведомления в Telegram", "Telegram notifications"},
    {"Токен бота", "Bot token"},
    {"ID чата", "Chat ID"},
    {"Отправить проверку", "Send Test"},
    {"Отправлено", "Sent"},
    {"Откройте Аркел", "Unlock Holdwell"},
    {"Проверка целостности", "Integrity check"},
    {"Проверить копии сейчас", "Verify Backups Now"},
    {"Ключ восстановления", "Recovery Key"},
    {"Запишите эти 24 слова на бумагу или в менеджер паролей. Они показываются один раз. Без них и без пароля в Связке ключей копии не откроет никто.", "Write these 24 words on paper or in a password manager. They are shown only once. Without them and the Keychain password, nobody can open the backups."},
    {"Я записал", "I wrote it down"},
    {"Показать снова нельзя — так безопаснее.", "It can't be shown again — that's safer."},
    {"Дата копии", "Backup date"},
    {"Место", "Place"},
    {"Поиск по имени файла во всех копиях", "Search file name in all backups"},
    {"Найти", "Search"},
    {"Восстановить рядом", "Restore Next to Original"},
    {"Ничего не затирается: файл кладётся рядом с подписью «восстановлено».", "Nothing is overwritten: the item is placed next to the original, marked “restored”."},
    {"Восстановлено: %@", "Restored: %@"},
    {"Наверх", "Up"},
    {"Загрузка…", "Loading…"},
    {"Ничего не найдено", "Nothing found"},
    {"восстановлено", "restored"},
    {"Сначала добавьте место для копий", "Add a backup place first"},
    {"Публичные репозитории GitHub", "Public GitHub repositories"},
    {"Ключи в коде", "Secrets in code"},
    {"Двухэтапный вход (2FA)", "Two-factor authentication (2FA)"},
    {"Проверить сейчас", "Check Now"},
    {"Тревог нет", "No alerts"},
    {"Новый открытый репозиторий: %@", "Repository became public: %@"},
    {"Похоже на ключ: %@", "Looks like a secret: %@"},
    {"Включите 2FA и проверяйте раз в 3 месяца:", "Turn on 2FA and review it every 3 months:"},
    {"Отметить: проверено", "Mark as Reviewed"},
    {"Проверено: %@", "Reviewed: %@"},
    {"Пора проверить 2FA для GitHub, Google и Apple", "Time to review 2FA for GitHub, Google and Apple"},
    {"Копия не прошла", "Backup failed"},
    {"Связка ключей заблокирована: пароль хранилища не прочитан, копия не сделана",
     "The keyring is locked: the repository password could not be read, no backup was made"},
    {"Связка ключей не ответила: пароль хранилища не прочитан, копия не сделана",
     "The keyring did not answer: the repository password could not be read, no backup was made"},
    {"В Связке ключей нет пароля хранилища, копия не сделана",
     "The repository password is not in the keyring, no backup was made"},
    {"Проверка копий", "Backup check"},
    {"всё в порядке", "all good"},
    {"есть ошибки", "has errors"},
    {"Это приложение хранит зашифрованные копии. Пароль хранится только в Связке ключей этого Мака.", "This app keeps encrypted backups. The password is stored only in this Mac's Keychain."},
    {"Начать", "Get Started"},
    {"Пароль копий", "Backup password"},
    {"Пароль создан и сохранён в Связке ключей", "Password created and saved to Keychain"},
    {"Подключить существующие копии", "Connect existing backups"},
    {"Настройки не удалось прочитать, их копия сохранена: %1", "The settings could not be read; a copy of them is kept at %1"},
    {"Настройки %1 не удалось прочитать, копию сохранить не удалось", "The settings %1 could not be read, and no copy of them could be kept"},
    {"Введите пароль или 24 слова", "Enter the password or the 24 words"},
    {"Неверный пароль", "Wrong password"},
    {"Копирует только закрытые репозитории; открытые пропускает и сообщает.", "Pushes private repositories only; public ones are skipped and reported."},
    {"секунду назад", "just now"},
    {"Вкл", "On"},
    {"Выкл", "Off"},
    {"Расписание", "Schedule"},
    {"Вход паролем Мака, если Touch ID не сработал", "Mac password is used if Touch ID fails"},
    {"Нужен ключ", "Key needed"},
    {"Не настроено", "Not set up"},
    {"Найдено", "Found"},
    {"Сначала откройте", "Unlock first"},
    {"Разблокировать", "Unlock"},
    {"Копия по месту", "Back up this place"},
    {"Закрыть", "Close"},
    {"Скопировать", "Copy"},
    {"Скопировано", "Copied"},
    {"Сохранить зашифрованным…", "Save Encrypted…"},
    {"Буфер обмена очистится сам через 60 секунд.", "The clipboard clears itself in 60 seconds."},
    {"Пароль для файла ключа", "Password for the key file"},
    {"Файл можно хранить в iCloud Drive, Google Диске или на флешке: без пароля он бесполезен. Короткий пароль проще подобрать — нужно 12 символов и больше.", "Keep the file in iCloud Drive, Google Drive or on a USB stick: it is useless without the password. Short passwords are easier to guess — 12 or more characters are needed."},
    {"Сохранить можно, когда в пароле 12 символов", "Saving needs a password of at least 12 characters"},
    {"Пароль (от 4 символов)", "Password (4+ characters)"},
    {"Повторите пароль", "Repeat password"},
    {"Пароли не совпадают", "Passwords do not match"},
    {"Аркел — ключ восстановления", "Holdwell recovery key"},
    {"Сохранено: %@", "Saved: %@"},
    {"Нет случайных байтов", "No random bytes available"},
    {"Не удалось получить ключ из пароля", "Could not derive a key from the password"},
    {"Не удалось зашифровать", "Could not encrypt"},
    {"Открыть файл ключа…", "Open Key File…"},
    {"Пароль файла", "File password"},
    {"Показать ключ восстановления", "Show Recovery Key"},
    {"Потом ключ можно посмотреть в «Безопасность» по Touch ID.", "Later you can view the key in Security with Touch ID."},
    {"Backblaze B2", "Backblaze B2"},
    {"Яндекс Диск", "Yandex Disk"},
    {"Свой сервер (SFTP)", "Own server (SFTP)"},
    {"Регион", "Region"},
    {"Папка в облаке", "Folder in cloud"},
    {"Вход выполнен, ключ в Связке ключей", "Signed in, key stored in Keychain"},
    {"Ждём вход в браузере…", "Waiting for browser sign-in…"},
    {"Войти в %@", "Sign in to %@"},
    {"Вход не завершён", "Sign-in not completed"},
    {"Сервер", "Server"},
    {"Порт", "Port"},
    {"Пользователь", "User"},
    {"Пароль сервера", "Server password"},
    {"Аркел ключей", "Key Vault"},
    {"Мои устройства", "My Devices"},
    {"Все .env и ключи (App Store, Android, сервисы) шифруются и сохраняются вместе с ежедневной копией. На новом Маке — «Вернуть все ключи».", "All .env files and keys (App Store, Android, services) are encrypted and saved with the daily backup. On a new Mac — “Restore All Keys”."},
    {"Сохранить ключи сейчас", "Back Up Keys Now"},
    {"Вернуть все ключи", "Restore All Keys"},
    {"Недостающие ключи вернутся на свои места, отличающиеся — лягут рядом. Ничего не затирается.", "Missing keys go back to their places; different ones are placed next to them. Nothing is overwritten."},
    {"Возвращено: %d, уже на месте: %d, положено рядом: %d", "Restored: %d, already present: %d, placed next to: %d"},
    {"Не сохранены ключи с именем не в UTF-8: %@", "Key files whose names are not UTF-8 were not backed up: %@"},
    {"Восстановленные ключи не прочитались, ничего не разложено: %@", "The restored key files could not be read, nothing was put in place: %@"},
    {"У каждого устройства свой ключ. Потеряли телефон — отзовите доступ: его ключ удаляется из всех копий, а приложение на нём стирает свои данные.", "Each device has its own key. Lost a phone? Revoke access: its key is removed from all backups and the app on it wipes its data."},
    {"этот Мак", "this Mac"},
    {"Отозвать доступ", "Revoke Access"},
    {"Отозвать доступ?", "Revoke access?"},
    {"Подключить телефон", "Connect Phone"},
    {"Имя телефона, например «iPhone»", "Phone name, e.g. “iPhone”"},
    {"Показать QR-код", "Show QR Code"},
    {"1. Откройте Аркел на телефоне → «Подключить по QR».", "1. Open Holdwell on the phone → “Connect with QR”."},
    {"2. Наведите камеру на код.", "2. Point the camera at the code."},
    {"3. Введите код:", "3. Enter the code:"},
    {"Доступ отозван. Если на устройстве были ключи облака — выпустите новые в «Местах».", "Access revoked. If the device had cloud keys, issue new ones in Places."},
    {"Для телефона нужно облако R2, S3 или B2 с S3-адресом", "The phone needs an R2, S3 or B2 (with S3 endpoint) place"},
    {"S3-адрес B2 (для телефона)", "B2 S3 endpoint (for the phone)"},
    {"Защита от вирусов-шифровальщиков", "Ransomware protection"},
    {"Тревога, если за минуты меняются сотни файлов", "Alert when hundreds of files change within minutes"},
    {"Проверил — всё в порядке", "Checked — all fine"},
    {"За 2 минуты изменено %d файлов. Старые копии не удаляются, пока вы не проверите.", "%d files changed in 2 minutes. Old backups are kept until you check."},
    {"Запускать при входе в Мак", "Launch at login"},
    {"Вместе с местами и ключами облаков — для переноса на новый Мак", "Include places and cloud keys — to move to a new Mac"},
    {"iCloud: включите «Расширенную защиту данных»", "iCloud: turn on Advanced Data Protection"},
    {"Защита от удаления: %d дней", "Deletion protection: %d days"},
    {"Токен Cloudflare (R2: Admin) — один раз", "Cloudflare token (R2 Admin) — used once"},
    {"Защитить от удаления", "Protect from Deletion"},
    {"Обновить", "Update"},
    {"Копии в облаке нельзя удалить или перезаписать 7 дней — даже с этого Мака. Защищает от вирусов-шифровальщиков.", "Backups in the cloud cannot be deleted or overwritten for 7 days — even from this Mac. Protects against ransomware."},
    {"Токен Cloudflare не подошёл", "Cloudflare token was rejected"},
    {"Часть ключей защищена от удаления — Аркел повторит попытку сам каждый день. Телефон уже не откроет копии после следующей попытки; приложение на нём стирает данные.", "Some keys are protected from deletion — Holdwell retries daily. The app on the phone wipes its data once access is gone."},
    {"ключ удалится через %d дн.", "key will be removed within %d days"},
    {"Копии", "Backups"},
    {"Всего копий: %d", "Total backups: %d"},
    {"Код", "Code"},
    {"Файлы", "Files"},
    {"Ключи", "Keys"},
    {"Телефон", "Phone"},
    {"На этом Маке уже есть пароль копий", "This Mac already has a backup password"},
    {"Использовать его", "Use It"},
    {"Создать новый — старые копии этим паролем не откроются", "Create New — old backups won't open with it"},
    {"Пароль (от 12 символов)", "Password (12+ characters)"},
    {"Если создать новый, старые копии откроются только старыми 24 словами.", "If you create a new one, old backups will open only with the old 24 words."},
    {"Не удалось сохранить пароль в Связке ключей", "Could not save the password to Keychain"},
    {"Место не настроено", "Place is not set up"},
    {"Пароль (от 12 символов — в файле ключи облаков)", "Password (12+ characters — the file holds cloud keys)"},
    {"Телефон отсканировал — показать код", "Phone scanned it — show the code"},
    {"Вельта", "Velta"},
    {"Ключи Вельты…", "Environment Keys…"},
    {"Закрыть доступ", "Close Access"},
    {"Закрыть доступ помощникам", "Close Helper Access"},
    {"Ключи и файлы для помощников. Значения лежат только в Связке ключей этого Мака и на экран не выводятся.", "Keys and files for helpers. Values stay only in this Mac's Keychain and are never shown on screen."},
    {"Доступ помощникам открыт до выхода из Аркела", "Helper access is open until you quit Holdwell"},
    {"Доступ помощникам закрыт — первый запрос спросит Touch ID", "Helper access is closed — the first request will ask for Touch ID"},
    {"Записей нет. Добавьте их командой arkel import-env.", "No entries. Add them with arkel import-env."},
    {"Файл", "File"},
    {"Добавлено", "Added"},
    {"Где используется", "Where Used"},
    {"Где используется: %@", "Where used: %@"},
    {"Раздел ДОСТУПЫ.md", "ДОСТУПЫ.md section"},
    {"Откуда взято", "Imported from"},
    {"Ищу в проектах…", "Searching projects…"},
    {"В проектах не встречается", "Not found in projects"},
    {"Файлы проектов", "Project files"},
    {"Скопировать ключ", "Copy the key"},
    {"Значения нет в Связке ключей: %@", "No value in Keychain: %@"},
    {"Файл не текстовый — возьмите его командой arkel env-get %@", "Not a text file — get it with arkel env-get %@"},
    {"Заменить ключи в Вельте", "Replace keys in Velta"},
    {"Помощники просят ключи Вельты (%@). Доступ откроется до выхода из Аркела или кнопки «Закрыть доступ».", "Helpers are requesting Velta keys (%@). Access stays open until you quit Holdwell or press Close Access."},
    {"Подтвердите, что это вы", "Confirm It's You"},
    {"Пароль для %1:", "Password for %1:"},
    {"Неверный пароль, попробуйте ещё раз.", "Wrong password, try again."},
    {"нет терминала, в котором спросить пароль учётной записи", "there is no terminal to ask for the account password on"},
    {"терминал не может скрыть вводимое, поэтому пароль не спрашивается", "the terminal cannot hide what is typed, so the password is not asked"},
    {"в терминал не удаётся писать", "the terminal cannot be written to"},
    {"у программы нет окон, в которых спросить пароль учётной записи", "the application has no windows to ask for the account password in"},
    {"Проверка владельца отклонена: %@", "Owner check refused: %@"},
    {"Пароли", "Passwords"},
    {"Пароли…", "Passwords…"},
    {"Новый пароль в буфер", "Copy New Password"},
    {"Генератор", "Generator"},
    {"Из буфера", "From Clipboard"},
    {"Скопировали пароль на сайте — нажмите, и он сразу ляжет в новую запись", "Copied a password on a website? Click and it goes straight into a new entry"},
    {"Добавить", "Add"},
    {"Связка ключей заблокирована: разблокируйте её и повторите", "The keyring is locked: unlock it and try again"},
    {"Файл паролей не открылся: нет ключа в Связке ключей или файл повреждён. Ничего не перезаписано.", "The password file could not be opened: the key is missing from Keychain or the file is damaged. Nothing was overwritten."},
    {"Советов по паролям: %d", "Password tips: %d"},
    {"Поиск: сайт, название или логин", "Search: site, name or login"},
    {"Частые", "Frequent"},
    {"Все", "All"},
    {"Паролей пока нет. Нажмите «Добавить» или «Из буфера».", "No passwords yet. Click Add or From Clipboard."},
    {"Выберите запись слева", "Select an entry on the left"},
    {"Пароли зашифрованы на этом Маке (AES-256). Ключ — только в Связке ключей. На серверы ничего не уходит.", "Passwords are encrypted on this Mac (AES-256). The key lives only in Keychain. Nothing is sent to any server."},
    {"Сайт", "Website"},
    {"Логин", "Login"},
    {"Пароль", "Password"},
    {"Показать пароль", "Show password"},
    {"Стойкость ≈ %d бит", "Strength ≈ %d bits"},
    {"Заметки", "Notes"},
    {"Изменить", "Edit"},
    {"Удалить запись?", "Delete this entry?"},
    {"Запись пароля", "Password Entry"},
    {"Название (например, Почта)", "Name (e.g. Mail)"},
    {"Сайт или приложение (example.com)", "Website or app (example.com)"},
    {"Логин или почта", "Login or email"},
    {"Сгенерировать", "Generate"},
    {"Слабый пароль: его легко подобрать. Нажмите «Сгенерировать» и смените его на сайте.", "Weak password: easy to guess. Click Generate and change it on the website."},
    {"Не удалось сохранить", "Could not save"},
    {"Генератор паролей", "Password Generator"},
    {"Длина: %d", "Length: %d"},
    {"Заглавные буквы", "Uppercase letters"},
    {"Строчные буквы", "Lowercase letters"},
    {"Цифры", "Digits"},
    {"Знаки (!#$%…)", "Symbols (!#$%…)"},
    {"Ещё вариант", "Another One"},
    {"Этот же пароль стоит на другом сайте. Если один сайт взломают, откроют оба — поставьте разные.", "The same password is used on another site. If one site is hacked, both are exposed — use different ones."},
    {"Пароль не меняли больше года. Лучше сменить.", "Not changed for over a year. Better change it."},
    {"Оформление", "Appearance"},
    {"Пресет «Стекло» — прозрачное окно, «Сплошной» — без прозрачности.", "The Glass preset makes the window translucent; Solid turns transparency off."},
    {"Файл ключей серверов %1 не читается", "The file of server keys %1 cannot be read"},
    {"Ключ сервера %1 изменился — возможно, кто-то выдаёт себя за сервер, соединение прервано. Если ключ сменили вы сами, удалите строку сервера из %2.", "The key of server %1 has changed — someone may be posing as the server, so the connection was dropped. If you changed the key yourself, remove the server's line from %2."},
    {"Нет связи с GitHub", "Can't reach GitHub"},
    {"GitHub отдал список репозиториев не полностью", "GitHub returned an incomplete list of repositories"},
    {"адрес отправки origin ведёт не в этот репозиторий GitHub", "origin's push address leads outside this GitHub repository"},
    {"git не закончил работу вовремя", "git did not finish in time"},
    {"адрес origin не похож на адрес GitHub", "origin's address does not look like a GitHub address"},
    {"Проверка на ключи не закончилась вовремя: %@", "Secret check did not finish in time: %@"},
    {"iCloud Drive выключен на этом компьютере: нет синхронизируемой папки ~/Library/Mobile Documents/com~apple~CloudDocs", "iCloud Drive is off on this computer: there is no synced folder ~/Library/Mobile Documents/com~apple~CloudDocs"},
    {"Хранилище копий здесь не найдено", "No backup repository found here"},
    {"Пароли не прочитаны", "Passwords were not read"},
    {"%@ не может запуститься: нет экрана (DISPLAY или WAYLAND_DISPLAY), а без него работают только команды — arkel --help", "%@ cannot start: there is no display (DISPLAY or WAYLAND_DISPLAY), and without one only the commands work — arkel --help"},
};
// clang-format on

} // namespace

// Only the first entry decides: {"de", "ru"} gives false even though Russian is in the list, while
// {"ru-RU", "en"} gives true. The comparison is a case-sensitive prefix test, so a region suffix
// such as in "uk_UA" or "be-BY" does not matter, but the codes have to arrive in lower case.
bool isRussianFor(const QStringList& preferredLanguages) {
    // first() must not be called on an empty list, so that case is tested before, and "en" stands
    // in. It matches none of the three prefixes, which makes English the answer when no preference
    // is reported.
    const QString first = preferredLanguages.isEmpty() ? QStringLiteral("en") : preferredLanguages.first();
    return first.startsWith(QLatin1String("ru")) || first.startsWith(QLatin1String("uk")) ||
           first.startsWith(QLatin1String("be"));
}

bool isRussian() {
    // The list is read once, on the first call, and C++ guarantees that concurrent first calls
    // still initialise the value just once. Holding the answer keeps texts looked up at different
    // moments in one language: if the preferred languages change while the process runs, the
    // interface does not turn half Russian and half English. Code that needs a particular
    // language, whatever the cached answer, passes the flag to localized itself or calls
    // isRussianFor with its own list.
    static const bool russian = isRussianFor(preferredLanguages());
    return russian;
}

// Converts the array into a hash on the first call and hands out the same object afterwards, so
// the reference stays usable for as long as static objects live. With a Russian interface
// localized does not get here, so the cost of the conversion, and the duplicate check in it, come
// only with an English lookup or a direct call.
const QHash<QString, QString>& englishTable() {
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> t;
        t.reserve(std::size(kEnglish));
        for (const auto& [ru, en] : kEnglish) {
            // The literals are read as UTF-8 bytes, and decoding them is what makes a key like
            // "Готово" equal to the same text held in a caller's QString. Matching is by exact
            // content: a key that ends in the single character … is not found by a text that ends
            // in three dots.
            const QString key = QString::fromUtf8(ru);
            // QHash::insert replaces the value of a key that is already there, so a repeated
            // Russian text would quietly lose its first translation. The test before the insert
            // turns this into a fatal stop that names the key and ends the process at the first
            // use of the table. A Russian text that needs two English readings therefore cannot
            // get a second pair here; it belongs in kMeanings, or gets an English title of its own
            // as a tab can.
            if (t.contains(key)) qFatal("duplicate text key: %s", ru);
            t.insert(key, QString::fromUtf8(en));
        }
        return t;
    }();
    return table;
}

// The language picks the text first and PlatformWords::apply receives the result, so table keys
// are compared with the literal as the caller wrote it, not with what apply returns. A text with
// no pair comes back as itself, because the second argument of value is the default: "Отмена" is
// looked up as "Cancel", while an unknown "Привет" stays Russian even in an English interface. A
// missing translation thus shows on screen as Russian text rather than as an empty string or an
// error.
QString localized(const QString& russian, bool russianInterface) {
    return PlatformWords::apply(russianInterface ? russian : englishTable().value(russian, russian));
}

QString localized(const QString& russian) {
    return localized(russian, isRussian());
}

// Tries the rows for texts with two readings first, then falls back to the plain table. For
// "Выйти" in English, the meaning "sign out" gives "Sign Out", while "quit", or any other meaning,
// finds no row and ends at the table's "Quit". The meaning is a tag that the code compares; it is
// not shown.
QString localized(const QString& russian, const char* meaning, bool russianInterface) {
    // The Russian text serves both readings, so the meaning plays no part here and the literal
    // goes straight to the platform step.
    if (russianInterface) return PlatformWords::apply(russian);
    // Russian key, meaning, English text.
    static const struct {
        // Has to equal the caller's text character for character; otherwise the row is passed over
        // and the plain lookup answers.
        const char* russian;
        // A fixed tag that call sites repeat exactly, case included: "Sign out" would not select
        // the row tagged "sign out".
        const char* meaning;
        const char* english;
    } kMeanings[] = {{"Выйти", "sign out", "Sign Out"}};
    // Both the text and the meaning must match, so one Russian text may have several rows with
    // different tags. qstrcmp compares the characters, not the pointers, which matters because
    // equal literals in different source files need not share an address. It also accepts a null
    // pointer, which differs from any tag, so a null meaning ends in the plain lookup.
    for (const auto& row : kMeanings)
        if (russian == QString::fromUtf8(row.russian) && qstrcmp(meaning, row.meaning) == 0)
            return QString::fromUtf8(row.english);
    return localized(russian, false);
}

// A string literal as second argument selects this overload and not the one taking bool, since
// array to pointer ranks above pointer to bool in overload resolution. The choice depends on this
// function being declared: without it, localized(text, "sign out") would still compile, convert
// the pointer to true and show Russian text in an English interface.
QString localized(const QString& russian, const char* meaning) {
    return localized(russian, meaning, isRussian());
}

// The key is the lower-case word, an entry separate from "Восстановлено: %@"; as keys match
// exactly, neither can stand in for the other. The result follows the interface language, so a
// name marked under a Russian interface does not carry the mark that the same call returns under
// an English one.
QString restoredMark() {
    return localized(QStringLiteral("восстановлено"));
}

// Looked up once and kept, which lets callers hold a reference instead of receiving a new string
// per call. Keeping it is sound because isRussian does not change its answer within the process
// either, so the name cannot drift from the other texts.
const QString& appName() {
    static const QString name = localized(QStringLiteral("Аркел"));
    return name;
}

// Walks the text once from left to right and replaces placeholders by position, not by type: "%@"
// and "%d" draw from the same list. "Restored: %d, already present: %d, placed next to: %d" with
// "3", "5", "0" becomes "Restored: 3, already present: 5, placed next to: 0". A translation
// therefore has to keep its placeholders in the order of the Russian text if one list is to serve
// both. Numbers come in already formatted as strings, and values beyond the last placeholder are
// ignored.
QString fillPlaceholders(const QString& text, const QStringList& values) {
    // A second string is built rather than replacing inside the text, so inserted values are not
    // scanned again: a file name that contains "%@" appears as it is and takes no value meant for
    // a later placeholder.
    QString out;
    out.reserve(text.size());
    qsizetype next = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // The length test comes before at(i + 1) and guards a percent sign at the very end, as in
        // "50%", where there is no next character to read. A percent sign followed by anything
        // other than @ or d is ordinary text: "Symbols (!#$%…)" passes unchanged, and so does
        // "%1", which is the form QString::arg fills.
        const bool placeholder = text.at(i) == QLatin1Char('%') && i + 1 < text.size() &&
                                 (text.at(i + 1) == QLatin1Char('@') || text.at(i + 1) == QLatin1Char('d'));
        // When the values have run out, the placeholder takes the other branch and is copied
        // character by character: "Paused until %@" with an empty list comes back unchanged, so
        // the gap stays visible.
        if (placeholder && next < values.size()) {
            out += values.at(next++);
            // The placeholder has two characters; this steps over one and the loop's own increment
            // over the other. Without it, "%d" filled with "7" would come out as "7d".
            ++i;
        } else {
            out += text.at(i);
        }
    }
    return out;
}
