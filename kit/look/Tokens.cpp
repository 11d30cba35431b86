/*
 * Supplies the kit's fixed look data: styles, presets, skin sets, font and background choices,
 * application looks and six live status colours. Each accessor hands out a const reference to a
 * function-local static, so its rows are built on the first call and the reference stays good
 * until the program shuts down. The helpers in the unnamed namespace turn short literals into full
 * rows. Rows refer to one another by plain text ids (a preset names its style, picture, font and
 * working animation), which the compiler cannot check, so renaming an id means changing the rows
 * that use it too.
 */
#include "kit/look/Tokens.h"

#include <cmath>

namespace {

// Hex components over 255 to four decimal places, as the style colours are written.
QColor styleColor(const QString& hex) {
    // Text that is not hexadecimal reads as black instead of failing, so a mistyped literal in a
    // style row shows up only as a black accent.
    const LMRGB c(hex);
    // Rounds in double and narrows to float only at the end. For example 0x8C is 140/255 =
    // 0.54902, which becomes 0.5490; times 255 that is 139.995, still 140 at whole steps. The
    // rounding error is at most 0.00005, far below half a step of 1/255, so the colour and its hex
    // text agree at eight bits.
    const auto four = [](double v) { return static_cast<float>(std::round(v * 10000) / 10000); };
    return QColor::fromRgbF(four(c.r), four(c.g), four(c.b), 1.0F);
}

// Makes one style row from literals. The result is filled by position, so the order must follow
// LMStyle's members: id, name, both colours, then both hex texts. The name goes through fromUtf8
// because the captions are Cyrillic, which fromLatin1 would turn into one wrong character per
// byte; ids and hex digits are plain ASCII. The hex texts are kept exactly as written, beside the
// rounded colours.
LMStyle style(const char* id, const char* name, const char* hexA, const char* hexB) {
    const QString a = QString::fromLatin1(hexA);
    const QString b = QString::fromLatin1(hexB);
    return {QString::fromLatin1(id), QString::fromUtf8(name), styleColor(a), styleColor(b), a, b};
}

// Six looks of an application's own, around its default.
QList<LMPreset> appPresets(const LMLookDefaults& d) {
    // The first row repeats the application's default look in full. The next four keep its style
    // and hue but fix their own glass, tint and theme, and the last ignores d altogether. With the
    // "tessa" defaults, row one is ocean, 0.58, glass 0.12, tint 0.06, dark, while the fourth is
    // ocean, 0.58 with glass 0.5, tint 0.08 and the system theme. Members left out of a row, such
    // as radius or accent, stay absent, so these looks do not set them.
    return {
        {.name = "Своя", .style = d.style, .hue = d.hue, .glass = d.glass, .tint = d.tint, .theme = d.theme},
        {.name = "Светлая", .style = d.style, .hue = d.hue, .glass = 0, .tint = 0, .theme = "light"},
        {.name = "Тёмная", .style = d.style, .hue = d.hue, .glass = 0, .tint = 0, .theme = "dark"},
        {.name = "Стекло", .style = d.style, .hue = d.hue, .glass = 0.5, .tint = 0.08, .theme = "system"},
        {.name = "Прозрачная", .style = d.style, .hue = d.hue, .glass = 0.9, .tint = 0.04, .theme = "dark"},
        {.name = "Классика", .style = "violet", .hue = 0.72, .glass = 0, .tint = 0, .theme = "system"},
    };
}

// The defaults are used twice in one braced list, which is evaluated left to right: first copied
// into the result, then read by appPresets. Moving them into the second member would leave
// appPresets reading a moved-from value.
LMAppTokens app(const char* name, LMLookDefaults defaults) {
    return {QString::fromUtf8(name), defaults, appPresets(defaults)};
}

} // namespace

