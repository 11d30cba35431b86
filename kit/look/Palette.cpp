#include "kit/look/Palette.h"

#include "kit/look/Tokens.h"

#include <QGuiApplication>

#include <algorithm>
#include <limits>
#include <string_view>
#include <vector>

using namespace LMPaletteCore;

namespace {

// Every place where a kit colour helper draws a palette role, in one table. lmFaint resolves the
// dim role on purpose: the faint role is reached only through the ink. The look's second accent and
// fill show its first ones, and its surface, raised and line colours the background, on purpose too.
struct RoleLink {
    std::string_view use;
    LMRGB LMPalette::*role;
};
constexpr RoleLink kRoleLinks[] = {
    {"lmDim", &LMPalette::dim},           {"lmFaint", &LMPalette::dim},
    {"ink.secondary", &LMPalette::dim},   {"ink.tertiary", &LMPalette::faint},
    {"tone.good", &LMPalette::good},      {"tone.warn", &LMPalette::warn},
    {"tone.bad", &LMPalette::bad},        {"tone.idle", &LMPalette::idle},
    {"tone.info", &LMPalette::info},      {"tone.busy", &LMPalette::busy},
    {"look.text", &LMPalette::text},      {"look.accent", &LMPalette::accent},
    {"look.accent2", &LMPalette::accent}, {"look.fill", &LMPalette::fillA},
    {"look.fill2", &LMPalette::fillA},    {"look.surface", &LMPalette::bg},
    {"look.raised", &LMPalette::bg},      {"look.line", &LMPalette::bg},
};

LMRGB LMPalette::*roleFor(std::string_view use) {
    for (const RoleLink& link : kRoleLinks)
        if (link.use == use) return link.role;
    return nullptr;
}

LMRGB pickRole(std::string_view use, const LMPalette& p) {
    return p.*roleFor(use);
}

std::vector<Triple> triples(const QList<LMRGB>& colours) {
    std::vector<Triple> out;
    out.reserve(static_cast<std::size_t>(colours.size()));
    for (const LMRGB& c : colours)
        out.push_back(triple(c));
    return out;
}

} // namespace

