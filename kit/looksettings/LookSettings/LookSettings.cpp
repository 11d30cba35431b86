/*
 * Holds the settings view and the pieces its tabs share: labelled rows, painted tiles, a tile
 * grid, cached thumbnails and captions. A control writes to Look::shared(), whose changed signal
 * runs lookChanged(); that publishes the look when its choice key has moved and the change passes
 * the test, and then calls refresh(), which redraws the view and the tab on show. setTab()
 * replaces the tab instead of keeping all of them. A picked or generated picture joins the view's
 * names before it is set on the look, since that change redraws the tiles.
 */
#include "kit/looksettings/LookSettings/Tabs.h"

#include "kit/basics/Strings.h"
#include "kit/components/Layouts.h"
#include "kit/components/Skins.h"
#include "kit/look/Look.h"
#include "kit/look/LookImages.h"
#include "kit/looksettings/LookForms.h"
#include "kit/looksettings/LookGear.h"
#include "platform/FileDialogs.h"

#include <QBuffer>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHash>
#include <QImageReader>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <cmath>

// ---- shared pieces

LMLookTab::LMLookTab(LMLookSettings& view)
    : m_view(view)
    , m_column(new QVBoxLayout(this)) {
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(14);
}

// The layout makes the label and the control children of the returned widget, so a tab can hide
// the whole row at once. A compact view puts the label above the control; otherwise they stand
// side by side with the control 220 wide.
QWidget* LMLookTab::row(QLabel* label, QWidget* control) {
    auto* item = new QWidget;
    if (m_view.compact()) {
        auto* column = new QVBoxLayout(item);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        column->addWidget(label);
        column->addWidget(control);
    } else {
        auto* line = new QHBoxLayout(item);
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(label);
        line->addStretch(1);
        control->setFixedWidth(220);
        line->addWidget(control);
    }
    return item;
}

LMTile::LMTile(double height, Paint paint, QWidget* parent)
    : QAbstractButton(parent)
    , m_height(height)
    , m_paint(std::move(paint)) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void LMTile::setTileHeight(double height) {
    if (height == m_height) return;
    m_height = height;
    updateGeometry();
}

QSize LMTile::sizeHint() const {
    return {58, static_cast<int>(std::ceil(m_height))};
}

void LMTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    m_paint(painter, rect(), *this);
}

LMTileGrid::LMTileGrid(int columns, double minWidth, int spacing, QWidget* parent)
    : QWidget(parent)
    , m_columns(columns)
    , m_minWidth(minWidth)
    , m_spacing(spacing) {
    setSizePolicy(LMLayout::wrapping(QSizePolicy::Preferred, QSizePolicy::Preferred));
}

void LMTileGrid::addTile(QWidget* tile) {
    tile->setParent(this);
    m_tiles.append(tile);
    // setParent() leaves a widget hidden, and a grid already on screen would not show it later.
    tile->show();
    updateGeometry();
    // A new tile doesn't always resize the grid, so resizeEvent() can't be relied on to place it.
    place();
}

void LMTileGrid::clear() {
    // Later: a tile may be handling its own click.
    for (QWidget* tile : m_tiles) {
        // Hidden at once, as the deletion waits for the event loop and new tiles take the same
        // places.
        tile->hide();
        tile->deleteLater();
    }
    m_tiles.clear();
    updateGeometry();
}

int LMTileGrid::columnsFor(int width) const {
    if (m_columns > 0) return m_columns;
    // A row of n tiles needs n widths and n - 1 gaps, so one gap is added to the width before
    // dividing: (320 + 8) / (58 + 8) is 4.97, which gives 4. The minimum of 1 matters, as place()
    // divides by the result and the row loops step by it.
    return std::max(1, static_cast<int>((width + m_spacing) / (m_minWidth + m_spacing)));
}

// Must count rows just as place() lays them out, or the last row is cut or leaves a hole. Each row
// is as high as its tallest tile: five tiles 46 high in four columns with a gap of 8 need 46 + 8 +
// 46 = 100.
int LMTileGrid::heightForWidth(int width) const {
    const int n = columnsFor(width);
    int height = 0;
    for (int i = 0; i < m_tiles.size(); i += n) {
        int tallest = 0;
        for (int j = i; j < std::min<int>(i + n, m_tiles.size()); ++j)
            tallest = std::max(tallest, m_tiles.at(j)->sizeHint().height());
        height += tallest + (i > 0 ? m_spacing : 0);
    }
    return height;
}

