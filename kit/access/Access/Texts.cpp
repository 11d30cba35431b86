// The permission code's own texts, in Russian, English and Indonesian.
#include "kit/access/Access.h"
#include "platform/PlatformWords.h"

namespace {

// One text in three languages, filled by position as key, ru, en, id. The fields share one type,
// so texts in the wrong order still compile. The order also differs from say() in Needs.cpp, which
// takes en, id, ru; mind that when moving a text between the two.
struct Entry {
    // Converted as Latin-1, so keep it to ASCII. Some keys are not written out where they are
    // used: title(), why() and stateText() join a prefix with a raw name, and agentKey() returns
    // the access.agent ones. A text search for the full key may therefore find no use although the
    // row is needed.
    const char* key;
    const char* ru;
    const char* en;
    const char* id;
};

// clang-format off
const Entry kTexts[] = {
    {"access.title", "Доступы Делмара", "Delmar permissions", "Izin Delmar"},
    {"access.intro", "Система спрашивает каждую программу отдельно. Здесь один список: что нужно, кому и есть ли оно уже. Каждый пункт — требование системы, включается один раз на новом компьютере.", "The system asks every app separately. Here is one list of what is needed, by whom, and whether it is granted. Each item is a system requirement, switched on once on a new computer.", "Sistem bertanya ke setiap aplikasi secara terpisah. Di sini satu daftar: apa yang dibutuhkan, oleh siapa, dan apakah sudah diberikan. Setiap butir adalah syarat sistem, dinyalakan sekali di komputer baru."},
    {"access.agent", "Агент вельты", "Velta agent", "Agen Velta"},
    {"access.agent.text", "Единственная программа с полным доступом к диску. Через неё программы вельты читают Рабочий стол, Документы, Загрузки, облачный диск и внешние диски — поэтому ни одна из них сама не спрашивает.", "The only app with Full Disk Access. The suite's apps read the Desktop, Documents, Downloads, the cloud drive and external disks through it, so none of them has to ask.", "Satu-satunya aplikasi dengan Akses Disk Penuh. Aplikasi Velta membaca Desktop, Dokumen, Unduhan, drive awan dan disk eksternal lewat agen ini, jadi tak satu pun perlu bertanya."},
    {"access.agent.none", "агент не поставлен", "agent not installed", "agen belum dipasang"},
    {"access.agent.down", "агент не запущен", "agent not running", "agen tidak berjalan"},
    {"access.agent.nofda", "дай агенту «Полный доступ к диску»: «+» → Программы → Delmar Agent", "give the agent Full Disk Access: “+” → Applications → Delmar Agent", "beri agen Akses Disk Penuh: “+” → Aplikasi → Delmar Agent"},
    {"access.agent.ok", "работает, доступ есть", "running, access granted", "berjalan, akses ada"},
    {"access.agent.install", "Поставить агента", "Install the agent", "Pasang agen"},
    {"access.agent.restart", "Перезапустить агента", "Restart the agent", "Mulai ulang agen"},
    {"access.agent.how", "Открой настройку, затем перетащи Delmar Agent из Finder в список (кнопка «Показать в Finder») или нажми «+» → ⌘⇧G → ~/Applications → Delmar Agent. Включи переключатель и нажми «Проверить снова». Если статус не стал ✓ — выйди из системы и войди снова: агент получит собственные права.", "Open the setting, then drag Delmar Agent from Finder into the list (“Show in Finder”) or press “+” → ⌘⇧G → ~/Applications → Delmar Agent. Turn it on and press “Check again”. Still ✗ — log out and back in: the agent gets its own rights.", "Buka pengaturan, lalu seret Delmar Agent dari Finder ke daftar (“Tampilkan di Finder”) atau tekan “+” → ⌘⇧G → ~/Applications → Delmar Agent. Nyalakan dan tekan “Periksa lagi”. Masih ✗ — keluar dan masuk lagi: agen mendapat haknya sendiri."},
    {"access.agent.reveal", "Показать в Finder", "Show in Finder", "Tampilkan di Finder"},
    {"access.agent.build", "Запустить сборку агента?", "Run the agent build?", "Jalankan build agen?"},
    {"access.open", "Открыть настройку", "Open setting", "Buka pengaturan"},
    {"access.recheck", "Проверить снова", "Check again", "Periksa lagi"},
    {"access.done", "Готово", "Done", "Selesai"},
    {"access.for", "для", "for", "untuk"},
    {"access.once", "Каждый пункт — требование системы: его спрашивают один раз.", "Each item is a system requirement, asked once.", "Setiap butir adalah syarat sistem, ditanyakan sekali."},
    {"access.noreport", "программа ещё не запускалась с новой версией — статус неизвестен", "the app hasn't run with the new version yet — status unknown", "aplikasi belum dijalankan dengan versi baru — status tidak diketahui"},
    {"access.lan.note", "система заранее не показывает; при первом поиске телефона спросит один раз — нажми «Разрешить»", "macOS doesn't show it in advance; it asks once on the first phone search — press “Allow”", "macOS tidak menampilkannya lebih dulu; akan bertanya sekali saat pencarian ponsel pertama — tekan “Izinkan”"},
    {"access.all", "Всё включено", "Everything is on", "Semua sudah menyala"},
    {"access.pending", "Осталось включить: %d", "Left to enable: %d", "Tersisa untuk dinyalakan: %d"},
    {"access.checking", "Проверяю…", "Checking…", "Memeriksa…"},
    {"access.s.granted", "есть", "granted", "ada"},
    {"access.s.denied", "запрещено", "denied", "ditolak"},
    {"access.s.notDetermined", "не дано", "not granted", "belum diberikan"},
    {"access.s.unknown", "неизвестно", "unknown", "tidak diketahui"},
    {"access.k.fullDisk", "Полный доступ к диску", "Full Disk Access", "Akses Disk Penuh"},
    {"access.k.localNetwork", "Локальная сеть", "Local Network", "Jaringan Lokal"},
    {"access.k.notifications", "Уведомления", "Notifications", "Notifikasi"},
    {"access.k.accessibility", "Универсальный доступ", "Accessibility", "Aksesibilitas"},
    {"access.k.screen", "Запись экрана", "Screen Recording", "Perekaman Layar"},
    {"access.k.microphone", "Микрофон", "Microphone", "Mikrofon"},
    {"access.k.camera", "Камера", "Camera", "Kamera"},
    {"access.why.fullDisk", "Рабочий стол, Документы, Загрузки для всех программ — через агента", "Desktop, Documents, Downloads for all apps — via the agent", "Desktop, Dokumen, Unduhan untuk semua aplikasi — lewat agen"},
    {"access.why.localNetwork", "телефон находит Мак в домашней Wi-Fi", "the phone finds the Mac on home Wi-Fi", "ponsel menemukan Mac di Wi-Fi rumah"},
    {"access.why.notifications", "«готово» и «ошибка» без открытого окна", "“done” and “error” without an open window", "“selesai” dan “galat” tanpa jendela terbuka"},
    {"access.why.accessibility", "горячие клавиши и нажатия за тебя из любого места", "hotkeys and clicks for you from anywhere", "tombol pintas dan klik untukmu dari mana saja"},
    {"access.why.screen", "снимки экранов для отчётов", "screenshots for reports", "tangkapan layar untuk laporan"},
    {"access.why.microphone", "голос: диктовка и голосовые команды", "voice: dictation and voice commands", "suara: dikte dan perintah suara"},
    {"access.why.camera", "QR-код телефона и видео", "phone QR code and video", "kode QR ponsel dan video"},
    {"access.k.automation", "Автоматизация", "Automation", "Otomatisasi"},
    {"access.why.automation", "управлять другими программами: открыть папку, закрыть симулятор", "control other apps: open a folder, close a simulator", "mengendalikan aplikasi lain: membuka folder, menutup simulator"},
    {"access.denied.note", "отказ при первом запуске — включи переключатель в Настройках (или «Спросить снова» в Тарнеле)", "denied on first launch — turn the switch on in Settings (or “Ask again” in Setup)", "ditolak saat pertama dibuka — nyalakan sakelarnya di Pengaturan (atau “Tanya lagi” di Setup)"},
    {"first.title", "Нужные доступы", "Permissions needed", "Izin yang dibutuhkan"},
    {"first.intro", "«%@» спрашивает один раз, сейчас. На каждый вопрос macOS нажми «Разрешить». Передумаешь — поменяешь в Настройках или в Тарнеле.", "“%@” asks once, right now. Press “Allow” on each macOS question. Changed your mind — switch it in Settings or in Setup.", "“%@” bertanya sekali, sekarang. Tekan “Izinkan” pada setiap pertanyaan macOS. Berubah pikiran — ubah di Pengaturan atau di Setup."},
    {"first.asking", "спрашиваю…", "asking…", "bertanya…"},
    {"first.lan.later", "проверю при первом подключении телефона", "I'll check when a phone first connects", "akan kuperiksa saat ponsel pertama kali terhubung"},
    {"first.allow", "Разрешить", "Allow", "Izinkan"},
    {"first.later", "Позже", "Later", "Nanti"},
    {"first.done", "Готово", "Done", "Selesai"},
    {"first.all", "Всё на месте — можно работать", "All set — ready to work", "Semua siap — bisa bekerja"},
    {"first.fda.hint", "Путь к программе уже в буфере: в Настройках нажми «+», затем ⌘⇧G, ⌘V и Enter. Включение я увижу сам.", "The app's path is on the clipboard: in Settings press “+”, then ⌘⇧G, ⌘V and Enter. I'll notice when it's on.", "Jalur aplikasi sudah di papan klip: di Pengaturan tekan “+”, lalu ⌘⇧G, ⌘V dan Enter. Aku akan melihat saat sudah menyala."},
    {"first.wait", "жду включения в Настройках…", "waiting for the switch in Settings…", "menunggu sakelar di Pengaturan…"},
    {"first.restart", "после включения macOS попросит перезапустить программу — соглашайся", "after you turn it on, macOS asks to restart the app — agree", "setelah dinyalakan, macOS meminta membuka ulang aplikasi — setujui"},
    {"settings.access", "Доступы", "Permissions", "Izin"},
    {"settings.access.hint", "Что нужно программам вельты и что уже включено", "What the suite's apps need and what is already on", "Apa yang dibutuhkan aplikasi Velta dan apa yang sudah menyala"},
};
// clang-format on

} // namespace

