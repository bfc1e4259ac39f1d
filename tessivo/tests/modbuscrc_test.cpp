// The Modbus CRC-16 of the requests: the catalogue's check value and the empty input.

#include "core/modbuscrc.h"
#include "tests/test_bytes.h"

#include <gtest/gtest.h>

namespace tessivo {
namespace {

TEST(ModbusCrc16, CatalogueCheckValueAndEmptyInput)
{
    EXPECT_EQ(ModbusCrc16("123456789"), Bytes({0x37, 0x4B}));
    EXPECT_EQ(ModbusCrc16(""), Bytes({0xFF, 0xFF}));
}

} // namespace
} // namespace tessivo
