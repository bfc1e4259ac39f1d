#pragma once
// Orvane's saves replace a file through the shared safe replacement.

#include "safe_file_replace.h"

namespace orvane {

using ::FileWriteResult;
using ::WriteFileSafely;

} // namespace orvane
