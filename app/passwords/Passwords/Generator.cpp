/*
 * Makes random passwords and estimates the strength of given ones. `generate` joins the chosen
 * alphabets into one pool, draws each character through `uniform` and starts over until every
 * chosen alphabet is represented. `entropyBits` works on text from elsewhere, so it walks
 * user-perceived characters in any script and turns their number and kinds into bits.
 */
#include "app/passwords/Passwords.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace PasswordGenerator {

namespace {

constexpr qint64 kShortest = 8;
constexpr qint64 kLongest = 128;

// The first code point of a user-perceived character decides whether it is a letter or a number.
char32_t firstCodePoint(QStringView character) {
    // Needs a view that is not empty; `forEachCharacter` hands over no other.
    const QChar first = character.front();
    if (first.isHighSurrogate() && character.size() > 1 && character[1].isLowSurrogate())
        return QChar::surrogateToUcs4(first, character[1]);
    return first.unicode();
}

template <typename Each> void forEachCharacter(const QString& text, Each each) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    // The finder answers -1 past the last boundary, which ends the loop; empty text makes no call
    // at all.
    for (qsizetype end = finder.toNextBoundary(); end > 0; end = finder.toNextBoundary()) {
        each(QStringView(text).sliced(start, end - start));
        start = end;
    }
}

} // namespace

const Alphabets& alphabets() {
    static const Alphabets all{QStringLiteral("ABCDEFGHJKLMNPQRSTUVWXYZ"),
                               QStringLiteral("abcdefghijkmnopqrstuvwxyz"), QStringLiteral("23456789"),
                               QStringLiteral("!#$%&*+-=?@^_~")};
    return all;
}

QStringList classes(const Options& options) {
    const Alphabets& a = alphabets();
    QStringList chosen;
    if (options.upper) chosen.append(a.upper);
    if (options.lower) chosen.append(a.lower);
    if (options.digits) chosen.append(a.digits);
    if (options.symbols) chosen.append(a.symbols);
    // With nothing ticked the pool would be empty and `uniform` would refuse it, so lower case
    // stands in.
    if (chosen.isEmpty()) chosen.append(a.lower);
    return chosen;
}

std::optional<QString> generate(const Options& options, const Crypto::RandomSource& source) {
    const QStringList chosen = classes(options);
    const QString pool = chosen.join(QString());
    // A wish for 200 becomes 128 and one for 3 becomes 8. The length may never fall below the
    // number of alphabets, or the loop below could not end.
    const qint64 length =
        std::max({std::min(options.length, kLongest), kShortest, static_cast<qint64>(chosen.size())});
    QString password(length, Qt::Uninitialized);
    for (;;) {
        for (qint64 i = 0; i < length; ++i) {
            const std::optional<int> at = uniform(static_cast<int>(pool.size()), source);
            if (!at) {
                // The characters drawn so far are overwritten before the attempt is given up.
                password.fill(QLatin1Char(' '));
                return std::nullopt;
            }
            password[i] = pool.at(*at);
        }
        // An incomplete password is drawn again as a whole; patching in a missing character would
        // favour some results.
        const bool complete = std::all_of(chosen.begin(), chosen.end(), [&](const QString& alphabet) {
            return std::any_of(password.begin(), password.end(),
                               [&](QChar c) { return alphabet.contains(c); });
        });
        if (complete) return password;
    }
}

std::optional<int> uniform(int bound, const Crypto::RandomSource& source) {
    if (bound < 1 || bound > 256) return std::nullopt;
    // Bytes from the limit up are redrawn to keep the result even. All four alphabets make 71
    // characters: the limit is 213, and without it 0 to 42 would come from four bytes each, the
    // rest from three.
    const int limit = 256 - (256 % bound);
    for (;;) {
        unsigned char byte = 0;
        if (!source(&byte, 1)) return std::nullopt;
        if (byte < limit) return byte % bound;
    }
}

double entropyBits(const QString& password) {
    if (password.isEmpty()) return 0;
    bool lower = false;
    bool upper = false;
    bool number = false;
    bool other = false;
    qsizetype count = 0;
    forEachCharacter(password, [&](QStringView character) {
        ++count;
        const QString upperForm = character.toString().toUpper();
        const QString lowerForm = character.toString().toLower();
        // Case by the character's own mappings, in any script.
        if (upperForm != character && lowerForm == character) lower = true;
        if (lowerForm != character && upperForm == character) upper = true;
        const char32_t first = firstCodePoint(character);
        const bool isNumber = QChar::isNumber(first);
        if (isNumber) number = true;
        if (!isNumber && !QChar::isLetter(first)) other = true;
    });
    int pool = (lower ? 26 : 0) + (upper ? 26 : 0) + (number ? 10 : 0) + (other ? 33 : 0);
    // Letters without case, as in Chinese, add to no kind and leave the pool at 0; the floor of 2
    // counts them as one bit each.
    if (pool < 3) pool = 2;
    return static_cast<double>(count) * std::log2(static_cast<double>(pool));
}

} // namespace PasswordGenerator
