#pragma once
// What the simulated DTU does with a request: its state and the reply frame it
// gives to each command word. No I/O and no locking: the simulator serialises
// every call.

#include "dtu_sim/DtuFrames.h"
#include "dtu_sim/DtuSimulator.h"

#include <map>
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

Bytes ackFrame(bool accepted);

class DtuDevice {
public:
    explicit DtuDevice(const DtuOptions& options);

    // Carries out the request and returns the reply frame (every request gets
    // one). `what` receives a short description for the log.
    Bytes handle(std::uint16_t word, const Bytes& data, std::string& what);

    std::map<std::uint16_t, Bytes> params;
    std::string version;
    std::string clock;
    std::uint8_t signal;
    std::uint8_t state;
    std::uint8_t channel = 0;
    std::uint8_t workMode = 0;
    std::map<std::uint16_t, DtuSocket> sockets;

private:
    Bytes readParams(std::uint16_t word, const Bytes& numbers);
    Bytes socketCommand(std::uint16_t word, const Bytes& data, std::string& what);

    DtuOptions options_;
    std::map<std::uint16_t, Bytes> factory_;
};

// "YYYY-MM-DD hh:mm:ss" with plausible field values.
bool validClockText(const std::string& text);

} // namespace sim
