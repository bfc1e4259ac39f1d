/*
 * Converts a minutes text to milliseconds in 64 bits, so 40000 minutes is rejected instead of
 * overflowing int.
 */
#include "core/port_settings.h"

#include "int_text.h"

#include <limits>
#include <stdexcept>

namespace tessivo {

int CollectionIntervalMs(const QString& minutesText)
{
    const long long ms = static_cast<long long>(StrToInt(minutesText)) * 60000;
    if (ms < 1 || ms > std::numeric_limits<int>::max())
        throw std::invalid_argument("collection period out of range");
    return static_cast<int>(ms);
}

} // namespace tessivo
