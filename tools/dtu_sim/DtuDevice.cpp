/*
 * Simulates the request side of a DTU. DtuDevice::handle takes one command word and its data,
 * changes the device state and returns the reply frame, and puts a short log text in what. The
 * constructor builds a factory map from the built-in defaults plus the option overrides, then
 * copies it into params; restore-defaults copies it back. Parameter reads go through readParams,
 * which packs stored values into length-prefixed records. Socket words go through socketCommand,
 * which keeps a small table of simulated sockets keyed by local port.
 */
#include "dtu_sim/DtuDevice.h"

#include <cstdio>
#include <ctime>

namespace sim {

namespace {

// These cap the size of the socket table and the bytes one socket buffers for receive. The third
// is the length of the work-mode code that follows the mode byte.
constexpr std::size_t kMaxSockets = 8;
constexpr std::size_t kMaxSocketPending = 1024;
constexpr std::size_t kModeCodeLength = 13;

Bytes ascii(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// Reads a big-endian word from two bytes, and the caller must keep offset + 1 inside data. For
// example, {0x13, 0x88} at offset 0 gives 0x1388.
std::uint16_t wordAt(const Bytes& data, std::size_t offset)
{
    return static_cast<std::uint16_t>((data[offset] << 8) | data[offset + 1]);
}

Bytes valueReply(std::uint16_t word, std::uint8_t value)
{
    return buildFrame(word, {value});
}

// Data is taken by value so it can be trimmed. Bytes past kMaxBody - 2 are dropped instead of
// refusing the request, which leaves two bytes of the limit for the reply word.
Bytes dataReply(std::uint16_t word, Bytes data)
{
    if (data.size() > kMaxBody - 2)
        data.resize(kMaxBody - 2);
    return buildFrame(word, data);
}

// Formats the host's local time with zero-padded fields in the 19-character shape that
// validClockText accepts. So the clock text read before any set already has the shape the set
// command demands.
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

// Gives four upper-case hex digits for the log, so word 0x41 prints as 0041.
std::string wordText(std::uint16_t word)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04X", word);
    return text;
}

} // namespace

// These are the built-in factory values. The constructor lays the option params over them, so they
// only show where the options leave a number unset.
std::map<std::uint16_t, std::vector<std::uint8_t>> defaultParams()
{
    return {
        {0x0030, ascii("CMNET")},           // APN
        {0x0031, ascii("DTU-SIM-0001")},    // device identifier
        {0x0041, {0xC0, 0xA8, 0x01, 0x01}}, // data-centre address 192.168.1.1
        {0x0042, {0x13, 0x88}},             // data-centre port 5000
        {0x0043, {0x01}},                   // network protocol: 1 TCP
        {0x0044, {0x00, 0x3C}},             // heartbeat period 60 s
        {0x0050, {0x42, 0xF6, 0xE6, 0x66}}, // a single-precision value, 123.45
        {0x0091, ascii("13800138000")},     // SMS centre number
    };
}

Bytes ackFrame(bool accepted)
{
    return buildFrame(accepted ? kAccept : kRefuse, {});
}

bool validClockText(const std::string& text)
{
    // The shape is checked first: positions 4 and 7 must be '-', 10 a space, 13 and 16 ':', and
    // every other position a digit. Only digits ever reach std::stoi, so parsing the fields cannot
    // throw. Then month must be 1-12, day 1-31 whatever the month, hour below 24, and minute and
    // second below 60. The year may be any four digits.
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

// Option params replace or add to the defaults before params is copied. So restore-defaults later
// returns to the option values, not to the bare built-ins.
DtuDevice::DtuDevice(const DtuOptions& options)
    : version(options.version), clock(localClockText()), signal(options.signal),
      state(options.state), options_(options), factory_(defaultParams())
{
    for (const auto& [number, value] : options.params)
        factory_[number] = value;
    params = factory_;
}

Bytes DtuDevice::handle(std::uint16_t word, const Bytes& data, std::string& what)
{
    const auto refuse = [&](const std::string& why) {
        what = why + " refused";
        return ackFrame(false);
    };
    // Words are tested in this order and the first match wins. A script word in options_ that
    // equals a fixed word tested earlier is never reached. Any word that matches nothing falls
    // through to the parameter set at the end.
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
    if (word == options_.cmdSetDefault) {
        params = factory_;
        what = "restore defaults";
        return ackFrame(true);
    }
    if (word == options_.cmdGetVersion) {
        what = "version";
        return dataReply(word, ascii(version));
    }
    // One word does two jobs. Empty data reads the state byte (the reply comes under
    // kStatusReply), a single byte sets it, and any other length is refused.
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
        // The data is used as text with no terminator. Since exactly 19 characters are required, a
        // trailing NUL or line end makes the set fail.
        const std::string text(data.begin(), data.end());
        if (!validClockText(text))
            return refuse("clock set");
        clock = text;
        what = "clock set " + text;
        return ackFrame(true);
    }
    if (word == kWorkMode) {
        // Data is one mode byte 0-2 followed by a 13-byte code. With no modeCode in the options,
        // any 13 upper-case letters pass; otherwise the code must equal modeCode exactly.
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
    // All six socket words, 0x0060 to 0x0065, are caught here before the parameter fallback, so
    // those numbers can never be set as parameters.
    if (word >= kSocketCreate && word <= kSocketClose)
        return socketCommand(word, data, what);
    if (word == kReadParams || word == options_.cmdGetParam) {
        what = "read " + std::to_string(data.size() / 2) + " parameters";
        return readParams(word, data);
    }
    // Any other word is a parameter number: the set command.
    params[word] = data;
    // The value is stored as sent, with no length check. A number not yet present is simply added,
    // and empty data stores an empty value.
    what = "set parameter " + wordText(word);
    return ackFrame(true);
}

Bytes DtuDevice::readParams(std::uint16_t word, const Bytes& numbers)
{
    // The reader checks the high byte of the reply word: 0xF0 on channels above 0
    // (asked with 0x7000), else the script's reply word (asked with its own word).
    std::uint16_t replyWord;
    // Case 1: 0x7000, when it is not also the script's read word, always answers with 0xF000. Case
    // 2: the script's own read word answers with cmdReplyConfig. Case 3: when the script also uses
    // 0x7000, the channel decides; channel 0 gives cmdReplyConfig and channel 2 gives 0xF000.
    if (word == kReadParams && word != options_.cmdGetParam)
        replyWord = kReadReplyWord;
    else if (word != kReadParams)
        replyWord = options_.cmdReplyConfig;
    else
        replyWord = channel > 0 ? kReadReplyWord : options_.cmdReplyConfig;

    Bytes body;
    appendWord(body, replyWord);
    // Numbers are read as big-endian pairs, and an odd trailing byte is ignored.
    for (std::size_t i = 0; i + 1 < numbers.size(); i += 2) {
        const std::uint16_t number = wordAt(numbers, i);
        const auto it = params.find(number);
        if (it == params.end())
            continue; // numbers it does not know get no record
        const Bytes& value = it->second;
        // Stops at the first record that would push the body past kMaxBody. Later numbers then get
        // no record, even if their values are shorter.
        if (body.size() + 4 + value.size() > kMaxBody)
            break;
        // A record is its length, the number, then the value, and the length counts the number's
        // two bytes. Number 0x0043 with value {0x01} gives length 3, 0x0043, then 0x01.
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
    // Create needs exactly 9 bytes, with protocol 0 or 1. The local port becomes the socket's key,
    // so a second create on the same port is refused, and so is a ninth socket.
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
    // Connect and disconnect apply only to protocol 1 sockets. A protocol 0 socket can send
    // without connecting.
    case kSocketConnect:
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
        // The body is kSocketDataReply, the socket number, then everything buffered since the last
        // receive. With nothing buffered, the reply still carries those first three bytes. The
        // buffer is emptied after the reply is built.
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
    // Close drops the socket along with any bytes it still holds, and the port can be created
    // again afterwards.
    default: // kSocketClose
        if (data.size() != 2)
            return refuse(name + " close");
        sockets.erase(it);
        return accept(name + " close");
    }
}

} // namespace sim