LMPalette LMPalette::make(const Options& o) {
    const LMPaletteRules& rules = LMTokens::palette;

    // 1. The look is dark by its own background's luminance when it has one.
    const bool dark = o.ownBg ? o.ownBg->luminance() < 0.179 : o.dark;
    const LMPaletteRules::Tone& tone = dark ? rules.dark : rules.light;
    const bool up = dark;

    // 2-3. Status bases and the extremes of what may show behind translucent surfaces.
    const LMRGB bases[] = {LMRGB(QString::fromLatin1(LMTokens::statusBase::good)),
                           LMRGB(QString::fromLatin1(LMTokens::statusBase::warn)),
                           LMRGB(QString::fromLatin1(LMTokens::statusBase::bad)),
                           LMRGB(QString::fromLatin1(LMTokens::statusBase::idle)),
                           LMRGB(QString::fromLatin1(LMTokens::statusBase::info)),
                           LMRGB(QString::fromLatin1(LMTokens::statusBase::busy))};
    const LMRGB lo = o.image ? LMRGB(0, 0, 0) : LMRGB(QString::fromLatin1(tone.lo));
    const LMRGB hi = o.image ? LMRGB(1, 1, 1) : LMRGB(QString::fromLatin1(tone.hi));

    // 4-5. Neutrals in the first accent's hue; a nearly grey accent gives nearly grey neutrals.
    const Triple accentLch = to_lch(triple(o.a));
    const double n = accentLch[1] > 0.06 ? tone.chroma : 0.4 * tone.chroma;
    const double ha = accentLch[2];
    LMPalette p;
    p.bg = rgb(from_lch(tone.bg, n, ha));
    p.surface = rgb(from_lch(tone.surface, n, ha));
    p.raised = rgb(from_lch(tone.raised, n, ha));
    LMRGB text = rgb(from_lch(tone.text, 0.6 * n, ha));
    LMRGB dim = rgb(from_lch(tone.dim, n, ha));
    LMRGB faint = rgb(from_lch(tone.faint, n, ha));

    // 6. An own background keeps the tone's lightness steps between the three surfaces.
    if (o.ownBg) {
        const Triple own = to_lch(triple(*o.ownBg));
        const double l = dark ? std::min(own[0], 0.39) : std::max(own[0], 0.832);
        p.bg = rgb(from_lch(l, own[1], own[2]));
        p.surface = rgb(from_lch(tone.surface + (l - tone.bg), own[1], own[2]));
        p.raised = rgb(from_lch(tone.raised + (l - tone.bg), own[1], own[2]));
    }
    // 7. An own text colour is taken exactly; dim and faint keep their distance from it.
    if (o.ownText) {
        text = *o.ownText;
        const Triple own = to_lch(triple(*o.ownText));
        dim = rgb(from_lch(tone.dim + (own[0] - tone.text), own[1], own[2]));
        faint = rgb(from_lch(tone.faint + (own[0] - tone.text), own[1], own[2]));
    }

    // 8. Targets; the contrast setting raises all of them.
    const double c = o.contrast;
    const double need = rules.text + (rules.textMax - rules.text) * c;
    const double textTarget = rules.ink + (rules.inkMax - rules.ink) * c;
    const double dimTarget = need + 2 * rules.margin;
    const double faintTarget = need + rules.margin;
    const double accentTarget = need + rules.soft;

    // 9-10. Backdrops, and how opaque the surfaces over them are assumed to be.
    const double g = o.glass / LMTokens::glass::max;
    QList<LMRGB> backdrops;
    double glassFactor = 0;
    if (o.flat && !o.image) {
        backdrops = {p.bg, o.a.over(p.bg, 0.42), o.b.over(p.bg, 0.38)};
        glassFactor = rules.flatBase + (1 - rules.flatBase) * std::min(g, 1.0);
    } else {
        backdrops = {lo, hi};
        glassFactor = std::min(g, 1.0);
    }
    const double floor = tone.floor + (1 - tone.floor) * 0.7 * c;
    double k = 1 - (1 - floor) * glassFactor;
    double t = o.tint;

    // 11. Each pass repairs from these starts, never from an earlier pass's result.
    const Triple textStart = to_lch(triple(text));
    const Triple dimStart = to_lch(triple(dim));
    const Triple faintStart = to_lch(triple(faint));

    // 12. Make the surfaces more opaque, then less tinted, until every text role is readable.
    QList<LMRGB> samples;
    std::vector<Triple> s;
    for (;;) {
        QList<LMRGB> s1;
        for (const LMRGB& r : backdrops) {
            const LMRGB m = p.bg.over(r, k);
            s1.append(o.a.over(m, t));
            s1.append(o.b.over(m, t));
        }
        samples = s1;
        for (const LMRGB& e : s1)
            samples.append(p.surface.over(e, rules.panel));
        for (const LMRGB& e : s1)
            samples.append(p.raised.over(e, rules.panel));
        s = triples(samples);

        const auto [textFixed, textOk] = repair_lch(textStart, s, textTarget, up);
        const auto [dimFixed, dimOk] = repair_lch(dimStart, s, dimTarget, up);
        const auto [faintFixed, faintOk] = repair_lch(faintStart, s, faintTarget, up);
        const auto [accentFixed, accentOk] = repair_lch(accentLch, s, accentTarget, up);
        p.text = rgb(textFixed);
        p.dim = rgb(dimFixed);
        p.faint = rgb(faintFixed);
        p.accent = rgb(accentFixed);

        if (textOk && dimOk && faintOk && accentOk) break;
        if (k < 0.999) {
            k = std::min(k + 0.02, 1.0);
        } else if (t > 0) {
            t = std::max(t - 0.02, 0.0);
        } else {
            break; // best effort
        }
    }

    // 13. The other roles against the final samples.
    p.accent2 = rgb(repair_lch(to_lch(triple(o.b)), s, accentTarget, up).first);
    p.line = rgb(repair_lch(to_lch(triple(p.bg)), s, rules.control, up).first);
    LMRGB* statuses[] = {&p.good, &p.warn, &p.bad, &p.idle, &p.info, &p.busy};
    for (std::size_t i = 0; i < std::size(statuses); ++i)
        *statuses[i] = rgb(repair_lch(to_lch(triple(bases[i])), s, accentTarget, up).first);

    // 14. Fills carry white text in both appearances.
    const Triple white[] = {{1, 1, 1}};
    p.fillA = rgb(repair_lch(accentLch, white, rules.onFill, false).first);
    p.fillB = rgb(repair_lch(to_lch(triple(o.b)), white, rules.onFill, false).first);

    p.scrim = k;
    p.tintOn = t;
    p.samples = samples;
    return p;
}

double LMPalette::worst(const LMRGB& c) const {
    if (samples.isEmpty()) return 21;
    double least = std::numeric_limits<double>::infinity();
    for (const LMRGB& s : samples)
        least = std::min(least, c.contrast(s));
    return least;
}

