// restic's answer to `ls --json`: the first line of the input names the folder listed, the rest is
// the answer.
#include "tests/fuzz/ResticJson.h"

namespace {

QList<uint> nameOrder(const QString& name) {
    return name.toLower().normalized(QString::NormalizationForm_C).toUcs4();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString input = Fuzz::text(data, size);
    const qsizetype cut = input.indexOf(QLatin1Char('\n'));
    const QString dir = cut < 0 ? QString() : input.left(cut);
    const QString output = cut < 0 ? input : input.mid(cut + 1);

    const QList<Node> nodes = SnapshotRules::folderEntries(output, dir);
    FUZZ_CHECK(nodes.size() <= output.count(QLatin1Char('\n')) + 1);
    const QString folder = dir.normalized(QString::NormalizationForm_C);
    QByteArray written;
    bool writable = true;
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        const Node& node = nodes[i];
        // The folder's own entry is never one of its entries.
        FUZZ_CHECK(node.path.normalized(QString::NormalizationForm_C) != folder);
        // Folders first, then by name regardless of case.
        if (i > 0) {
            const Node& before = nodes[i - 1];
            FUZZ_CHECK(before.isDir() || !node.isDir());
            if (before.isDir() == node.isDir()) FUZZ_CHECK(nameOrder(before.name) <= nameOrder(node.name));
        }
        const std::optional<QByteArray> line = Fuzz::nodeJson(node);
        if (!line) {
            writable = false;
            continue;
        }
        FUZZ_CHECK(Node::fromJson(QString::fromUtf8(*line)) == node);
        written += *line + "\n";
    }
    // Written back one line each, the entries read as the same list.
    if (writable) FUZZ_CHECK(SnapshotRules::folderEntries(QString::fromUtf8(written), dir) == nodes);
    return 0;
}
