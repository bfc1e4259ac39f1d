// libFuzzer target: a definition file's bytes through the loader's path (GBK,
// lenient reader), every value read as text, and the written form read back.
// A failure to parse must come with a message; a parsed tree must write to GBK
// text that reads back to the same tree and writes the same bytes again.

#include "core/definition_file.h"

#include <QJsonArray>

#include <cstddef>
#include <cstdint>

using namespace orvane;

namespace {

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// Reads every value below node as text and as a channel number.
void ReadAll(const JsonNode& node, int depth)
{
    volatile qsizetype sink = node.Text().size();
    sink = node.ChannelNumber();
    (void)sink;
    Check(depth <= JsonLimits{}.MaxDepth);
    if (node.IsObject()) {
        const QJsonObject object = node.Value().toObject();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it)
            ReadAll(node.Member(it.key()), depth + 1);
        Check(node.Member(u"\u0001absent").IsAbsent());
    } else if (node.IsArray()) {
        for (qsizetype i = 0; i < node.Size(); ++i)
            ReadAll(node.Element(i), depth + 1);
        Check(node.Element(node.Size()).IsAbsent());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const DefinitionLoadResult loaded = ParseDefinitionBytes(bytes);
    if (!loaded.Ok()) {
        Check(!loaded.Error.isEmpty());
        Check(loaded.Kind == DefinitionLoadResult::Failure::Text);
        return 0;
    }
    const JsonDocument& document = loaded.File->Json;
    ReadAll(JsonNode(document), 1);

    const QByteArray written = DefinitionFileBytes(document);
    Check(!written.isEmpty() && written.endsWith("\r\n"));
    const DefinitionLoadResult again = ParseDefinitionBytes(written);
    Check(again.Ok());
    Check(again.File->SourceLossless);
    Check(again.File->Json.Root == document.Root);
    Check(DefinitionFileBytes(again.File->Json) == written);
    return 0;
}
