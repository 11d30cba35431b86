/*
 * Draws a button that folds a sending panel in and out for one app, and the panel itself, with its
 * ways to send, current status and past sends. Neither widget keeps progress of its own: both read
 * LMElsewhere and LMSend and redraw when those emit changed. A press on one of the ways calls
 * LMSend, and the outcome appears at a later redraw. Everything is looked up by one key, the
 * project if there is one and the name otherwise, so button and panel must form it alike.
 */
#include "kit/devices/SendPanel.h"

#include "kit/basics/Strings.h"
#include "kit/components/Components.h"
#include "kit/components/Layouts.h"
#include "kit/devices/DevicesList.h"
#include "kit/devices/ViewParts.h"
#include "kit/hub/Version.h"
#include "kit/look/Palette.h"
#include "kit/look/Tokens.h"
#include "platform/Clipboard.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/PlatformWords.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The same blue as rgba(10,132,255,…) in the style sheet of LMSendButton; change both together.
const QColor blue(0x0A, 0x84, 0xFF);

// Takes the colour before the size, unlike LMDeviceParts::caption, so positional arguments cannot
// be carried over from one to the other.
QLabel* caption(const QString& text, std::optional<QColor> color = std::nullopt, bool bold = false,
                double points = 9, bool wrap = true) {
    return LMDeviceParts::caption(text, points, color, bold, wrap);
}

// Fainter than a default pill, 0.10 and 0.35 against 0.16 and 0.5.
QPushButton* way(const QString& title, const QString& help, std::function<void()> action) {
    QPushButton* button = LMDeviceParts::pill(title, blue, std::move(action), 0.10, 0.35);
    button->setToolTip(help);
    return button;
}

} // namespace

namespace LMSendForm {

// Job keys begin with the send key and a bar. The bar is part of the prefix so that one key cannot
// match a longer one: "Notes" looks for "Notes|", which "Notes2|x" does not start with.
int running(const QString& key, const LMElsewhere& elsewhere) {
    int count = 0;
    const QString prefix = key + QLatin1Char('|');
    for (auto it = elsewhere.jobs().begin(); it != elsewhere.jobs().end(); ++it)
        if (it.key().startsWith(prefix) && it->state == LMInstallJob::State::running) ++count;
    return count;
}

// A project without a readiness entry yields an empty value from the lookup, so the answer is
// false until something is known about it. True also proves that `project` is set, and the panel's
// link and Wi-Fi actions rely on that.
bool phone(const std::optional<QString>& project, LMDevice::Kind kind, const LMElsewhere& elsewhere) {
    if (!project) return false;
    const LMReadiness ready = elsewhere.ready().value(*project);
    return ready.contains(kind) && !ready.value(kind).missing;
}

// Parts without content are left out along with their separator: a good send without a version
// reads "✓ icon target · age", while a failed one can end in " · result". The result of a good
// send is not shown.
QString historyLine(const LMSendRecord& record, const QDateTime& now) {
    QString line = (record.ok ? QStringLiteral("✓ ") : QStringLiteral("✗ ")) + record.icon() +
                   QLatin1Char(' ') + record.target;
    if (!record.version.isEmpty()) line += QStringLiteral(" · ") + LMVersion::text(record.version);
    // The difference is in milliseconds and positive for a past date: a send 90 seconds ago passes
    // 90000.
    line += QStringLiteral(" · ") + LMElsewhere::ago(double(record.date.msecsTo(now)));
    if (!record.ok && !record.result.isEmpty()) line += QStringLiteral(" · ") + record.result;
    return line;
}

} // namespace LMSendForm

// Keeps references to `elsewhere` and `send`, so both must outlive the panel. `clipboard` may be
// null; the copy button then uses the system one.
LMSendPanel::LMSendPanel(std::optional<QString> project, QString name, std::optional<QString> appPath,
                         std::optional<QString> projectPath, QString via, LMElsewhere& elsewhere,
                         LMSend& send, Clipboard* clipboard, QWidget* parent)
    : QWidget(parent)
    , m_project(std::move(project))
    , m_name(std::move(name))
    , m_appPath(std::move(appPath))
    , m_projectPath(std::move(projectPath))
    , m_via(std::move(via))
    , m_elsewhere(elsewhere)
    , m_send(send)
    , m_clipboard(clipboard)
    , m_column(new QVBoxLayout(this)) {
    m_column->setContentsMargins(0, 0, 0, 0);
    // A change under any key redraws the whole panel, since the signals are not filtered by key.
    connect(&m_send, &LMSend::changed, this, &LMSendPanel::rebuild);
    connect(&m_elsewhere, &LMElsewhere::changed, this, &LMSendPanel::rebuild);
    rebuild();
}

