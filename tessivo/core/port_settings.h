#pragma once
// The collection period turned into the collection timer's interval. The baud
// and format texts of the port group follow the shared rules of port_texts.h.

#include "port_texts.h"

#include <QString>

namespace tessivo {

// The collection timer's interval for a period in minutes, in milliseconds.
// Throws std::invalid_argument for a text that is not a whole number and for a
// period whose interval is not between 1 ms and 2^31-1 ms (0, negative, too long).
int CollectionIntervalMs(const QString& minutesText);

} // namespace tessivo
