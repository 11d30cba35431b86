/*
 * Builds the device tab's widgets once and afterwards only updates them from the model. User
 * actions go to DevicesModel, whose changed() signal runs refresh(), and refresh() brings the
 * widgets in line with the current form. Rows are the exception: they are built anew, but only
 * when the listing differs from the one last shown. The revocation dialog also follows the state,
 * opening when a device waits for confirmation and closing when none does. The first listing is
 * started by the first show event, not by the constructor.
 */
#include "app/devices/DevicesView.h"

#include "app/common/L10n.h"
#include "app/devices/DevicesModel.h"
#include "app/ui/ViewParts.h"
#include "kit/components/Layouts.h"
#include "kit/glass/GlassBackground.h"
#include "platform/Symbols.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// A symbol drawn in the text colour of the palette in force when it paints.
class SymbolIcon final : public QWidget {
public:
    SymbolIcon(QString name, int side)
        : m_name(std::move(name)) {
        setFixedSize(side, side);
    }

protected:
    // The picture is requested in device pixels and then tagged with the ratio, so it keeps its
    // logical size and stays crisp: a side of 28 at ratio 2 gives a 56-pixel image drawn over 28
    // units. Asking for it on each paint lets a palette change take effect without extra code.
    void paintEvent(QPaintEvent*) override {
        const qreal ratio = devicePixelRatioF();
        QImage picture = Symbols::image(m_name, size() * ratio, palette().color(QPalette::WindowText));
        picture.setDevicePixelRatio(ratio);
        QPainter(this).drawImage(QPoint(0, 0), picture);
    }

private:
    const QString m_name;
};

// A row of the list: icon, name with creation time, and the revoke button for other devices.
QWidget* deviceRow(const DevicesModel::Row& row, const std::function<void()>& revoke) {
    // Created without a parent; the layout it is added to takes it over.
    auto* widget = new QWidget;
    auto* line = new QHBoxLayout(widget);
    line->setContentsMargins(4, 6, 4, 6);
    line->setSpacing(12);
    line->addWidget(new SymbolIcon(row.symbol, 28));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(ViewText::headline(row.title));
    texts->addWidget(ViewText::secondary(row.created, true));
    line->addLayout(texts);
    line->addStretch(1);
    if (row.revocable) {
        auto* button = new QPushButton(localized(QStringLiteral("Отозвать доступ")));
        QPalette p = button->palette();
        p.setColor(QPalette::ButtonText, ViewParts::color(ViewParts::Ink::red, p));
        button->setPalette(p);
        // The button is the connection's context object, so the callback goes away together with
        // the button when the rows are rebuilt.
        QObject::connect(button, &QPushButton::clicked, button, revoke);
        line->addWidget(button);
    }
    return widget;
}

} // namespace