namespace LMTokens {

namespace status {
// The six status accessors share one pattern: lmTone runs once, on the first call, with the tone's
// name and its base colour. The name is a literal and the base comes from statusBase, so an
// accessor copied for a new status needs both changed. The base goes through fromLatin1 because
// QStringLiteral accepts only a literal, not a constant.
const LMLiveColor& good() {
    static const LMLiveColor c =
        LMColor::lmTone(QStringLiteral("good"), QString::fromLatin1(statusBase::good));
    return c;
}
const LMLiveColor& warn() {
    static const LMLiveColor c =
        LMColor::lmTone(QStringLiteral("warn"), QString::fromLatin1(statusBase::warn));
    return c;
}
const LMLiveColor& bad() {
    static const LMLiveColor c = LMColor::lmTone(QStringLiteral("bad"), QString::fromLatin1(statusBase::bad));
    return c;
}
const LMLiveColor& idle() {
    static const LMLiveColor c =
        LMColor::lmTone(QStringLiteral("idle"), QString::fromLatin1(statusBase::idle));
    return c;
}
const LMLiveColor& info() {
    static const LMLiveColor c =
        LMColor::lmTone(QStringLiteral("info"), QString::fromLatin1(statusBase::info));
    return c;
}
const LMLiveColor& busy() {
    static const LMLiveColor c =
        LMColor::lmTone(QStringLiteral("busy"), QString::fromLatin1(statusBase::busy));
    return c;
}
} // namespace status

// Filled by position: style, hue, glass, tint, theme. The same five values are written out again
// in the first row of presets(), the last row of appPresets() and the "os" entry of apps();
// nothing ties them together, so a new default has to be repeated there if they are to stay equal.
const LMLookDefaults& defaults() {
    static const LMLookDefaults d{"violet", 0.72, 0, 0, "system"};
    return d;
}

// Presets store the id in the first column, not the design in the third, and the two can differ:
// "system" has the design "default" and "mono" has "monospaced". A preset's font must therefore be
// looked up here before its design is used.
const QList<FontChoice>& fonts() {
    static const QList<FontChoice> list = {
        {"system", "Обычный", "default"},
        {"rounded", "Круглый", "rounded"},
        {"serif", "С засечками", "serif"},
        {"mono", "Моно", "monospaced"},
    };
    return list;
}

// A preset's working member holds one of these ids; the "wow" set in skins() uses five of them,
// leaving out "dots".
const QList<Named>& working() {
    static const QList<Named> list = {
        {"dots", "Точки"},  {"arc", "Дуга"},   {"orbit", "Орбита"},
        {"pulse", "Пульс"}, {"wave", "Волна"}, {"bounce", "Прыжки"},
    };
    return list;
}

// A preset's image member holds one of these ids. They are separate from style ids even where the
// text is equal: "aurora", "neon" and "sakura" also name styles in extra(), so an id means
// something only together with the member it came from.
const QList<Named>& backgrounds() {
    static const QList<Named> list = {
        {"aurora", "Сияние"}, {"neon", "Неон"},     {"dune", "Дюна"},  {"abyss", "Глубина"},
        {"marble", "Мрамор"}, {"sakura", "Сакура"}, {"forest", "Лес"}, {"cosmos", "Космос"},
    };
    return list;
}

// Ids must stay unique across this table and extra(). Lookup takes the first match, so an id
// repeated in extra() would never be reached, yet LMLookForm::styleIds() would still list it
// twice. "custom" is no row here: it stands for the person's own style and must not be used as an
// id.
const QList<LMStyle>& styles() {
    static const QList<LMStyle> list = {
        style("violet", "Фиалка", "#8C6BFF", "#40C7F2"),   style("ocean", "Океан", "#2178FA", "#2EDBCC"),
        style("sunset", "Закат", "#FF615C", "#FFB33D"),    style("mint", "Мята", "#1FBF8C", "#8CE661"),
        style("rose", "Роза", "#F5549E", "#AD66FF"),       style("gold", "Золото", "#EBA833", "#FFDB73"),
        style("graphite", "Графит", "#6B7387", "#A8B0C2"),
    };
    return list;
}

// Ten further styles that share the id space of styles(). Presets and application defaults use
// both tables, for instance "deep" and "pine" in apps(), so looking in styles() alone would miss
// them.
const QList<LMStyle>& extra() {
    static const QList<LMStyle> list = {
        style("aurora", "Аврора", "#1AD9B8", "#9E61FF"),    style("neon", "Неон", "#FF38B8", "#29E0FF"),
        style("ice", "Лёд", "#5CB3FF", "#B3E6FF"),          style("amber", "Янтарь", "#FFA329", "#E64D3D"),
        style("dawn", "Рассвет", "#E8683F", "#F2A65A"),     style("pine", "Хвоя", "#2F9E6E", "#B5D86A"),
        style("deep", "Глубина", "#2F6BFF", "#22C3D6"),     style("sakura", "Сакура", "#E0528C", "#F59AB5"),
        style("lavender", "Лаванда", "#7C5CE0", "#C08CF0"), style("ember", "Уголь", "#E8792B", "#D8433F"),
    };
    return list;
}

// In the "custom" rows the hue takes the place of a table style: the first accent lies at that hue
// and the second 0.11 further round the circle, so hue 0.55 gives a second accent at 0.66. The
// saturation and brightness of both come from LMTokens::custom.
const QList<LMPreset>& presets() {
    static const QList<LMPreset> list = {
        {.name = "Классика", .style = "violet", .hue = 0.72, .glass = 0, .tint = 0, .theme = "system"},
        {.name = "Сирень", .style = "custom", .hue = 0.705, .glass = 0, .tint = 0.1, .theme = "system"},
        {.name = "Море", .style = "custom", .hue = 0.55, .glass = 0.12, .tint = 0.1, .theme = "dark"},
        {.name = "Лес", .style = "custom", .hue = 0.34, .glass = 0.12, .tint = 0.1, .theme = "dark"},
        {.name = "Закат", .style = "custom", .hue = 0.04, .glass = 0.1, .tint = 0.12, .theme = "dark"},
        {.name = "Лёд", .style = "custom", .hue = 0.58, .glass = 0.12, .tint = 0.06, .theme = "light"},
    };
    return list;
}

// clang-format off
const QList<LMSkinSet>& skins() {
    // An empty style or theme means the preset leaves that part of the current look alone, which
    // is how the "comfort" and "shape" sets change only text, contrast, radius or density. An
    // omitted optional member is absent, whereas .image = "" in the "themes" rows and .blur = 0
    // are values that the look does set. The named initialisers must keep the order in which
    // LMPreset declares its members, or the code does not compile. Amounts stay within the limits
    // in Tokens.h, for example radius up to 1.8 and density from 0.75.
    static const QList<LMSkinSet> list = {
        {"wow", "Вау",
         {
             {.name = "Сияние", .style = "custom", .hue = 0.47, .glass = 0.5, .tint = 0.06, .theme = "dark", .radius = 1.3, .accent = "#5EEAD4", .image = "aurora", .font = "rounded", .working = "orbit", .blur = 4, .veil = 0.4},
             {.name = "Неон", .style = "custom", .hue = 0.88, .glass = 0.5, .tint = 0.08, .theme = "dark", .radius = 0.7, .accent = "#FF4FD8", .image = "neon", .font = "mono", .working = "wave", .blur = 8, .veil = 0.4},
             {.name = "Дюна", .style = "custom", .hue = 0.07, .glass = 0.5, .tint = 0.04, .theme = "light", .radius = 1.2, .accent = "#C2570C", .image = "dune", .font = "serif", .working = "pulse", .blur = 3, .veil = 0.4},
             {.name = "Глубина", .style = "custom", .hue = 0.56, .glass = 0.5, .tint = 0.05, .theme = "dark", .radius = 1.5, .accent = "#38BDF8", .image = "abyss", .font = "rounded", .working = "arc", .blur = 2, .veil = 0.4},
             {.name = "Мрамор", .style = "custom", .hue = 0.74, .glass = 0.5, .tint = 0, .theme = "light", .radius = 0.8, .accent = "#7C3AED", .image = "marble", .font = "serif", .working = "bounce", .blur = 0, .veil = 0.4},
         }},
        {"themes", "Темы",
         {
             {.name = "Полночь", .style = "custom", .hue = 0.62, .glass = 0, .tint = 0, .theme = "dark", .accent = "#7AA2FF", .bg = "#0B1020", .image = ""},
             {.name = "Графит", .style = "custom", .hue = 0.08, .glass = 0, .tint = 0, .theme = "dark", .accent = "#FF9F0A", .bg = "#1C1C1E", .image = ""},
             {.name = "Хвоя", .style = "custom", .hue = 0.42, .glass = 0, .tint = 0, .theme = "dark", .accent = "#34D399", .bg = "#0F2A22", .image = ""},
             {.name = "Вино", .style = "custom", .hue = 0.95, .glass = 0, .tint = 0, .theme = "dark", .accent = "#FB7185", .bg = "#2A0F1E", .image = ""},
             {.name = "Бумага", .style = "custom", .hue = 0.07, .glass = 0, .tint = 0, .theme = "light", .accent = "#B45309", .bg = "#FAF6EE", .image = "", .font = "serif"},
             {.name = "Мята", .style = "custom", .hue = 0.45, .glass = 0, .tint = 0, .theme = "light", .accent = "#0F766E", .bg = "#EAF7F1", .image = ""},
             {.name = "Сакура", .style = "custom", .hue = 0.93, .glass = 0, .tint = 0, .theme = "light", .accent = "#DB2777", .bg = "#FFF1F5", .image = ""},
             {.name = "По времени суток", .style = "violet", .hue = 0.72, .glass = 0, .tint = 0, .theme = "auto", .image = ""},
         }},
        {"glass", "Стекло",
         {
             {.name = "Прозрачная", .style = "ocean", .hue = 0.58, .glass = 0.7, .tint = 0.06, .theme = "system"},
             {.name = "Лёд", .style = "ice", .hue = 0.58, .glass = 0.6, .tint = 0.1, .theme = "light"},
             {.name = "Аврора", .style = "aurora", .hue = 0.72, .glass = 0.45, .tint = 0.2, .theme = "dark"},
             {.name = "Дымка", .style = "graphite", .hue = 0.6, .glass = 0.55, .tint = 0.05, .theme = "system"},
             {.name = "Жемчуг", .style = "rose", .hue = 0.9, .glass = 0.5, .tint = 0.08, .theme = "light"},
             {.name = "Ночное стекло", .style = "violet", .hue = 0.72, .glass = 0.5, .tint = 0.14, .theme = "dark"},
         }},
        {"sheer", "Прозрачные",
         {
             {.name = "Как Корвана", .style = "ocean", .hue = 0.58, .glass = 0.9, .tint = 0.04, .theme = "dark"},
             {.name = "Дым", .style = "graphite", .hue = 0.6, .glass = 0.6, .tint = 0.02, .theme = "dark"},
             {.name = "Туман", .style = "graphite", .hue = 0.6, .glass = 0.6, .tint = 0.02, .theme = "light"},
             {.name = "Вуаль", .style = "ice", .hue = 0.58, .glass = 0.9, .tint = 0.05, .theme = "light"},
             {.name = "Ночь", .style = "violet", .hue = 0.72, .glass = 0.75, .tint = 0.1, .theme = "dark"},
             {.name = "Кристалл", .style = "ice", .hue = 0.58, .glass = 0.9, .tint = 0.04, .theme = "system"},
         }},
        {"mood", "Настроения",
         {
             {.name = "Рассвет", .style = "dawn", .hue = 0.06, .glass = 0.2, .tint = 0.1, .theme = "light"},
             {.name = "Хвоя", .style = "pine", .hue = 0.42, .glass = 0.3, .tint = 0.12, .theme = "dark"},
             {.name = "Глубина", .style = "deep", .hue = 0.62, .glass = 0.35, .tint = 0.14, .theme = "dark"},
             {.name = "Сакура", .style = "sakura", .hue = 0.95, .glass = 0.25, .tint = 0.1, .theme = "light"},
             {.name = "Лаванда", .style = "lavender", .hue = 0.75, .glass = 0.3, .tint = 0.12, .theme = "light"},
             {.name = "Уголь", .style = "ember", .hue = 0.07, .glass = 0.2, .tint = 0.08, .theme = "dark"},
         }},
        {"classic", "Классика",
         {
             {.name = "Системная", .style = "violet", .hue = 0.72, .glass = 0, .tint = 0, .theme = "system"},
             {.name = "Светлая", .style = "ocean", .hue = 0.58, .glass = 0, .tint = 0, .theme = "light"},
             {.name = "Тёмная", .style = "ocean", .hue = 0.58, .glass = 0, .tint = 0, .theme = "dark"},
             {.name = "Графит", .style = "graphite", .hue = 0.6, .glass = 0, .tint = 0, .theme = "dark"},
             {.name = "Бумага", .style = "gold", .hue = 0.1, .glass = 0, .tint = 0.05, .theme = "light"},
             {.name = "Полночь", .style = "custom", .hue = 0.64, .glass = 0, .tint = 0.1, .theme = "dark"},
         }},
        {"color", "Цветные",
         {
             {.name = "Море", .style = "custom", .hue = 0.55, .glass = 0.12, .tint = 0.12, .theme = "dark"},
             {.name = "Лес", .style = "custom", .hue = 0.34, .glass = 0.12, .tint = 0.12, .theme = "dark"},
             {.name = "Закат", .style = "sunset", .hue = 0.05, .glass = 0.1, .tint = 0.14, .theme = "dark"},
             {.name = "Роза", .style = "rose", .hue = 0.9, .glass = 0.1, .tint = 0.12, .theme = "light"},
             {.name = "Неон", .style = "neon", .hue = 0.72, .glass = 0.15, .tint = 0.14, .theme = "dark"},
             {.name = "Янтарь", .style = "amber", .hue = 0.08, .glass = 0.2, .tint = 0.16, .theme = "dark"},
         }},
        {"comfort", "Удобство",
         {
             {.name = "Обычная", .style = "", .hue = 0, .glass = 0, .tint = 0, .theme = "", .text = 1, .contrast = 0, .radius = 1, .density = 1},
             {.name = "Крупный текст", .style = "", .hue = 0, .glass = 0, .tint = 0, .theme = "", .text = 1.25, .contrast = 0.3, .density = 1.1},
             {.name = "Контраст светлая", .style = "graphite", .hue = 0.6, .glass = 0, .tint = 0, .theme = "light", .contrast = 1},
             {.name = "Контраст тёмная", .style = "graphite", .hue = 0.6, .glass = 0, .tint = 0, .theme = "dark", .contrast = 1},
             {.name = "Плотная", .style = "", .hue = 0, .glass = 0, .tint = 0, .theme = "", .text = 0.92, .radius = 0.6, .density = 0.8},
             {.name = "Просторная", .style = "", .hue = 0, .glass = 0, .tint = 0, .theme = "", .text = 1.08, .radius = 1.3, .density = 1.25},
         }},
        {"shape", "Форма",
         {
             {.name = "Строгая", .style = "", .hue = 0, .glass = 0, .tint = 0, .theme = "", .radius = 0.3},
             {.name = "Мягкая", .style = "", .hue = 0, .glass = 0, .tint = 0, .theme = "", .radius = 1.5},
             {.name = "Круглая", .style = "", .hue = 0, .glass = 0, .tint = 0, .theme = "", .radius = 1.8, .density = 1.1},
             {.name = "Таблица", .style = "", .hue = 0, .glass = 0, .tint = 0, .theme = "", .text = 0.9, .radius = 0.5, .density = 0.75},
             {.name = "Карточки", .style = "", .hue = 0, .glass = 0, .tint = 0, .theme = "", .radius = 1.2, .density = 1.15},
             {.name = "Острая", .style = "", .hue = 0, .glass = 0, .tint = 0, .theme = "", .radius = 0},
         }},
    };
    // Preset names repeat between sets with different values: "Сакура" is a custom light theme in
    // "themes" and a glass look of the "sakura" style in "mood". A name alone therefore does not
    // identify a preset; comparing whole presets does, since equality covers every member.
    return list;
}
// clang-format on

const QMap<QString, LMAppTokens>& apps() {
    // QMap keeps its keys sorted, so iterating goes from "garvel" to "wardel" and not in the order
    // written here. If an id were repeated, the later entry would replace the earlier one.
    // Building the map also builds the six presets of each application. Two of them can describe
    // the same look under different names: the defaults of "korvana" (ocean, 0.58, 0.9, 0.04,
    // dark) equal its "Прозрачная" row in all but the name.
    static const QMap<QString, LMAppTokens> map = {
        {"os", app("Вельта Делмара", {"violet", 0.72, 0, 0, "system"})},
        {"tessa", app("TESSA", {"ocean", 0.58, 0.12, 0.06, "dark"})},
        {"wardel", app("Вардел", {"graphite", 0.6, 0, 0, "dark"})},
        {"kordan", app("Кордан", {"mint", 0.44, 0, 0.04, "system"})},
        {"kestrin", app("Кестрин", {"sunset", 0.03, 0, 0.06, "system"})},
        {"tovrin", app("Пульт", {"deep", 0.62, 0.3, 0.1, "dark"})},
        {"voltana", app("Батарея", {"gold", 0.1, 0, 0.04, "light"})},
        {"garvel", app("Гарвел", {"pine", 0.42, 0, 0.06, "dark"})},
        {"korvana", app("Корвана", {"ocean", 0.58, 0.9, 0.04, "dark"})},
    };
    return map;
}

} // namespace LMTokens
