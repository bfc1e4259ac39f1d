// Fuzz target: the read reply's checks and the parameter record walk take any
// bytes without reading past them, and the walk always ends.

#include "core/param_io.h"

#include <QByteArrayView>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void WalkChecked(QByteArrayView records)
{
    const char* begin = records.data();
    const char* end = begin + records.size();
    const qsizetype count = orvane::WalkParamRecords(records, [&](const orvane::TParamRecord& r) {
        // Every value lies inside the walked bytes.
        if (r.Value.size() > 0 && (r.Value.data() < begin || r.Value.data() + r.Value.size() > end))
            std::abort();
        return true;
    });
    // Each record takes at least four bytes.
    if (count > records.size() / 4)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    WalkChecked(bytes);
    // The first byte picks the expected reply byte; the rest is the reply.
    if (size > 0) {
        const orvane::TReadReply reply = orvane::CheckReadReply(bytes.sliced(1), data[0]);
        if (reply.Status == orvane::TReadReplyStatus::Ok) {
            if (reply.Records.size() > bytes.size())
                std::abort();
            WalkChecked(reply.Records);
        }
    }
    return 0;
}
