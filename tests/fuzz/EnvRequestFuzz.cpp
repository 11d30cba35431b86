// The bridge's request line on arbitrary bytes: a reply only for a "GET " line, and the reply the
// protocol gives for what the line names.
#include "app/envvault/EnvStore.h"
#include "app/envvault/EnvVault/Internal.h"
#include "tests/fuzz/Fuzz.h"

namespace {

// The length is given explicitly because the value starts with a zero byte. 0xff is never valid
// UTF-8, so only a byte-exact reply can bring the value back.
const QByteArray kValue("\0v\xffz", 4);

} // namespace

// Splits the input, runs the request line through EnvProtocol with local lambdas as index, store
// and owner, then holds the reply against the one outcome that the name and the grant allow.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte decides the owner's answer; the rest is what the peer sent.
    const bool granted = data[0] & 1;
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
    const std::optional<QString> line = EnvProtocol::lineOf(bytes);
    if (line) {
        FUZZ_CHECK(!line->contains(QLatin1Char('\n')));
        // A line put back with its newline must read the same, so decoding has settled after one
        // pass.
        FUZZ_CHECK(EnvProtocol::lineOf(line->toUtf8() + '\n') == line);
    }
    if (!bytes.contains('\n')) FUZZ_CHECK(!line);

    int asked = 0;
    const auto index = [] {
        return QList<EnvEntry>{{QStringLiteral("KEY"), {}, EnvEntry::Kind::value, {}, {}, {}, {}},
                               {QStringLiteral("EMPTY"), {}, EnvEntry::Kind::file, {}, {}, {}, {}}};
    };
    // EMPTY is listed but gets no bytes here, so "GET EMPTY" must end in NOTFOUND without the
    // owner being asked.
    const auto item = [](const QString& name) {
        return SecretStore::Lookup{
            name == QLatin1String("KEY") ? std::optional<QByteArray>(kValue) : std::nullopt, std::nullopt};
    };
    const auto approve = [&](const QString&) {
        ++asked;
        return granted;
    };
    const EnvProtocol::Answer answer = EnvProtocol::answer(line, index, item, approve);

    const bool request = line && line->startsWith(QLatin1String("GET "));
    FUZZ_CHECK(answer.reply.has_value() == request);
    if (!request) return 0;
    const QString name = line->mid(4);
    FUZZ_CHECK(answer.name == name);
    const QString& reply = *answer.reply;
    if (!EnvStore::validName(name)) {
        FUZZ_CHECK(reply == QLatin1String("BAD") && !answer.logged && asked == 0);
    } else if (name != QLatin1String("KEY")) {
        FUZZ_CHECK(reply == QLatin1String("NOTFOUND") && !answer.logged && asked == 0);
    } else if (granted) {
        FUZZ_CHECK(reply.startsWith(QLatin1String("OK ")) && answer.logged == QStringLiteral("выдан") &&
                   asked == 1);
        // Strict decoding rejects a stray character instead of skipping it. The four bytes travel
        // as AHb/eg== after the three characters of "OK ".
        const auto decoded =
            QByteArray::fromBase64Encoding(reply.mid(3).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        FUZZ_CHECK(decoded && *decoded == kValue);
    } else {
        FUZZ_CHECK(reply == QLatin1String("DENIED") && answer.logged == QStringLiteral("отказ") &&
                   asked == 1);
    }
    return 0;
}
