/*
 * Turns the simulator's argument list into a CommandLine holding register values, answered
 * addresses and flags, or throws std::invalid_argument with a message naming the option, its value
 * and the reason. parseCommandLine walks the arguments once and dispatches on each option name.
 * Per-kind helpers check a value and convert it, and all of them report failures through bad.
 * Options may be given as "--opt=value" or "--opt value", and a later option overwrites an earlier
 * one.
 */
#include "transmitter_sim/command_line.h"

#include <charconv>
#include <stdexcept>
#include <string_view>

namespace sim {

namespace {

[[noreturn]] void bad(std::string_view option, std::string_view value, std::string_view why)
{
    throw std::invalid_argument(std::string(option) + " " + std::string(value) + ": " +
                                std::string(why));
}

// Accepts only a decimal integer that fills the whole text and lies in low..high. For example,
// "12x" stops the parse at 'x' and is rejected. A leading '-' is parsed, so "-1" fails only
// through the range check.
long wholeNumber(std::string_view option, std::string_view text, long low, long high)
{
    long n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        bad(option, text, "not a whole number");
    if (n < low || n > high)
        bad(option, text, "outside " + std::to_string(low) + ".." + std::to_string(high));
    return n;
}

// Parses the whole text as a float with no range check, so "2.5" and "1e3" are accepted but "2.5V"
// is not.
float number(std::string_view option, std::string_view text)
{
    float f = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), f);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        bad(option, text, "not a number");
    return f;
}

// Returns -1 for any character that is not a hex digit, which cloudId treats as an error.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Each pair of digits makes one byte, with the first digit as the high nibble. For example, "0A"
// at the start gives id[0] = 0x0A.
std::array<std::uint8_t, 8> cloudId(std::string_view option, std::string_view text)
{
    if (text.size() != 16)
        bad(option, text, "needs 16 hex digits");
    std::array<std::uint8_t, 8> id{};
    for (std::size_t i = 0; i < id.size(); ++i) {
        const int high = hexDigit(text[2 * i]);
        const int low = hexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0)
            bad(option, text, "needs 16 hex digits");
        id[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return id;
}

// Splits the text on commas and checks each item against 0..247, keeping duplicates and order. An
// empty item, as in "1,,2" or a trailing comma, fails wholeNumber.
std::vector<int> addressList(std::string_view option, std::string_view text)
{
    std::vector<int> list;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        // When comma is npos, the length argument is huge, and substr clamps it to the rest of the
        // text.
        const std::string_view item = text.substr(start, comma - start);
        list.push_back(static_cast<int>(wholeNumber(option, item, 0, 247)));
        if (comma == std::string_view::npos)
            return list;
        start = comma + 1;
    }
}

} // namespace

CommandLine parseCommandLine(const std::vector<std::string>& args)
{
    CommandLine result;
    TransmitterRegisters& r = result.options.registers;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        std::string_view value;
        bool hasValue = false;
        // Only arguments starting with "--" are split at '=', so "-h=1" stays one unknown
        // argument.
        if (const std::size_t eq = arg.find('='); arg.starts_with("--") && eq != arg.npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            hasValue = true;
        }
        // Uses the inline value if there is one. Otherwise it consumes the next argument and
        // advances i so the outer loop does not treat that value as an option.
        auto takeValue = [&]() -> std::string_view {
            if (hasValue)
                return value;
            if (i + 1 >= args.size())
                bad(arg, "", "needs a value");
            return args[++i];
        };
        auto noValue = [&] {
            if (hasValue)
                bad(arg, value, "takes no value");
        };
        auto word = [&] {
            // The cast is lossless because wholeNumber has already limited the value to 0..65535.
            return static_cast<std::uint16_t>(wholeNumber(arg, takeValue(), 0, 65535));
        };
        if (arg == "--value") {
            r.value = number(arg, takeValue());
        } else if (arg == "--battery") {
            r.batteryCentivolts = word();
        } else if (arg == "--csq") {
            r.csq = word();
        } else if (arg == "--alarm") {
            r.alarmFlags = word();
        } else if (arg == "--cloud") {
            r.cloudId = cloudId(arg, takeValue());
        } else if (arg == "--address") {
            // Replaces the whole list rather than appending, so "--address 1 --address 2" answers
            // only address 2.
            result.options.addresses = addressList(arg, takeValue());
        } else if (arg == "--header") {
            noValue();
            result.options.header = true;
        } else if (arg == "--silent") {
            noValue();
            result.options.silent = true;
        } else if (arg == "--help" || arg == "-h") {
            result.help = true;
        } else {
            bad(arg, "", "unknown option");
        }
    }
    return result;
}

std::string usageText()
{
    return "Usage: transmitter-sim [options]\n"
           "A Modbus RTU transmitter on a pseudo-terminal. Prints the terminal's path, then\n"
           "answers reads of holding registers 0x0016..0x001E until SIGINT or SIGTERM.\n"
           "\n"
           "  --value F        measured value, IEEE single in 0x0016-0x0017 (default 10)\n"
           "  --battery N      battery voltage in 1/100 V, 0x0018 (default 360)\n"
           "  --csq N          signal quality, 0x0019 (default 23)\n"
           "  --alarm N        alarm flags, 0x001A: bit 0 pressure, bit 1 low battery (default 0)\n"
           "  --cloud HEX16    cloud identifier, 8 bytes as 16 hex digits, 0x001B-0x001E\n"
           "  --address LIST   slave addresses to answer, e.g. 1,2 (1..247; 0 = broadcasts too)\n"
           "  --header         put an 11-byte radio-module header (AA 55 ...) before each reply\n"
           "  --silent         read requests but never answer\n"
           "  --help           this text\n";
}

} // namespace sim
