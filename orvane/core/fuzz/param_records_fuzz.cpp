// libFuzzer target: a read-parameters reply through its checks and the record
// walk. Byte 0 is the expected reply byte, byte 1 the prefix length (0 to 7),
// the rest the reply. Every value handed over must lie inside the records,
// and every step must move on.

#include "core/param_records.h"

#include <cstddef>
#include <cstdint>

using namespace orvane;

namespace {

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const quint8 expected = data[0];
    const qsizetype prefix = data[1] & 7;
    const QByteArrayView reply(reinterpret_cast<const char*>(data + 2), qsizetype(size - 2));

    const ParamReply checked = CheckParamReply(reply, expected, prefix);
    if (checked.Status != ParamReplyStatus::Ok) {
        Check(checked.Records.isEmpty());
    } else {
        Check(checked.Records.size() <= reply.size());
    }

    // The walk over the checked records and over the raw bytes as records.
    for (const QByteArrayView records : {QByteArrayView(checked.Records), reply}) {
        const char* const begin = records.data();
        const char* const end = begin + records.size();
        const char* last = nullptr;
        const qsizetype shown = WalkParamRecords(records, [&](quint16, QByteArrayView value) {
            const char* const at = value.data();
            Check(value.isEmpty() || (at >= begin + 4 && at + value.size() <= end));
            Check(last == nullptr || value.isEmpty() || at > last);
            if (!value.isEmpty())
                last = at;
            volatile char sink = 0;
            for (const char c : value)
                sink = sink ^ c;
            return true;
        });
        Check(shown <= records.size() / 2);
    }
    return 0;
}
