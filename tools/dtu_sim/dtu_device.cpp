/*
 * Simulates a DTU that answers command frames and, through answerRaw, raw serial traffic. handle
 * dispatches one command word: fixed and script-defined words read or change state, the I/O words
 * report inputs and drive two relays, socket words go to socketCommand, and any other word sets a
 * parameter. Parameters live in two maps, params on the main channel and exParams on channel 0,
 * each with a factory copy that restore-defaults puts back. listsOf decides which maps the
 * selected channel sees, for reads and sets alike. answerRaw answers a Modbus register read for a
 * simulated meter, or one of two AT queries found at the end of the given bytes.
 */
#include "dtu_sim/dtu_device.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <stdexcept>

namespace sim {

namespace {

// These cap the socket table, the bytes one socket buffers for receive, and the work-mode code
// length after the mode byte.
constexpr std::size_t kMaxSockets = 8;
constexpr std::size_t kMaxSocketPending = 1024;
constexpr std::size_t kModeCodeLength = 13;
// The meter behind the DTU's serial port: Modbus address 1, holding registers 0-3.
constexpr std::uint8_t kMeterAddress = 1;
// answerRaw returns these register values, and a request may ask for any run of them.
constexpr std::uint16_t kMeterRegisters[] = {1234, 567, 0, 0};
// AT commands of the module and their answers (the version is filled in).
constexpr const char* kAtVersion = "AT+VER?";
// Both commands are stored upper-case and compared with the upper-cased tail, so lower-case input
// matches too.
constexpr const char* kAtSignal = "AT+CSQ?";

Bytes ascii(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// Reads a big-endian word, and the caller must keep offset + 1 inside data.
std::uint16_t wordAt(const Bytes& data, std::size_t offset)
{
    return static_cast<std::uint16_t>((data[offset] << 8) | data[offset + 1]);
}

Bytes valueReply(std::uint16_t word, std::uint8_t value)
{
    return buildFrame(word, {value});
}

// Data is trimmed to kMaxBody - 2 bytes, which keeps two bytes of the limit for the reply word,
// instead of refusing the request.
Bytes dataReply(std::uint16_t word, Bytes data)
{
    if (data.size() > kMaxBody - 2)
        data.resize(kMaxBody - 2);
    return buildFrame(word, data);
}

// Gives the same 19-character shape that validClockText checks, so the starting clock already has
// the shape a set must have.
std::string localClockText()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%.4d-%.2d-%.2d %.2d:%.2d:%.2d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

// Gives four upper-case hex digits for the log; 0x41 prints as 0041.
std::string wordText(std::uint16_t word)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04X", word);
    return text;
}

} // namespace

// These are the main-channel factory values, before the generated and option values are laid over
// them.
std::map<std::uint16_t, std::vector<std::uint8_t>> defaultParams()
{
    return {
        {0x0030, ascii("CMIOT")},           // APN
        {0x0031, ascii("DTU-SIM-0001")},    // device identifier
        {0x0041, {0xC0, 0xA8, 0x01, 0x01}}, // data-centre address 192.168.1.1
        {0x0042, {0x17, 0x70}},             // data-centre port 6000
        {0x0043, {0x00}},                   // protocol: 0 UDP
        {0x0044, {0x00, 0x1E}},             // heartbeat period 30 s
        {0x0050, {0x42, 0xF6, 0xE6, 0x66}}, // a single-precision value, 123.45
        {0x0051, {0x01}},                   // report mode: 1 on change
        {0x0091, ascii("13800138000")},     // SMS centre number (protected)
    };
}

// These are the factory values for the channel-0 list, which exParams starts from and
// restore-defaults returns to.
std::map<std::uint16_t, std::vector<std::uint8_t>> defaultExParams()
{
    return {
        {0x0101, {0x05}},                   // serial baud rate: 5 is 38400
        {0x0102, {0x00}},                   // serial format: 0 is 8N1
        {0x0103, {0x00, 0x64}},             // packing pause 100 ms
        {0x0110, {0x02}},                   // relay state at power-up: 2 keep
        {0x0111, {0x41, 0xA0, 0x00, 0x00}}, // analogue full scale 20.0
        {0x0112, ascii("REG:SIM1")},        // registration text
        {0x0113, {0x00, 0xFF}},             // meter address table
    };
}

// Generated numbers run upward from 0x1000, so index 5 is number 0x1005.
std::uint16_t generatedParamNumber(std::size_t i)
{
    return static_cast<std::uint16_t>(0x1000 + i);
}

// The value is the index as four big-endian bytes, so index 5 gives 00 00 00 05.
std::vector<std::uint8_t> generatedParamValue(std::size_t i)
{
    const auto v = static_cast<std::uint32_t>(i);
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

// This is the standard Modbus CRC-16. It starts at 0xFFFF; each byte is xored in and the value
// shifted eight times, xoring 0xA001 whenever a 1 bit falls out. The result goes on the wire low
// byte first.
std::uint16_t modbusCrc(const std::uint8_t* bytes, std::size_t count)
{
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

Bytes ackFrame(bool accepted)
{
    return buildFrame(accepted ? kAccept : kRefuse, {});
}

bool validClockText(const std::string& text)
{
    // The shape is checked first: '-' at 4 and 7, a space at 10, ':' at 13 and 16, digits
    // elsewhere, so std::stoi never sees a non-digit. The ranges are month 1-12, day 1-31, hour
    // below 24, and minute and second below 60.
    if (text.size() != 19)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char want = i == 4 || i == 7 ? '-' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : '0';
        if (want == '0' ? (text[i] < '0' || text[i] > '9') : text[i] != want)
            return false;
    }
    const auto field = [&](std::size_t at, std::size_t n) { return std::stoi(text.substr(at, n)); };
    const int month = field(5, 2), day = field(8, 2);
    return month >= 1 && month <= 12 && day >= 1 && day <= 31 && field(11, 2) < 24 &&
           field(14, 2) < 60 && field(17, 2) < 60;
}

// The device starts on the main channel. Generated parameters go in first and option params after,
// so an option value replaces a generated one with the same number. Asking for too many generated
// parameters throws std::runtime_error before any are added.
DtuDevice::DtuDevice(const DtuOptions& options)
    : version(options.version), clock(localClockText()), signal(options.signal),
      state(options.state), channel(options.mainChannel), options_(options),
      factory_(defaultParams()), exFactory_(defaultExParams())
{
    if (options.generatedParams > kMaxGeneratedParams)
        throw std::runtime_error("dtu simulator: at most " + std::to_string(kMaxGeneratedParams) +
                                 " generated parameters");
    for (std::size_t i = 0; i < options.generatedParams; ++i)
        factory_[generatedParamNumber(i)] = generatedParamValue(i);
    for (const auto& [number, value] : options.params)
        factory_[number] = value;
    for (const auto& [number, value] : options.exParams)
        exFactory_[number] = value;
    params = factory_;
    exParams = exFactory_;
}

// Channel 0 sees exParams and the main channel sees params. When mainChannel is 0, both are
// returned with exParams first. Any other channel gets none, so reads there return no records and
// sets are refused.
std::vector<std::map<std::uint16_t, Bytes>*> DtuDevice::listsOf(std::uint8_t c)
{
    std::vector<std::map<std::uint16_t, Bytes>*> lists;
    if (c == 0)
        lists.push_back(&exParams);
    if (c == options_.mainChannel)
        lists.push_back(&params);
    return lists;
}

// Words are tested in order and the first match wins. A script word equal to an earlier fixed word
// is never reached, and anything unmatched becomes a parameter set.
Bytes DtuDevice::handle(std::uint16_t word, const Bytes& data, std::string& what)
{
    const auto refuse = [&](const std::string& why) {
        what = why + " refused";
        return ackFrame(false);
    };
    if (word == kSelectChannel) {
        if (data.size() != 1)
            return refuse("select channel");
        channel = data[0];
        what = "select channel " + std::to_string(channel);
        return ackFrame(true);
    }
    if (word == options_.cmdReset) {
        workMode = 0;
        what = "reset";
        return ackFrame(true);
    }
    // Both lists go back to their factory copies, while channel, relays, sockets, state and clock
    // are left as they are.
    if (word == options_.cmdSetDefault) {
        params = factory_;
        exParams = exFactory_;
        what = "restore defaults";
        return ackFrame(true);
    }
    if (word == options_.cmdGetVersion) {
        what = "version";
        return dataReply(word, ascii(version));
    }
    // Empty data reads the state byte under kStatusReply, one byte sets it, and any other length
    // is refused.
    if (word == options_.cmdGetStatus) {
        if (data.empty()) {
            what = "state read";
            return valueReply(kStatusReply, state);
        }
        if (data.size() != 1)
            return refuse("state set");
        state = data[0];
        what = "state set " + std::to_string(state);
        return ackFrame(true);
    }
    if (word == kSignal) {
        what = "signal read";
        return valueReply(kSignal, signal);
    }
    if (word == kGetClock) {
        what = "clock read";
        return dataReply(kGetClock, ascii(clock));
    }
    if (word == kSetClock) {
        // The data is used as raw text, so a trailing NUL or line end makes it longer than 19
        // characters and it is refused.
        const std::string text(data.begin(), data.end());
        if (!validClockText(text))
            return refuse("clock set");
        clock = text;
        what = "clock set " + text;
        return ackFrame(true);
    }
    if (word == kWorkMode) {
        // The layout is a mode byte 0-2 plus a 13-byte code. With modeCode empty, any 13
        // upper-case letters pass; otherwise the code must equal modeCode exactly.
        if (data.size() != 1 + kModeCodeLength || data[0] > 2)
            return refuse("work mode");
        const std::string code(data.begin() + 1, data.end());
        bool letters = true;
        for (char c : code)
            letters = letters && c >= 'A' && c <= 'Z';
        if (options_.modeCode.empty() ? !letters : code != options_.modeCode)
            return refuse("work mode");
        workMode = data[0];
        what = "work mode " + std::to_string(workMode);
        return ackFrame(true);
    }
    // The socket range is caught before the parameter fallback, so numbers 0x0060-0x0065 cannot be
    // set as parameters.
    if (word >= kSocketCreate && word <= kSocketClose)
        return socketCommand(word, data, what);
    if (word == kReadParams || word == options_.cmdGetParam) {
        what = "read " + std::to_string(data.size() / 2) + " parameters on channel " +
               std::to_string(channel);
        return readParams(word, data);
    }
    if (word == kIoState) {
        what = "I/O state";
        // The reply carries the inputs byte, then the relay bits, under the same word.
        return buildFrame(kIoState, {inputs, relays});
    }
    if (word == kSetRelay) {
        // Data is relay number 1 or 2, then 0 for off or 1 for on.
        if (data.size() != 2 || data[0] < 1 || data[0] > 2 || data[1] > 1)
            return refuse("relay");
        // Relay n is bit n-1, so switching K2 on when relays is 0x01 gives 0x03. Switching K1 off
        // after that gives 0x02.
        const auto bit = static_cast<std::uint8_t>(1u << (data[0] - 1));
        relays = static_cast<std::uint8_t>(data[1] ? (relays | bit) : (relays & ~bit));
        what = "relay K" + std::to_string(data[0]) + (data[1] ? " on" : " off");
        return ackFrame(true);
    }
    // Any other word is a parameter number: the set command, on the list of the
    // selected channel. A number the list does not have yet is added to it.
    const auto lists = listsOf(channel);
    // A channel with no list cannot take parameter sets.
    if (lists.empty())
        return refuse("set parameter " + wordText(word) + " on channel " + std::to_string(channel));
    // A new number goes to the first list, which is exParams when both are visible. An existing
    // number is written in whichever list already has it. With mainChannel 0, setting 0x0031
    // updates params, while an unknown number lands in exParams.
    auto* list = lists.front();
    for (auto* l : lists) {
        if (l->count(word) != 0) {
            list = l;
            break;
        }
    }
    (*list)[word] = data;
    what = "set parameter " + wordText(word) + " on channel " + std::to_string(channel);
    return ackFrame(true);
}

std::optional<Bytes> DtuDevice::answerRaw(const Bytes& tail, std::string& what) const
{
    // A Modbus "read holding registers" request for the meter, CRC included.
    if (tail.size() >= 8) {
        // Only the last eight bytes are examined, so anything before a request is ignored. They
        // must be meter address 1 and function 3, then start and count as big-endian words, then
        // the CRC of the first six bytes, low byte first.
        const std::uint8_t* q = tail.data() + tail.size() - 8;
        const std::uint16_t crc = modbusCrc(q, 6);
        if (q[0] == kMeterAddress && q[1] == 0x03 && q[6] == (crc & 0xFF) && q[7] == (crc >> 8)) {
            const unsigned start = (q[2] << 8) | q[3], count = (q[4] << 8) | q[5];
            Bytes reply{kMeterAddress};
            constexpr unsigned kCount = std::size(kMeterRegisters);
            // start is tested first, so kCount - start cannot wrap. A zero count or a run past the
            // last register gets the exception reply. Start 1 with count 2 passes and returns byte
            // count 4, then registers 567 and 0.
            if (count == 0 || start >= kCount || count > kCount - start) {
                reply.push_back(0x83);
                reply.push_back(0x02); // illegal data address
                what = "meter: registers out of range";
            } else {
                reply.push_back(0x03);
                reply.push_back(static_cast<std::uint8_t>(2 * count));
                for (unsigned i = start; i < start + count; ++i)
                    appendWord(reply, kMeterRegisters[i]);
                what =
                    "meter: " + std::to_string(count) + " registers from " + std::to_string(start);
            }
            // The CRC covers the whole reply, exception or not, and is appended low byte first,
            // like the request's.
            const std::uint16_t c = modbusCrc(reply.data(), reply.size());
            reply.push_back(static_cast<std::uint8_t>(c & 0xFF));
            reply.push_back(static_cast<std::uint8_t>(c >> 8));
            return reply;
        }
    }
    // An AT command at the end, with or without a line end after it.
    std::string text(tail.begin(), tail.end());
    // Trailing CR and LF are stripped, so a command sent with a line end matches the same as one
    // without.
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    // Compares the last characters of the text, upper-cased, with the command, so noise followed
    // by at+csq? still matches.
    const auto endsWith = [&](const char* command) {
        const std::string c = command;
        if (text.size() < c.size())
            return false;
        for (std::size_t i = 0; i < c.size(); ++i) {
            const char t = text[text.size() - c.size() + i];
            if (std::toupper(static_cast<unsigned char>(t)) != c[i])
                return false;
        }
        return true;
    };
    std::string answer;
    // With signal 20, the answer is +CSQ:20,99 followed by CRLF OK CRLF. If neither command
    // matches, nothing is returned and what is left unchanged.
    if (endsWith(kAtVersion))
        answer = "+VER:" + version;
    else if (endsWith(kAtSignal))
        answer = "+CSQ:" + std::to_string(signal) + ",99";
    else
        return std::nullopt;
    what = "AT command";
    answer += "\r\nOK\r\n";
    return ascii(answer);
}

Bytes DtuDevice::readParams(std::uint16_t word, const Bytes& numbers)
{
    // The reader checks the high byte of the reply word: 0xF0 on channels above 0
    // (asked with 0x7000), else the script's reply word (asked with its own word).
    // The records come from the list of the selected channel.
    std::uint16_t replyWord;
    // The 0x7000 word alone gives 0xF000, and the script's read word gives cmdReplyConfig. If the
    // script also uses 0x7000, channel 0 gives cmdReplyConfig and any higher channel gives 0xF000.
    if (word == kReadParams && word != options_.cmdGetParam)
        replyWord = kReadReplyWord;
    else if (word != kReadParams)
        replyWord = options_.cmdReplyConfig;
    else
        replyWord = channel > 0 ? kReadReplyWord : options_.cmdReplyConfig;

    // Lists are searched in listsOf order and the first hit wins. With mainChannel 0, a number
    // held in both maps is read from exParams.
    const auto lists = listsOf(channel);
    Bytes body;
    appendWord(body, replyWord);
    // Numbers are big-endian pairs, and an odd trailing byte is ignored.
    for (std::size_t i = 0; i + 1 < numbers.size(); i += 2) {
        const std::uint16_t number = wordAt(numbers, i);
        const Bytes* found = nullptr;
        for (const auto* list : lists) {
            const auto it = list->find(number);
            if (it != list->end()) {
                found = &it->second;
                break;
            }
        }
        if (found == nullptr)
            continue; // numbers it does not know get no record
        const Bytes& value = *found;
        // Stops at the first record that would pass kMaxBody, so every later number gets no
        // record.
        if (body.size() + 4 + value.size() > kMaxBody)
            break;
        // The record length counts the number's two bytes plus the value, so a one-byte value
        // gives length 3.
        appendWord(body, static_cast<std::uint16_t>(value.size() + 2));
        appendWord(body, number);
        body.insert(body.end(), value.begin(), value.end());
    }
    return frameOfBody(body);
}

Bytes DtuDevice::socketCommand(std::uint16_t word, const Bytes& data, std::string& what)
{
    const auto refuse = [&](const std::string& why) {
        what = why + " refused";
        return ackFrame(false);
    };
    const auto accept = [&](const std::string& why) {
        what = why;
        return ackFrame(true);
    };
    if (word == kSocketCreate) {
        // protocol, local port, remote port, 4 address bytes
        if (data.size() != 9 || data[0] > 1)
            return refuse("socket create");
        const std::uint16_t local = wordAt(data, 1);
        if (sockets.count(local) != 0 || sockets.size() >= kMaxSockets)
            return refuse("socket create");
        DtuSocket s;
        s.protocol = data[0];
        s.localPort = local;
        s.remotePort = wordAt(data, 3);
        s.address.assign(data.begin() + 5, data.end());
        sockets[local] = s;
        return accept("socket create " + std::to_string(local));
    }
    // Every other socket word starts with the socket number, which is the local port given at
    // create.
    if (data.size() < 2)
        return refuse("socket command");
    const std::uint16_t number = wordAt(data, 0);
    const auto it = sockets.find(number);
    if (it == sockets.end())
        return refuse("socket " + std::to_string(number));
    DtuSocket& s = it->second;
    const std::string name = "socket " + std::to_string(number);
    switch (word) {
    case kSocketConnect:
        // Only protocol 1 sockets connect or disconnect. A protocol 0 socket sends without
        // connecting.
        if (data.size() != 2 || s.protocol != 1)
            return refuse(name + " connect");
        s.connected = true;
        return accept(name + " connect");
    case kSocketSend:
        if (s.protocol == 1 && !s.connected)
            return refuse(name + " send");
        // Its peer echoes what it gets; kept for the next receive, within bounds.
        for (std::size_t i = 2; i < data.size() && s.pending.size() < kMaxSocketPending; ++i)
            s.pending.push_back(data[i]);
        return accept(name + " send " + std::to_string(data.size() - 2) + " bytes");
    case kSocketReceive: {
        if (data.size() != 2)
            return refuse(name + " receive");
        // The body is kSocketDataReply, the socket number, then the buffered bytes. With nothing
        // buffered, only those first three bytes are sent. The buffer is then emptied.
        Bytes body{kSocketDataReply};
        appendWord(body, number);
        body.insert(body.end(), s.pending.begin(), s.pending.end());
        what = name + " receive " + std::to_string(s.pending.size()) + " bytes";
        s.pending.clear();
        return frameOfBody(body);
    }
    case kSocketDisconnect:
        if (data.size() != 2 || s.protocol != 1)
            return refuse(name + " disconnect");
        s.connected = false;
        return accept(name + " disconnect");
    // Close discards the socket with any bytes still buffered, and the port becomes free for a new
    // create.
    default: // kSocketClose
        if (data.size() != 2)
            return refuse(name + " close");
        sockets.erase(it);
        return accept(name + " close");
    }
}

} // namespace sim