QSize LMTileGrid::sizeHint() const {
    return {320, heightForWidth(320)};
}

QSize LMTileGrid::minimumSizeHint() const {
    return {static_cast<int>(m_minWidth), 0};
}

void LMTileGrid::resizeEvent(QResizeEvent*) {
    place();
}

void LMTileGrid::place() {
    const int n = columnsFor(width());
    const double w = (width() - (n - 1) * m_spacing) / static_cast<double>(n);
    int y = 0;
    for (int i = 0; i < m_tiles.size(); i += n) {
        int tallest = 0;
        for (int j = i; j < std::min<int>(i + n, m_tiles.size()); ++j) {
            QWidget* tile = m_tiles.at(j);
            const int h = tile->sizeHint().height();
            // Both edges are rounded and the width is their difference, so the error doesn't add
            // up along the row. Three columns in 320 with a gap of 8 are 101.33 wide each and
            // become 101, 102 and 101, ending exactly at 320.
            const int x = static_cast<int>(std::round((j - i) * (w + m_spacing)));
            const int right = static_cast<int>(std::round((j - i) * (w + m_spacing) + w));
            tile->setGeometry(x, y, right - x, h);
            tallest = std::max(tallest, h);
        }
        y += tallest + m_spacing;
    }
}

QImage lmThumbnail(const QString& pictureName) {
    struct Entry {
        QDateTime modified;
        QImage image;
    };
    // Keyed by file path and kept for the life of the process; an entry counts only while the
    // file's modification time is the same. There is no lock, so callers must stay on one thread,
    // as the tiles do by calling this while painting.
    static QHash<QString, Entry> cache;
    const std::optional<QString> file = LMLookImages::url(pictureName);
    if (!file) return {};
    const QDateTime modified = QFileInfo(*file).lastModified();
    const auto hit = cache.constFind(*file);
    if (hit != cache.constEnd() && hit->modified == modified) return hit->image;
    std::optional<QByteArray> bytes = LMLookImages::data(pictureName);
    QBuffer buffer;
    // QBuffer keeps a pointer and no copy, so the bytes must stay alive and unchanged until the
    // reader is done.
    if (bytes) buffer.setBuffer(&*bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // Scaling within the reader spares a full-size image where the format allows it: 4000 × 3000
    // comes out as 240 × 180. Where the size can't be told beforehand, the image is scaled after
    // reading.
    if (size.isValid() && std::max(size.width(), size.height()) > 240)
        reader.setScaledSize(size.scaled(240, 240, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (!image.isNull() && std::max(image.width(), image.height()) > 240)
        image = image.scaled(240, 240, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // A failed read is stored too, as a null image, so a bad file isn't tried again at every
    // repaint.
    cache.insert(*file, {modified, image});
    return image;
}

QLabel* lmCaption(const QString& text, bool semibold) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setFont(Look::shared().font(11, semibold ? QFont::DemiBold : QFont::Normal));
    return label;
}

void lmColour(QLabel* label, const QColor& colour) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
}

// ---- the view

LMLookSettings::LMLookSettings(bool compact, bool preview, const QString& tab, QWidget* parent)
    : QWidget(parent)
    , m_compact(compact)
    , m_tab(tab)
    , m_column(new QVBoxLayout(this)) {
    LMCurrentEvent::install();
    Look& look = Look::shared();
    // Read before setTab() below, since the image tab builds its tiles from this list.
    names = LMLookImages::list();
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(14);

    if (preview) {
        auto* sample = new LMLookPreview;
        sample->setMinimumHeight(128);
        m_column->addWidget(sample);
    }

    m_mine = new QWidget;
    auto* mine = new QVBoxLayout(m_mine);
    mine->setContentsMargins(0, 0, 0, 0);
    mine->setSpacing(6);
    auto* heading = lmCaption(LM::t(QStringLiteral("look.mine")), true);
    heading->setObjectName(QStringLiteral("heading"));
    mine->addWidget(heading);
    // The chips run on onto further lines: a row that scrolled sideways, with no scroll bar to show
    // it, would cut the save chip at its edge and leave looks past it out of a mouse's reach.
    m_mineChips = new QWidget;
    m_mineChips->setAutoFillBackground(false);
    new LMWrapRow(6, m_mineChips);
    mine->addWidget(m_mineChips);
    m_naming = new QWidget;
    auto* nameLine = new QHBoxLayout(m_naming);
    nameLine->setContentsMargins(0, 0, 0, 0);
    auto* field = new QLineEdit;
    field->setObjectName(QStringLiteral("name"));
    field->setPlaceholderText(LM::t(QStringLiteral("look.mine.name")));
    auto* ok = new LMButton(QStringLiteral("OK"), lmPrimary());
    ok->setObjectName(QStringLiteral("ok"));
    nameLine->addWidget(field, 1);
    nameLine->addWidget(ok);
    connect(field, &QLineEdit::textChanged, this, [this](const QString& text) {
        myName = text;
        refresh();
    });
    connect(ok, &QAbstractButton::clicked, this, [this, field] {
        Look::shared().saveMine(myName);
        myName.clear();
        naming = false;
        // Clearing the field would otherwise send textChanged and refresh the view a second time.
        const QSignalBlocker quiet(field);
        field->clear();
        refresh();
    });
    mine->addWidget(m_naming);
    m_mineEmpty = lmCaption(LM::t(QStringLiteral("look.mine.empty")));
    mine->addWidget(m_mineEmpty);
    m_column->addWidget(m_mine);

    QStringList titles;
    for (const QString& id : LMLookForm::tabs())
        titles.append(LM::t(QStringLiteral("look.tab.") + id));
    m_tabBar = new LMSegmented(titles);
    connect(m_tabBar, &LMSegmented::activated, this,
            [this](int index) { setTab(LMLookForm::tabs().value(index)); });
    m_column->addWidget(m_tabBar);

    m_tabHolder = new QVBoxLayout;
    m_tabHolder->setContentsMargins(0, 0, 0, 0);
    m_column->addLayout(m_tabHolder);

    m_together =
        new LMToggleRow(LM::t(QStringLiteral("look.together")), LM::t(QStringLiteral("look.together.note")));
    connect(m_together, &LMToggleRow::toggled, this, [](bool on) { Look::shared().setTogether(on); });
    m_column->addWidget(m_together);

    auto* footer = new QHBoxLayout;
    m_note = lmCaption(LM::t(QStringLiteral("look.note")));
    footer->addWidget(m_note, 1);
    m_reset = new LMButton(LM::t(QStringLiteral("look.reset")), lmSecondary());
    connect(m_reset, &QAbstractButton::clicked, this, [] { Look::shared().reset(); });
    footer->addWidget(m_reset);
    m_column->addLayout(footer);

    m_lastKey = look.choiceKey();
    connect(&look, &Look::changed, this, &LMLookSettings::lookChanged);
    // Last, because it ends in refresh(), which uses the widgets made above.
    setTab(tab);
}

LMLookSettings::~LMLookSettings() = default;

void LMLookSettings::showEvent(QShowEvent*) {
    // Only the first show counts. The key is taken again there, and from then on lookChanged()
    // reports the view as having appeared.
    if (m_appeared) return;
    m_appeared = true;
    m_lastKey = Look::shared().choiceKey();
}

void LMLookSettings::setTab(const QString& tab) {
    m_tab = tab;
    if (m_current) {
        m_tabHolder->removeWidget(m_current);
        // Deleted later, so that code of the old tab still on the stack can finish, and hidden
        // now, so that it doesn't show beside the new one.
        m_current->deleteLater();
        m_current->hide();
    }
    // An id that matches none of these opens the themes tab.
    if (tab == QLatin1String("color"))
        m_current = lmColorTab(*this);
    else if (tab == QLatin1String("image"))
        m_current = lmImageTab(*this);
    else if (tab == QLatin1String("text"))
        m_current = lmTextTab(*this);
    else if (tab == QLatin1String("shape"))
        m_current = lmShapeTab(*this);
    else
        m_current = lmThemesTab(*this);
    m_tabHolder->addWidget(m_current);
    refresh();
}

void LMLookSettings::lookChanged() {
    Look& look = Look::shared();
    const QString key = look.choiceKey();
    if (key != m_lastKey) {
        // Stored before publishing, so a change signal sent meanwhile with the same key doesn't
        // publish again.
        m_lastKey = key;
        if (LMLookForm::publishes(!m_appeared, lmSnapshot(this), LMCurrentEvent::current()))
            look.publishEnvironment();
    }
    refresh();
}

void LMLookSettings::rebuildMine() {
    // Each chip holds its record: a look saved again under its name makes new chips.
    const QList<LMMyLook> looks = Look::shared().mine();
    // On the first call both lists can be empty and equal, but the row still lacks its save chip.
    if (looks == m_shownMine && !m_mineChips->layout()->isEmpty()) return;
    m_shownMine = looks;
    QLayout* chips = m_mineChips->layout();
    // Later: the chip whose menu removed its look is still handling that.
    LMLayout::clear(chips);
    for (const LMMyLook& saved : looks) {
        auto* chip = new LMButton(saved.name, lmSecondary());
        connect(chip, &QAbstractButton::clicked, this, [saved] {
            // A saved look that could not be shared is shown, but never taken.
            if (!LMLookForm::usable(saved)) return;
            Look::shared().use(saved.choice);
            Look::shared().publishEnvironment();
        });
        chip->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(chip, &QWidget::customContextMenuRequested, this,
                [chip, name = saved.name](const QPoint& at) {
                    QMenu menu;
                    QAction* remove = menu.addAction(LM::t(QStringLiteral("look.mine.del")));
                    // The menu returns null when it is closed without a choice, which doesn't
                    // equal the remove action. The name was captured by value, as removal can
                    // rebuild the chips while this runs.
                    if (menu.exec(chip->mapToGlobal(at)) == remove) Look::shared().removeMine(name);
                });
        chips->addWidget(chip);
        // Shown now, not at the next turn of the event loop: the row's height counts only the chips on
        // show, and a row built while the panel is open would keep no room for them.
        chip->show();
    }
    auto* save = new LMButton(QStringLiteral("+ ") + LM::t(QStringLiteral("look.mine.save")), lmSecondary());
    save->setObjectName(QStringLiteral("save"));
    connect(save, &QAbstractButton::clicked, this, [this] {
        naming = true;
        refresh();
    });
    chips->addWidget(save);
    save->show();
}

void LMLookSettings::refresh() {
    const Look& look = Look::shared();
    const bool dark = lmIsDark(this);
    rebuildMine();
    m_mine->setVisible(LMLookForm::showsMineRow(!look.mine().isEmpty(), m_tab));
    m_naming->setVisible(naming);
    m_mineEmpty->setVisible(!naming && look.mine().isEmpty());
    if (auto* ok = m_naming->findChild<LMButton*>(QStringLiteral("ok"))) ok->setEnabled(!myName.isEmpty());
    for (QLabel* label : {m_mine->findChild<QLabel*>(QStringLiteral("heading")), m_note})
        lmColour(label, Look::dimColor().resolve(dark));
    lmColour(m_mineEmpty, Look::dimColor().resolve(dark));
    m_tabBar->setCurrentIndex(static_cast<int>(LMLookForm::tabs().indexOf(m_tab)));
    m_together->setOn(look.together());
    m_reset->setVisible(!look.isDefault());
    if (m_current) m_current->refresh();
}

void LMLookSettings::pickFile() {
    // The dialog runs an event loop of its own, in which this view can be deleted; after it
    // nothing of the view may be used before this pointer has been tested.
    const QPointer<LMLookSettings> self(this);
    std::optional<QString> file;
    {
        const LMPanelAside aside(this);
        file = FileDialogs::openImage(this);
    }
    if (!self || !file) return;
    const std::optional<QString> name = LMLookImages::add(*file);
    if (!name) {
        problem = LM::t(QStringLiteral("look.image.badfile"));
        refresh();
        return;
    }
    problem.reset();
    // The names are read before the picture is set, because the look's change signal brings a
    // refresh that builds the tiles from them.
    names = LMLookImages::list();
    Look::shared().setImage(name);
    Look::shared().publishEnvironment();
    refresh();
}

void LMLookSettings::generate() {
    busy = true;
    problem.reset();
    refresh();
    // The task ends on its own; the look takes the picture even when the view has gone meanwhile.
    const auto run = [](QPointer<LMLookSettings> view, QString text) -> QCoro::Task<void> {
        // The view may have gone by the time this resumes, so each later use of it tests the
        // pointer first.
        const Result<QString> made = co_await LMLookImages::generate(text);
        if (made) {
            if (view) view->names = LMLookImages::list();
            Look::shared().setImage(made.value());
            Look::shared().publishEnvironment();
        } else if (view) {
            view->problem = made.error();
        }
        if (view) {
            view->busy = false;
            view->refresh();
        }
    };
    // The view and the text go in as arguments, not captures: a coroutine keeps copies of its
    // parameters, while captures would die with the lambda when generate() returns.
    const QCoro::Task<void> started = run(QPointer<LMLookSettings>(this), prompt);
}