namespace LMAccess {

// Turns the rows into a lookup by language and then by key. The outer level is the language so
// that t() can pick one language and search it, then move on to the next.
const QHash<QString, QHash<QString, QString>>& table() {
    // The lambda runs once, on the first call, and C++ makes that initialisation thread-safe.
    // Afterwards the map is const and can be read from several threads without a lock, which
    // matters because overview() calls t() from pool threads.
    static const QHash<QString, QHash<QString, QString>> map = [] {
        QHash<QString, QHash<QString, QString>> m;
        // A key that appears twice in kTexts raises no error: insert() replaces the earlier text,
        // so the later row wins in all three languages.
        for (const Entry& e : kTexts) {
            const QString key = QString::fromLatin1(e.key);
            // operator[] creates the inner hash for a language on its first use, so no separate
            // setup is needed. The language codes here must match those t() tries.
            m[QStringLiteral("ru")].insert(key, QString::fromUtf8(e.ru));
            // The English texts also serve any language without texts here, since t() tries "en"
            // second.
            m[QStringLiteral("en")].insert(key, QString::fromUtf8(e.en));
            m[QStringLiteral("id")].insert(key, QString::fromUtf8(e.id));
        }
        return m;
    }();
    return map;
}

// Finds the text for a key in the current language, then in English, then in Russian. With
// language() "de", "access.done" gives "Done". Placeholders such as %d in "access.pending" and %@
// in "first.intro" are returned as they stand, and the caller has to fill them in.
QString t(const QString& key) {
    const auto& all = table();
    // When the current language is already English or Russian, a code is tried twice, which costs
    // a lookup and changes nothing.
    for (const QString& code : {language(), QStringLiteral("en"), QStringLiteral("ru")}) {
        const auto texts = all.constFind(code);
        // A language without a table is skipped and not treated as an error, so an unsupported
        // code still ends in English.
        if (texts == all.cend()) continue;
        const auto text = texts->constFind(key);
        // Indonesian texts are returned unchanged, while Russian and English pass through
        // PlatformWords. The test looks at the language in which the text was found, not at the
        // one asked for. LMAccessNeed::reason follows the same rule, so keep the two in step.
        if (text != texts->cend()) return code == QLatin1String("id") ? *text : PlatformWords::apply(*text);
    }
    // A key without a row comes back as it is, so a mistyped key shows up on screen as its own
    // name, for example "access.dnoe", and not as a blank.
    return key;
}

// The key is the prefix plus the raw name, so fullDisk reads "access.k.fullDisk". A new kind needs
// its row under this prefix, or the key itself is shown as the title.
QString title(LMAccessKind kind) {
    return t(QStringLiteral("access.k.") + raw(kind));
}

// The general reason for a kind, used when an app has no wording of its own. LMAccessNeed::reason
// and LMAccess::reason both end here, so every kind needs a row under "access.why." even if each
// app that uses it has its own text.
QString why(LMAccessKind kind) {
    return t(QStringLiteral("access.why.") + raw(kind));
}

// Covers the four states granted, denied, notDetermined and unknown, each with its row under
// "access.s.". The suffix is the same raw word that the report files store, so renaming a state
// affects these keys as well as reports already saved.
QString stateText(LMAccessState state) {
    return t(QStringLiteral("access.s.") + raw(state));
}

} // namespace LMAccess