// Builds everything anew from the current state instead of updating widgets in place. No pointer
// to a child may therefore be kept across calls, and anything a child remembers by itself is lost
// at the next change.
void LMSendPanel::rebuild() {
    LMLayout::clear(m_column);
    // Colours are resolved to fixed values here, so the widgets keep them until the next rebuild.
    const bool dark = lmIsDark(this);
    const QColor dim = LMInk(LMHierarchy::secondary).foreground({dark, false}, palette());
    const QColor faint = LMInk(LMHierarchy::tertiary).foreground({dark, false}, palette());
    // Must match LMSendButton::key(), or the panel would show the status and history of another
    // entry. The actions below capture it by value because this local is gone when they run.
    const QString key = m_project.value_or(m_name);

    auto* ground = new LMDeviceParts::Ground(0.04);
    auto* column = new QVBoxLayout(ground);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(8);
    m_column->addWidget(ground);

    // The device list needs a project. Without one, the explanation takes its place, and as both
    // phone checks below are then false, only AirDrop and iCloud Drive remain.
    if (m_project)
        column->addWidget(new LMDevicesList(*m_project, m_name, m_via, m_elsewhere, m_send));
    else
        column->addWidget(caption(
            LM::hostText("Проекта в ~/Projects нет — на свои устройства ставить нечем; можно AirDrop и "
                         "iCloud Drive."),
            dim));

    column->addWidget(caption(LM::hostText("Другие способы"), dim, true, 11));
    // These flags also guard the `*m_project` in the link and Wi-Fi actions: they are false
    // without a project, and m_project is not changed after construction.
    const bool iphone = LMSendForm::phone(m_project, LMDevice::Kind::iphone, m_elsewhere);
    const bool android = LMSendForm::phone(m_project, LMDevice::Kind::android, m_elsewhere);
    // The stretches at both ends keep the row centred however many buttons it gets.
    auto* first = new QHBoxLayout;
    first->addStretch(1);
    first->addWidget(way(QStringLiteral("📤 AirDrop"),
                         QStringLiteral("Системное окно AirDrop с файлом (.app в .zip, либо apk/ipa)"),
                         [this, key] { m_send.airdrop(key, m_name, m_appPath, m_projectPath); }));
    const QString linkHelp =
        PlatformWords::apply(QStringLiteral("Подписанная временная ссылка Кестрина — после Touch ID"));
    if (iphone)
        first->addWidget(way(QStringLiteral("🔗 Ссылка/QR iPhone"), linkHelp,
                             [this] { m_send.link(*m_project, m_name, LMDevice::Kind::iphone); }));
    if (android)
        first->addWidget(way(QStringLiteral("🔗 Ссылка/QR Android"), linkHelp,
                             [this] { m_send.link(*m_project, m_name, LMDevice::Kind::android); }));
    first->addStretch(1);
    column->addLayout(first);
    auto* second = new QHBoxLayout;
    second->addStretch(1);
    second->addWidget(way(QStringLiteral("☁️ iCloud Drive"),
                          QStringLiteral("Копия в «iCloud Drive/Передачи» — запасной путь"),
                          [this, key] { m_send.icloud(key, m_name, m_appPath, m_projectPath); }));
    // One showcase serves both kinds, so either phone is enough.
    if (iphone || android)
        second->addWidget(way(QStringLiteral("📶 Wi-Fi дома"),
                              QStringLiteral("Витрина Кестрина в домашней сети — телефон ставит сам"),
                              [this] { m_send.wifi(*m_project, m_name); }));
    second->addStretch(1);
    column->addLayout(second);

    // No entry for the key means nothing to report, and the whole block is left out.
    if (m_send.status().contains(key)) {
        const LMSendStatus status = m_send.status().value(key);
        // A send still running falls through to the dim colour, so only an outcome stands out.
        const QColor color =
            status.state == LMSendStatus::State::failed ? LMTokens::status::bad().resolve(dark)
            : status.state == LMSendStatus::State::done ? LMTokens::status::good().resolve(dark)
                                                        : dim;
        auto* statusRow = new QHBoxLayout;
        statusRow->setSpacing(5);
        if (status.state == LMSendStatus::State::running) {
            auto* working = new LMWorking(std::nullopt, 12);
            working->setObjectName(QStringLiteral("sending"));
            statusRow->addWidget(working, 0, Qt::AlignTop);
        }
        QLabel* line = caption(status.text, color, true);
        line->setObjectName(QStringLiteral("status"));
        statusRow->addWidget(line, 1, Qt::AlignTop);
        column->addLayout(statusRow);
        // The build action dereferences m_project, hence the second condition even when a build is
        // offered.
        if (status.offerBuild && m_project)
            column->addWidget(
                way(QStringLiteral("🔨 Собрать в фоне"),
                    QStringLiteral("Кестрин соберёт apk/ipa под платформу и будет держать готовым"),
                    [this] { m_send.buildInBackground(*m_project); }),
                0, Qt::AlignLeft);
        for (const auto& [label, address] : status.links) {
            auto* row = new QHBoxLayout;
            row->setSpacing(8);
            // An address that yields no code still gets its text and copy button.
            if (const std::optional<QImage> code = LMSend::qr(address)) {
                auto* tile = new QLabel;
                // Fast scaling does not blend neighbouring pixels, so the code's squares stay
                // hard-edged at 92 by 92.
                tile->setPixmap(
                    QPixmap::fromImage(code->scaled(92, 92, Qt::IgnoreAspectRatio, Qt::FastTransformation)));
                // White behind and around the code keeps it readable on a dark ground.
                tile->setStyleSheet(QStringLiteral("background: white; border-radius: 6px; padding: 4px;"));
                row->addWidget(tile, 0, Qt::AlignTop);
            }
            auto* texts = new QVBoxLayout;
            texts->setSpacing(4);
            texts->addWidget(caption(label, std::nullopt, true));
            // The caption's 9-point font is replaced by a smaller monospaced one, and the text can
            // be selected by hand as well as copied with the button.
            QLabel* where = caption(address, dim);
            where->setFont(QFont(QStringLiteral("monospace"), 8));
            where->setTextInteractionFlags(Qt::TextSelectableByMouse);
            texts->addWidget(where);
            // `address` is captured by value, as the status copy it belongs to ends with this
            // rebuild.
            QPushButton* copy =
                way(QStringLiteral("📋 Скопировать"), QStringLiteral("Скопировать ссылку"), [this, address] {
                    Clipboard& board = m_clipboard ? *m_clipboard : Clipboard::system();
                    board.clear();
                    board.setText(address);
                });
            copy->setObjectName(QStringLiteral("copy"));
            texts->addWidget(copy, 0, Qt::AlignLeft);
            texts->addStretch(1);
            row->addLayout(texts, 1);
            column->addLayout(row);
        }
    }

    const QList<LMSendRecord> history = m_send.history(key);
    if (!history.isEmpty()) {
        column->addWidget(caption(LM::hostText("Куда отправлял"), dim, true, 11));
        // Takes the first five records in the order LMSend gives them; a shorter list is shown
        // whole.
        for (const LMSendRecord& record : history.mid(0, 5)) {
            const QColor color =
                record.ok ? LMColor::lmDim().resolve(dark) : LMTokens::status::bad().resolve(dark);
            QLabel* line =
                caption(LMSendForm::historyLine(record, Clock::shared().now()), color, false, 9, false);
            line->setObjectName(QStringLiteral("history"));
            column->addWidget(line);
        }
    }
    column->addWidget(caption(
        LM::hostText("🔒 Только свои устройства и вход владельца (Touch ID / пароль). Маки — "
                     "шифрованный канал Кордана, телефоны — Кестрин (кабель / Wi-Fi по https), ссылки "
                     "подписаны и живут ограниченное время."),
        faint));
}

