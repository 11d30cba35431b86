/*
 * Draws one project's card of devices and starts installs from it. Nothing is updated in place: a
 * change signal from m_elsewhere or m_send leads to rebuild, which empties the column and draws it
 * again from freshly computed rows. Besides its constructor arguments the widget keeps two pieces
 * of state between drawings: m_confirm, the open question, and m_seen, the device list last
 * compared with the live one. Buttons either set m_confirm and redraw, or call m_elsewhere and let
 * its signal bring the next redraw. A heavy install passes through a question first, a light one
 * starts at the click.
 */
#include "kit/devices/DevicesList.h"

#include "kit/basics/Strings.h"
#include "kit/components/Components.h"
#include "kit/components/Layouts.h"
#include "kit/devices/DevicesForm.h"
#include "kit/devices/ViewParts.h"
#include "kit/look/Palette.h"
#include "kit/look/Tokens.h"
#include "platform/Clock.h"
#include "platform/PlatformWords.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// These four stay the same in light and dark themes, unlike the colours that rebuild resolves for
// the current theme.
const QColor blue(0x0A, 0x84, 0xFF);
const QColor orange(0xFF, 0x95, 0x00);
const QColor green(0x34, 0xC7, 0x59);
const QColor red(0xFF, 0x3B, 0x30);

// Reorders the shared helper's arguments so that the ones this card varies most come first;
// without a colour the helper gets nullopt.
QLabel* caption(const QString& text, std::optional<QColor> color = std::nullopt, bool bold = false,
                double points = 10, bool wrap = true) {
    return LMDeviceParts::caption(text, points, color, bold, wrap);
}

// Fixes the two numeric settings of the shared helper, so the pills of this card look alike and
// differ by colour and enabled state.
QPushButton* pill(const QString& text, const QColor& color, std::function<void()> action,
                  bool enabled = true) {
    return LMDeviceParts::pill(text, color, std::move(action), 0.16, 0.5, enabled);
}

} // namespace

// m_seen starts as the list known at construction, so those devices are not written to the book
// from here; a later difference is. The references must outlive the widget, which holds for the
// shared objects used by default.
LMDevicesList::LMDevicesList(QString project, QString name, QString via, LMElsewhere& elsewhere, LMSend& send,
                             QWidget* parent)
    : QWidget(parent)
    , m_project(std::move(project))
    , m_name(std::move(name))
    , m_via(std::move(via))
    , m_elsewhere(elsewhere)
    , m_send(send)
    , m_column(new QVBoxLayout(this))
    , m_seen(elsewhere.devices()) {
    m_column->setContentsMargins(0, 0, 0, 0);
    connect(&m_elsewhere, &LMElsewhere::changed, this, &LMDevicesList::devicesChanged);
    connect(&m_send, &LMSend::changed, this, &LMDevicesList::rebuild);
    rebuild();
}

void LMDevicesList::devicesChanged() {
    // A new live list is remembered in the book, once per change.
    if (m_elsewhere.devices() != m_seen) {
        // Stored before the loop, so the same list arriving with the next signal is not saved
        // again.
        m_seen = m_elsewhere.devices();
        // Holds back whatever m_send would emit while the devices are remembered and saved, which
        // would otherwise run rebuild in the middle of the loop. It ends with this block, and the
        // rebuild below then draws the result once.
        const QSignalBlocker quiet(&m_send);
        for (const LMDevice& device : m_seen)
            m_send.remember(device, std::nullopt);
        m_send.save();
    }
    // Runs even when the devices are the same, because notes, readiness, jobs and the loading
    // state arrive through the same signal.
    rebuild();
}