LMPalette LMPaletteBox::defaultPalette(bool dark) {
    LMPalette::Options o;
    o.a = LMRGB(QStringLiteral("#8C6BFF"));
    o.b = LMRGB(QStringLiteral("#40C7F2"));
    o.dark = dark;
    return LMPalette::make(o);
}

LMPaletteBox::LMPaletteBox()
    : m_l(defaultPalette(false))
    , m_d(defaultPalette(true)) {}

LMPaletteBox& LMPaletteBox::shared() {
    static LMPaletteBox box;
    return box;
}

LMPalette LMPaletteBox::l() const {
    const std::lock_guard guard(m_lock);
    return m_l;
}

LMPalette LMPaletteBox::d() const {
    const std::lock_guard guard(m_lock);
    return m_d;
}

LMPalette LMPaletteBox::palette(bool dark) const {
    const std::lock_guard guard(m_lock);
    return dark ? m_d : m_l;
}

void LMPaletteBox::setL(const LMPalette& palette) {
    const std::lock_guard guard(m_lock);
    m_l = palette;
}

void LMPaletteBox::setD(const LMPalette& palette) {
    const std::lock_guard guard(m_lock);
    m_d = palette;
}

void LMPaletteBox::set(const LMPalette& light, const LMPalette& dark) {
    const std::lock_guard guard(m_lock);
    m_l = light;
    m_d = dark;
}

bool lmAppearanceIsDark() {
    // The toolkit's palette follows the desktop's colour scheme; a window background darker than
    // middle grey is the dark appearance.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return false;
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

LMLiveColor::LMLiveColor(LMPick pick)
    : m_pick(std::move(pick)) {}

QColor LMLiveColor::resolve(bool dark) const {
    const LMPalette copy = LMPaletteBox::shared().palette(dark);
    return m_pick(copy).color();
}

QColor LMLiveColor::resolve() const {
    return resolve(lmAppearanceIsDark());
}

namespace LMColor {

LMLiveColor lmLive(LMPick pick) {
    return LMLiveColor(std::move(pick));
}

const LMLiveColor& lmDim() {
    static const LMLiveColor colour = lmLive([](const LMPalette& p) { return pickRole("lmDim", p); });
    return colour;
}

const LMLiveColor& lmFaint() {
    static const LMLiveColor colour = lmLive([](const LMPalette& p) { return pickRole("lmFaint", p); });
    return colour;
}

LMLiveColor lmLinked(std::string_view use) {
    LMRGB LMPalette::*role = roleFor(use);
    Q_ASSERT(role != nullptr);
    if (role == nullptr) role = &LMPalette::text;
    return lmLive([role](const LMPalette& p) { return p.*role; });
}

LMLiveColor lmTone(const QString& name, const QString& base) {
    const std::string use = "tone." + name.toStdString();
    if (roleFor(use) == nullptr) {
        const LMRGB fallback(base);
        return lmLive([fallback](const LMPalette&) { return fallback; });
    }
    return lmLinked(use);
}

LMLiveColor lmReadable(const LMRGB& base, double soft) {
    return lmLive([base, soft](const LMPalette& p) {
        QList<LMRGB> washes;
        washes.reserve(p.samples.size());
        for (const LMRGB& s : p.samples)
            washes.append(base.over(s, soft));
        return base.ensure(washes, 4.65, p.bg.luminance() < 0.2).first;
    });
}

} // namespace LMColor

std::optional<QColor> LMInk::resolve(const LMInkEnvironment& environment) const {
    if (m_style != LMHierarchy::secondary && m_style != LMHierarchy::tertiary) return std::nullopt;
    const bool secondary = m_style == LMHierarchy::secondary;
    if (environment.increasedProminence) {
        QColor white(Qt::white);
        white.setAlphaF(secondary ? 0.85F : 0.72F);
        return white;
    }
    const LMPalette copy = LMPaletteBox::shared().palette(environment.dark);
    return (copy.*roleFor(secondary ? "ink.secondary" : "ink.tertiary")).color();
}

QColor LMInk::foreground(const LMInkEnvironment& environment, const QPalette& palette) const {
    if (const std::optional<QColor> ink = resolve(environment)) return *ink;
    // The toolkit's own levels: full text colour, then the fainter label levels.
    QColor colour = palette.color(QPalette::WindowText);
    if (m_style == LMHierarchy::quaternary) colour.setAlphaF(colour.alphaF() * 0.10F);
    if (m_style == LMHierarchy::quinary) colour.setAlphaF(colour.alphaF() * 0.05F);
    return colour;
}