// Whether the panel is open is kept in LMElsewhere under the key, not here, so a button created
// while its key is open shows the panel at once.
LMSendButton::LMSendButton(std::optional<QString> project, QString name, std::optional<QString> appPath,
                           std::optional<QString> projectPath, QString via, LMElsewhere& elsewhere,
                           LMSend& send, QWidget* parent)
    : QWidget(parent)
    , m_project(std::move(project))
    , m_name(std::move(name))
    , m_appPath(std::move(appPath))
    , m_projectPath(std::move(projectPath))
    , m_via(std::move(via))
    , m_elsewhere(elsewhere)
    , m_send(send)
    , m_column(new QVBoxLayout(this))
    , m_button(new QPushButton)
    , m_spinner(new LMWorking(std::nullopt, 12))
    , m_count(new QLabel)
    , m_chevron(new QLabel) {
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(6);
    // Alpha runs from 0 to 255 here: 36 is about 14 % for the fill, 128 about 50 % for the border.
    m_button->setStyleSheet(QStringLiteral(
        "QPushButton { background: rgba(10,132,255,36); border: 1px solid rgba(10,132,255,128);"
        " border-radius: 10px; padding: 0; }"));
    m_button->setObjectName(QStringLiteral("send"));
    m_button->setToolTip(
        LM::hostText("На свои Маки, iPhone и Android, по AirDrop, ссылкой/QR, через iCloud Drive или Wi-Fi"));
    // The label, the running installs' indicator and number, and the chevron, in one row.
    auto* row = new QHBoxLayout(m_button);
    row->setContentsMargins(8, 3, 8, 3);
    row->setSpacing(4);
    // The button has no text of its own to size itself by, so the row's contents must set its
    // minimum size.
    row->setSizeConstraint(QLayout::SetMinimumSize);
    QLabel* title = caption(LM::hostText("📲 Отправить / Установить"), std::nullopt, true, 11, false);
    m_count->setFont(title->font());
    m_count->setObjectName(QStringLiteral("running"));
    m_spinner->setObjectName(QStringLiteral("installing"));
    for (QWidget* part : {static_cast<QWidget*>(title), static_cast<QWidget*>(m_spinner),
                          static_cast<QWidget*>(m_count), static_cast<QWidget*>(m_chevron)}) {
        // Lets presses through to the button underneath, so the whole capsule reacts.
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(part, 0, Qt::AlignVCenter);
    }
    connect(m_button, &QPushButton::clicked, this, &LMSendButton::toggle);
    m_column->addWidget(m_button, 0, Qt::AlignLeft);
    connect(&m_elsewhere, &LMElsewhere::changed, this, &LMSendButton::rebuild);
    // Has to follow the layout code above: the spinner and count are created without a parent, and
    // showing them before the row adopts them would open them as separate windows.
    rebuild();
}

