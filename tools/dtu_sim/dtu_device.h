#pragma once
// What the simulated DTU does with a request: its state and the reply frame it
// gives to each command word, and its answers to the raw commands of the
// command window. No I/O and no locking: the simulator serialises every call.

#include "dtu_sim/dtu_frames.h"
#include "dtu_sim/dtu_simulator.h"

#include <map>
#include <optional>
#include <string>

namespace sim {

// Fixed command words and reply words of the link.
inline constexpr std::uint16_t kAccept = 0x00F0;
inline constexpr std::uint16_t kRefuse = 0x00F1;
inline constexpr std::uint16_t kSelectChannel = 0xE050;
inline constexpr std::uint16_t kSignal = 0xE023;
inline constexpr std::uint16_t kStatusReply = 0xE004;
inline constexpr std::uint16_t kGetClock = 0x700E;
inline constexpr std::uint16_t kSetClock = 0x700D;
inline constexpr std::uint16_t kWorkMode = 0xE022;
inline constexpr std::uint16_t kSocketCreate = 0x0060;
inline constexpr std::uint16_t kSocketConnect = 0x0061;
inline constexpr std::uint16_t kSocketSend = 0x0062;
inline constexpr std::uint16_t kSocketReceive = 0x0063;
inline constexpr std::uint16_t kSocketDisconnect = 0x0064;
inline constexpr std::uint16_t kSocketClose = 0x0065;
inline constexpr std::uint16_t kReadParams = 0x7000; // on channels above 0
inline constexpr std::uint16_t kReadReplyWord = 0xF000;
inline constexpr std::uint8_t kSocketDataReply = 0xA2;
// The I/O module's commands (the command window's framed commands).
inline constexpr std::uint16_t kIoState = 0x7030;  // reply: the same word, inputs, relays
inline constexpr std::uint16_t kSetRelay = 0x7031; // data: relay 1-2, state 0/1; ack

Bytes ackFrame(bool accepted);

class DtuDevice {
public:
    explicit DtuDevice(const DtuOptions& options);

    // Carries out the request and returns the reply frame (every request gets
    // one). `what` receives a short description for the log.
    Bytes handle(std::uint16_t word, const Bytes& data, std::string& what);
    // Raw bytes (not a frame) that came on one endpoint, the latest at the end:
    // when they end with a command the DTU knows (an AT command, a Modbus
    // request for its meter), the answer; else nothing and the bytes are data.
    std::optional<Bytes> answerRaw(const Bytes& tail, std::string& what) const;

    // The parameter lists behind a channel: the extended list on 0, the main
    // list on the main channel (both on 0 when that is the main channel), none
    // on any other channel.
    std::vector<std::map<std::uint16_t, Bytes>*> listsOf(std::uint8_t channel);

    std::map<std::uint16_t, Bytes> params;   // main list
    std::map<std::uint16_t, Bytes> exParams; // extended list
    std::string version;
    std::string clock;
    std::uint8_t signal;
    std::uint8_t state;
    std::uint8_t channel;
    std::uint8_t workMode = 0;
    std::uint8_t inputs = 0x05;
    std::uint8_t relays = 0x00;
    std::map<std::uint16_t, DtuSocket> sockets;

private:
    Bytes readParams(std::uint16_t word, const Bytes& numbers);
    Bytes socketCommand(std::uint16_t word, const Bytes& data, std::string& what);

    DtuOptions options_;
    std::map<std::uint16_t, Bytes> factory_, exFactory_;
};

// The Modbus RTU CRC (sent low byte first).
std::uint16_t modbusCrc(const std::uint8_t* bytes, std::size_t count);

// "YYYY-MM-DD hh:mm:ss" with plausible field values.
bool validClockText(const std::string& text);

} // namespace sim