// Widgets from the previous drawing are discarded, so no pointer to them may be kept across calls.
// Anything that has to survive a redraw belongs in a member, as m_confirm does. Changing m_confirm
// emits no signal, so the handlers that open or cancel a question call this themselves.
void LMDevicesList::rebuild() {
    LMLayout::clear(m_column);
    const bool dark = lmIsDark(this);
    const QColor dim = LMInk(LMHierarchy::secondary).foreground({dark, false}, palette());
    const QList<LMDevicesForm::Row> rows =
        LMDevicesForm::rows(m_project, m_elsewhere, m_send, Clock::shared().now());
    // Derived from the same rows that are drawn below, so the count on the button agrees with what
    // the card shows.
    const QList<LMDevice> targets = LMDevicesForm::targets(m_project, rows, m_send);

    // Created without a parent: adding it to m_column, the layout of this widget, hands over
    // ownership.
    auto* card = new LMDeviceParts::Ground(0.05);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(6);
    m_column->addWidget(card);

    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    header->addWidget(caption(LM::hostText("На моё устройство"), dim, true, 11, false));
    header->addStretch(1);
    // With a single target the button in its own row already does the job.
    if (targets.size() >= 2) {
        QStringList names;
        for (const LMDevice& d : targets)
            names.append(d.name);
        // The handler keeps its own copy of the targets, since the local list is gone by the time
        // of a click. A light install therefore covers the devices counted on the label.
        QPushButton* all =
            pill(QStringLiteral("⤓ На все мои (") + QString::number(targets.size()) + QLatin1Char(')'), blue,
                 [this, targets] {
                     // One heavy target is enough to ask first. Readiness is looked up at the
                     // click, and an unknown project or kind yields a default LMReady, which is
                     // not heavy. Macs are marked heavy when the project has a build.sh, so a
                     // single Mac among the targets opens the question.
                     const bool heavy = std::any_of(targets.begin(), targets.end(), [&](const LMDevice& d) {
                         return m_elsewhere.ready().value(m_project).value(d.kind).heavy;
                     });
                     if (heavy) {
                         m_confirm = QStringLiteral("*");
                         rebuild();
                     } else {
                         m_elsewhere.installMany(m_project, m_name, targets, m_via);
                     }
                 });
        all->setObjectName(QStringLiteral("all"));
        all->setToolTip(
            QStringLiteral("Поставить или обновить на всех устройствах в сети, где нет этой версии: ") +
            names.join(QStringLiteral(", ")));
        header->addWidget(all);
    }
    if (m_elsewhere.loading()) {
        auto* loading = new LMWorking(std::nullopt, 12);
        loading->setObjectName(QStringLiteral("loading"));
        header->addWidget(loading);
    }
    auto* again = new QPushButton;
    again->setFlat(true);
    again->setIcon(QIcon(QPixmap::fromImage(lmIcon(QStringLiteral("arrow.clockwise"), {14, 14}))));
    again->setToolTip(LM::hostText("Обновить список"));
    // A second request for the same project would be dropped during loading anyway, so the button
    // shows that by being disabled.
    again->setEnabled(!m_elsewhere.loading());
    connect(again, &QPushButton::clicked, this, [this] {
        m_elsewhere.refresh(m_project);
        m_send.refresh(m_project);
    });
    header->addWidget(again);
    column->addLayout(header);

    // The question is drawn from m_confirm alone, so it stays open across redraws caused by other
    // changes, and its count follows the current targets.
    if (m_confirm == QLatin1String("*")) {
        column->addWidget(caption(
            LM::hostText(
                "⚠️ Где готовой сборки нет — сначала сборка: Маки "
                "собирают "
                "сами, apk/ipa для "
                "телефонов — этот Мак, по одному. Будет долго."),
            orange, false, 9));
        auto* answers = new QHBoxLayout;
        answers->addStretch(1);
        answers->addWidget(
            pill(QStringLiteral("Да, на все (") + QString::number(targets.size()) + QLatin1Char(')'), orange,
                 [this] {
                     // Cleared first, so a redraw triggered during installMany no longer shows the
                     // question.
                     m_confirm.reset();
                     // Computed again at the click because time may have passed since the question
                     // was drawn: a device that went offline or began installing meanwhile is left
                     // out.
                     const QList<LMDevice> now = LMDevicesForm::targets(
                         m_project,
                         LMDevicesForm::rows(m_project, m_elsewhere, m_send, Clock::shared().now()), m_send);
                     m_elsewhere.installMany(m_project, m_name, now, m_via);
                     // Closes the question on screen even if installMany emitted nothing.
                     rebuild();
                 }));
        answers->addWidget(pill(QStringLiteral("Отмена"), dim, [this] {
            m_confirm.reset();
            rebuild();
        }));
        answers->addStretch(1);
        column->addLayout(answers);
    }
    // While loading, an empty list just means that no answer has come yet, so the text waits.
    if (rows.isEmpty() && !m_elsewhere.loading())
        column->addWidget(caption(LM::hostText("Устройств не видно"), dim, false, 11));

    for (const LMDevicesForm::Row& r : rows) {
        auto* rowBox = new QVBoxLayout;
        rowBox->setSpacing(3);
        auto* main = new QHBoxLayout;
        main->setSpacing(7);
        main->addWidget(caption(LMDevice::icon(r.device.kind), std::nullopt, false, 15, false));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        texts->addWidget(caption(r.device.name, std::nullopt, true, 11, false));
        texts->addWidget(caption(r.facts, dim, false, 9, false));
        main->addLayout(texts);
        main->addStretch(1);
        QColor dotColor = r.device.online ? green : QColor(128, 128, 128, 153);
        main->addWidget(new LMStatusDot(dotColor, 6));
        main->addWidget(
            caption(LM::hostText(r.device.online ? "в сети" : "не в сети"), dim, false, 9, false));
        // The job is optional, so its presence is checked before its state is read.
        const bool running = r.job && r.job->state == LMInstallJob::State::running;
        if (running) {
            auto* working = new LMWorking(std::nullopt, 12);
            working->setObjectName(QStringLiteral("installing-") + r.device.id);
            main->addWidget(working);
            if (r.device.kind != LMDevice::Kind::mac)
                main->addWidget(pill(QStringLiteral("Стоп"), dim,
                                     [this, d = r.device] { m_elsewhere.cancel(m_project, d); }));
        } else if (!r.pill.isEmpty()) {
            // The device and its heavy flag are copied into the handler because the rows live only
            // as long as this call.
            QPushButton* install = pill(
                r.pill, blue,
                [this, d = r.device, heavy = r.ready.heavy] {
                    if (heavy) {
                        // m_confirm holds one value, so opening this question closes one open for
                        // another device or for all.
                        m_confirm = d.id;
                        rebuild();
                    } else {
                        m_elsewhere.install(m_project, m_name, d, false, m_via);
                    }
                },
                r.device.online);
            install->setObjectName(QStringLiteral("install-") + r.device.id);
            // An offline device keeps its button, disabled, and the tooltip tells how to make it
            // usable.
            install->setToolTip(r.device.online
                                    ? r.pill + QStringLiteral(" «") + m_name + QStringLiteral("» на «") +
                                          r.device.name + QStringLiteral("»")
                                    : LM::hostText("Устройство не в сети — включи его и обнови список"));
            main->addWidget(install);
        }
        rowBox->addLayout(main);
        // An empty m_confirm compares unequal to every id, so without a question no row is
        // confirming.
        const bool confirming = m_confirm == r.device.id;
        // A job of any state, finished ones included, replaces the verdict and readiness lines
        // with its own output below; an open question hides them too.
        if (!r.job && !confirming && !r.verdictLine.isEmpty())
            rowBox->addWidget(caption(
                r.verdictLine, r.verdict.kind == LMSend::Verdict::Kind::same ? green : blue, false, 9));
        if (!r.job && !confirming && !r.ready.text.isEmpty()) {
            // Missing is tested before heavy and wins if both are set; the colour below follows
            // the same order.
            const QString mark = r.ready.missing ? QStringLiteral("— ")
                                 : r.ready.heavy ? QStringLiteral("⚠️ ")
                                                 : QStringLiteral("✓ ");
            const QColor color = r.ready.missing ? LMColor::lmDim().resolve(dark)
                                 : r.ready.heavy ? LMTokens::status::warn().resolve(dark)
                                                 : LMTokens::status::good().resolve(dark);
            rowBox->addWidget(caption(mark + r.ready.text, color, false, 9));
        }
        if (confirming) {
            // Names the machine that will be busy: a Mac builds for itself, while phone builds run
            // here. An Android row whose readiness says there is no build shows that text, a full
            // stop, and then that this Mac will be busy.
            rowBox->addWidget(caption(
                LM::hostText("⚠️ Сначала сборка: ") + r.ready.text + QStringLiteral(". ") +
                    PlatformWords::apply((r.device.kind == LMDevice::Kind::mac ? QStringLiteral("Тот Мак")
                                                                               : QStringLiteral("Этот Мак")) +
                                         QStringLiteral(" будет занят.")),
                orange, false, 9));
            auto* answers = new QHBoxLayout;
            answers->addStretch(1);
            // Passes true for build, where the plain install button passes false. The question is
            // cleared first, so a redraw during the call comes without it.
            answers->addWidget(pill(QStringLiteral("Да, собрать и установить"), orange, [this, d = r.device] {
                m_confirm.reset();
                m_elsewhere.install(m_project, m_name, d, true, m_via);
            }));
            answers->addWidget(pill(QStringLiteral("Отмена"), dim, [this] {
                m_confirm.reset();
                rebuild();
            }));
            answers->addStretch(1);
            rowBox->addLayout(answers);
        }
        if (r.job) {
            for (const QString& line : r.job->lines) {
                QLabel* l = caption(line, dim, false, 9, false);
                // Replaces the font the caption helper set, so tool output keeps its columns.
                l->setFont(QFont(QStringLiteral("monospace"), 9));
                rowBox->addWidget(l);
            }
            // The result stays empty until there is an outcome to show; a state other than done
            // colours it red.
            if (!r.job->result.isEmpty())
                rowBox->addWidget(
                    caption(r.job->result, r.job->state == LMInstallJob::State::done ? green : red, true, 9));
        }
        column->addLayout(rowBox);
    }
    for (const QString& note : m_elsewhere.notes())
        column->addWidget(caption(note, dim, false, 9));
}