LMSendButton* LMSendButton::installElsewhere(const QString& project, const QString& name,
                                             const QString& via) {
    // An id that is not one folder name names no project: no path is made of it, no tool gets it.
    if (!LMElsewhere::safeId(project))
        return new LMSendButton(std::nullopt, name, std::nullopt, std::nullopt, via);
    return new LMSendButton(project, name, std::nullopt,
                            Paths::home() + QStringLiteral("/Projects/") + project, via);
}

// Only writes the new open state; the panel is made or removed in rebuild, which runs on
// LMElsewhere's changed signal.
void LMSendButton::toggle() {
    const bool open = m_elsewhere.open().contains(key());
    m_elsewhere.setOpen(key(), !open);
    // `open` still holds the state before the press, so the refresh happens on opening and not on
    // closing.
    if (!open && m_project) {
        m_elsewhere.refresh(*m_project);
        m_send.refresh(*m_project);
    }
}

void LMSendButton::rebuild() {
    const int running = LMSendForm::running(key(), m_elsewhere);
    const bool open = m_elsewhere.open().contains(key());
    m_spinner->setVisible(running > 0);
    m_count->setVisible(running > 0);
    m_count->setText(QString::number(running));
    m_chevron->setPixmap(QPixmap::fromImage(
        lmIcon(open ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down"), {8, 8})));
    // Acts only when the open state and the panel disagree. While it stays open, the panel keeps
    // itself current through its own connections.
    if (open && !m_panel) {
        m_panel = new LMSendPanel(m_project, m_name, m_appPath, m_projectPath, m_via, m_elsewhere, m_send);
        m_column->addWidget(m_panel);
    } else if (!open && m_panel) {
        // Deletion is deferred because this can run inside a signal the panel also listens to.
        // Clearing the pointer at once lets a quick reopening create a new panel.
        m_panel->deleteLater();
        m_panel = nullptr;
    }
}