// The model is a child of the view and is destroyed with it. That can happen while one of its
// coroutines is still waiting, which the model's own QPointer checks cover.
DevicesView::DevicesView(QWidget* parent)
    : QWidget(parent)
    , m_model(new DevicesModel(this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(12);
    column->addWidget(ViewText::title(localized(QStringLiteral("Мои устройства"))));
    column->addWidget(ViewText::secondary(localized(
        QStringLiteral("У каждого устройства свой ключ. Потеряли телефон — отзовите доступ: его ключ "
                       "удаляется из всех копий, а приложение на нём стирает свои данные."))));

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->viewport()->setAutoFillBackground(false);
    auto* listHost = new QWidget;
    listHost->setAutoFillBackground(false);
    auto* listColumn = new QVBoxLayout(listHost);
    listColumn->setContentsMargins(0, 0, 0, 0);
    // The rows get a container of their own, so clearing their layout leaves the spinner and the
    // stretches around it untouched.
    m_rows = new QWidget;
    m_rowsLayout = new QVBoxLayout(m_rows);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(2);
    listColumn->addWidget(m_rows);
    m_spinner = new QProgressBar;
    // An equal minimum and maximum of 0 makes the bar a busy indicator with no percentage.
    m_spinner->setRange(0, 0);
    m_spinner->setTextVisible(false);
    m_spinner->setFixedSize(80, 8);
    // The two stretches centre the spinner in the free space; once it is hidden, they keep the
    // rows at the top.
    listColumn->addStretch(1);
    listColumn->addWidget(m_spinner, 0, Qt::AlignCenter);
    listColumn->addStretch(1);
    // QScrollArea::setWidget() switches autoFillBackground on for the widget it receives, so the
    // flag has to be cleared again after this call.
    scroll->setWidget(listHost);
    // The list lies on the window's own background.
    listHost->setAutoFillBackground(false);
    column->addWidget(scroll, 1);

    auto* box = new QWidget;
    auto* boxColumn = new QVBoxLayout(box);
    boxColumn->setContentsMargins(16, 14, 16, 14);
    boxColumn->setSpacing(10);
    boxColumn->addWidget(ViewText::headline(localized(QStringLiteral("Подключить телефон"))));
    auto* nameRow = new QHBoxLayout;
    m_name = new QLineEdit;
    m_name->setPlaceholderText(localized(QStringLiteral("Имя телефона, например «iPhone»")));
    nameRow->addWidget(m_name, 1);
    m_pair = new QPushButton(localized(QStringLiteral("Показать QR-код")));
    nameRow->addWidget(m_pair);
    boxColumn->addLayout(nameRow);

    m_panel = new QWidget;
    auto* panelRow = new QHBoxLayout(m_panel);
    panelRow->setContentsMargins(0, 0, 0, 0);
    panelRow->setSpacing(16);
    m_qr = new QLabel;
    m_qr->setTextFormat(Qt::PlainText);
    m_qr->setFixedSize(qrSide, qrSide);
    panelRow->addWidget(m_qr, 0, Qt::AlignTop);
    auto* steps = new QVBoxLayout;
    steps->setSpacing(8);
    auto* first =
        new QLabel(localized(QStringLiteral("1. Откройте Аркел на телефоне → «Подключить по QR».")));
    first->setTextFormat(Qt::PlainText);
    first->setWordWrap(true);
    steps->addWidget(first);
    auto* second = new QLabel(localized(QStringLiteral("2. Наведите камеру на код.")));
    second->setTextFormat(Qt::PlainText);
    steps->addWidget(second);
    m_reveal = new QPushButton(localized(QStringLiteral("Телефон отсканировал — показать код")));
    steps->addWidget(m_reveal, 0, Qt::AlignLeft);
    m_enterCode = new QLabel(localized(QStringLiteral("3. Введите код:")));
    m_enterCode->setTextFormat(Qt::PlainText);
    steps->addWidget(m_enterCode);
    m_code = new QLabel;
    m_code->setTextFormat(Qt::PlainText);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(30);
    mono.setBold(true);
    m_code->setFont(mono);
    m_code->setTextInteractionFlags(Qt::TextSelectableByMouse);
    steps->addWidget(m_code);
    auto* done = new QPushButton(localized(QStringLiteral("Готово")));
    steps->addWidget(done, 0, Qt::AlignLeft);
    steps->addStretch(1);
    panelRow->addLayout(steps, 1);
    boxColumn->addWidget(m_panel);
    m_message = ViewText::secondary({}, true);
    m_message->setObjectName(QStringLiteral("message"));
    boxColumn->addWidget(m_message);
    column->addWidget(glassCard(box));

    connect(m_model, &DevicesModel::changed, this, &DevicesView::refresh);
    // textEdited fires only for the user's typing, unlike textChanged. The setText() in refresh()
    // therefore does not come back here as another setName().
    connect(m_name, &QLineEdit::textEdited, m_model, &DevicesModel::setName);
    // The task is dropped on purpose: a QCoro task starts running when called and goes on without
    // its handle. Its result reaches the view through changed().
    connect(m_pair, &QPushButton::clicked, this, [this] { (void)m_model->pair(); });
    connect(m_reveal, &QPushButton::clicked, m_model, &DevicesModel::revealCode);
    connect(done, &QPushButton::clicked, this, [this] { (void)m_model->finishPairing(); });
    // Brings the widgets to the initial state: spinner on, pairing panel hidden, pair button
    // disabled. No rows are built, since neither the model nor m_shownDevices holds a listing yet.
    refresh();
}

DevicesView::~DevicesView() = default;

// Show events also arrive when the tab is hidden and shown again, so m_started limits the
// automatic listing to the first one.
void DevicesView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_started) return;
    m_started = true;
    (void)m_model->reload();
}

void DevicesView::rebuildRows() {
    LMLayout::clear(m_rowsLayout);
    const QList<Device> devices = m_model->state().devices.value_or(QList<Device>{});
    for (qsizetype i = 0; i < devices.size(); ++i) {
        // A copy, because the callback keeps the device after this list is gone and the model may
        // have replaced its own by the time of the click.
        const Device device = devices.at(i);
        // By position and value: the model checks that the row still shows this device.
        m_rowsLayout->addWidget(
            deviceRow(DevicesModel::row(device), [this, i, device] { m_model->askRevoke(i, device); }));
    }
}

// Runs in full on every changed(), including once per typed character, so each step must be
// harmless when repeated with the same state.
void DevicesView::refresh() {
    const DevicesModel::State& state = m_model->state();
    const DevicesModel::Form f = m_model->form();

    // Rows are rebuilt only when the listing changed, so a button is never deleted under its click.
    if (state.devices != m_shownDevices) {
        // Recorded before the rebuild so that later calls with the same listing leave the rows
        // alone.
        m_shownDevices = state.devices;
        rebuildRows();
    }
    m_spinner->setVisible(f.spinner);

    // setText() moves the cursor to the end, so it is called only on a real difference. While the
    // user types, the two already match; they differ when the model clears the name after a
    // successful pairing.
    if (m_name->text() != state.name) m_name->setText(state.name);
    m_pair->setEnabled(f.pairEnabled);

    m_panel->setVisible(f.panel);
    if (f.panel) {
        // The code is scaled to device pixels and tagged with the ratio: at ratio 1.5 the 220-unit
        // side becomes 330 pixels and still fills the 220-unit label.
        const qreal ratio = devicePixelRatioF();
        const int side = qRound(qrSide * ratio);
        // Nearest-neighbour scaling keeps every module a sharp square of the code's two colours.
        QPixmap qr =
            QPixmap::fromImage(f.qr.scaled(side, side, Qt::IgnoreAspectRatio, Qt::FastTransformation));
        qr.setDevicePixelRatio(ratio);
        m_qr->setPixmap(qr);
    } else {
        m_qr->clear();
    }
    m_reveal->setVisible(f.panel && !f.codeShown);
    // No panel test is needed here, because form() sets codeShown only while a pairing exists.
    m_enterCode->setVisible(f.codeShown);
    m_code->setVisible(f.codeShown);
    m_code->setText(f.code);

    m_message->setVisible(f.message.has_value());
    m_message->setText(f.message.value_or(QString()));

    // The state may change again while the question is open; the m_dialog test keeps that from
    // opening a second dialog.
    if (f.confirming && !m_dialog) {
        auto* dialog = new QMessageBox(this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setIcon(QMessageBox::Warning);
        dialog->setText(localized(QStringLiteral("Отозвать доступ?")));
        dialog->setWindowTitle(localized(QStringLiteral("Отозвать доступ?")));
        QPushButton* revoke =
            dialog->addButton(localized(QStringLiteral("Отозвать доступ")), QMessageBox::DestructiveRole);
        dialog->addButton(QMessageBox::Cancel);
        // Cancel is the default button, so pressing Return does not revoke anything.
        dialog->setDefaultButton(QMessageBox::Cancel);
        // m_dialog must be emptied first. Both model calls emit changed() before they return, and
        // the nested refresh() would otherwise find a dialog with nothing to confirm and call
        // close() on the one that is just finishing.
        connect(dialog, &QMessageBox::finished, this, [this, dialog, revoke] {
            m_dialog = nullptr;
            // However the dialog closes, the waiting device is let go; only its button revokes.
            if (dialog->clickedButton() == revoke)
                (void)m_model->revoke();
            else
                m_model->cancelRevoke();
        });
        m_dialog = dialog;
        // open() does not block; the answer arrives later through the finished handler above.
        dialog->open();
    } else if (!f.confirming && m_dialog) {
        // Reached when the confirmation is dropped by something other than the dialog. Closing it
        // runs the finished handler, which takes the cancel branch because the revoke button was
        // not clicked.
        m_dialog->close();
    }
}
