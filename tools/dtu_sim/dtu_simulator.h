#pragma once
// A stand-in for the DTU: the device side of the configuration link over a
// pseudo-terminal and over TCP on 127.0.0.1, with two parameter lists, the device
// state, device sockets, a small I/O module and faults chosen per command word.
// Used by tests and by the dtu-sim program for trying Orvane without hardware.
//
// Parameter lists, matching the definition files in examples/: the main list
// (dtu_main.txt) lives behind the main channel (2, its "ExParamChannel"), the
// extended list (dtu_interface.txt) behind channel 0. The DTU starts on the main
// channel; 0xE050 selects another one. Reads and sets act on the list of the
// selected channel; a channel without a list answers reads with no records and
// refuses sets.
//
// What lives where: dtu_frames.h (frame layout, stream scanning), dtu_device.h
// (what the DTU answers to each command), dtu_simulator.cpp (the serving thread,
// logins, faults and timed output).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sim {

enum class DtuFault { None, Silent, Refuse, BadChecksum, StrayBytes, Split, WrongLength, Late };

struct DtuOptions {
    bool pty = true;              // serve a pseudo-terminal
    bool tcp = false;             // serve TCP on 127.0.0.1
    std::uint16_t tcpPort = 8888; // 0: any free port (see tcpPort())
    std::string login = "123456"; // the six-byte maintenance login it expects on each connection
    std::string prefixHex; // prefix bytes it expects after the length field (hex text), "" = none
    // command words of the script-named commands
    std::uint16_t cmdReset = 0xE010, cmdSetDefault = 0xE011, cmdGetVersion = 0xE012,
                  cmdGetStatus = 0xE004, cmdGetParam = 0x7020, cmdReplyConfig = 0x7021;
    std::string version = "DTU-SIM V1.0";
    std::uint8_t signal = 21;
    std::uint8_t state = 5;
    bool echoRaw = true; // echo raw (non-frame) bytes back
    // The 13-letter code expected behind the mode byte of 0xE022; "" accepts any
    // 13 upper-case letters.
    std::string modeCode;
    // The channel that serves the main list (the definition file's "ExParamChannel").
    std::uint8_t mainChannel = 2;
    // Factory values, laid over the built-in lists (see defaultParams() and
    // defaultExParams()); restoring the defaults goes back to them.
    std::map<std::uint16_t, std::vector<std::uint8_t>> params;   // main list
    std::map<std::uint16_t, std::vector<std::uint8_t>> exParams; // extended list
    // Adds this many generated parameters to the main list (see generatedParamNumber).
    std::size_t generatedParams = 0;
    // Called on the serving thread with one line per event (frames, replies,
    // logins), without any lock held; empty = no log.
    std::function<void(const std::string&)> log;
};

struct DtuFrame {
    std::uint16_t command;
    std::vector<std::uint8_t> data; // after the command word, prefix stripped
    std::vector<std::uint8_t> raw;  // the whole frame as received
    std::chrono::steady_clock::time_point at;
};

// One of the DTU's own sockets (commands 0x0060-0x0065), keyed by its local port.
struct DtuSocket {
    std::uint8_t protocol = 0; // 0 UDP, 1 TCP
    std::uint16_t localPort = 0, remotePort = 0;
    std::vector<std::uint8_t> address; // 4 bytes
    bool connected = false;
    std::vector<std::uint8_t> pending; // data its (echoing) peer sent back, not yet received
};

// The built-in lists: the values the DTU holds for the parameters of
// examples/dtu_main.txt (main list) and examples/dtu_interface.txt (extended list).
std::map<std::uint16_t, std::vector<std::uint8_t>> defaultParams();
std::map<std::uint16_t, std::vector<std::uint8_t>> defaultExParams();

// Generated parameters (DtuOptions::generatedParams), for reads of long lists:
// parameter i (from 0) has the number 0x1000 + i and as value the four bytes of
// i, high byte first. At most kMaxGeneratedParams, so that the reply fits a frame.
inline constexpr std::size_t kMaxGeneratedParams = 8000;
std::uint16_t generatedParamNumber(std::size_t i);
std::vector<std::uint8_t> generatedParamValue(std::size_t i);

enum class ParamList { Main, Extended };

class DtuSimulator {
public:
    explicit DtuSimulator(
        DtuOptions options); // starts serving; throws std::runtime_error on failure
    ~DtuSimulator();         // stops and joins
    DtuSimulator(const DtuSimulator&) = delete;
    DtuSimulator& operator=(const DtuSimulator&) = delete;

    const std::string& ptyPath() const;
    std::uint16_t tcpPort() const; // the port actually listened on

    // delay: pause between fragments (Split, default 100 ms) or before the reply (Late,
    // default 4500 ms). Silent and Refuse leave the device state as it was.
    void setFault(std::uint16_t command, DtuFault fault,
                  std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    void clearFaults();

    void setParam(std::uint16_t number, std::vector<std::uint8_t> value,
                  ParamList list = ParamList::Main);
    // Empty when the list has no such parameter.
    std::vector<std::uint8_t> param(std::uint16_t number, ParamList list = ParamList::Main) const;
    void setSignal(std::uint8_t), setState(std::uint8_t), setClock(std::string);
    std::string clock() const; // the clock text as last set
    std::uint8_t state() const;
    std::uint8_t channel() const;  // selected by 0xE050; the main channel at start
    std::uint8_t workMode() const; // switched by 0xE022; 0 at start and after a reset
    std::vector<DtuSocket> sockets() const;
    // The I/O module behind commands 0x7030 (read) and 0x7031 (switch a relay):
    // inputs DI1-DI4 and relays K1-K2 as bits, DI1 and K1 the lowest.
    void setInputs(std::uint8_t bits);
    std::uint8_t relays() const;

    std::vector<DtuFrame> frames() const; // every valid request frame, in order
    std::vector<std::vector<std::uint8_t>> rawReceived() const; // every chunk of non-frame bytes
    std::size_t rejectedFrames() const;      // frames dropped for a bad checksum, length or prefix
    std::vector<std::string> logins() const; // login texts received, one per TCP connection
    std::size_t tcpConnections() const;      // TCP connections open now

    // Bounded waits on the serving thread's progress (a condition variable).
    bool waitForFrames(std::size_t count, std::chrono::milliseconds timeout) const;
    bool waitForRawBytes(std::size_t count, std::chrono::milliseconds timeout) const;
    bool waitForRejected(std::size_t count, std::chrono::milliseconds timeout) const;
    bool waitForLogins(std::size_t count, std::chrono::milliseconds timeout) const;
    bool waitForTcpConnections(std::size_t count, std::chrono::milliseconds timeout) const;

    // To the pty and to every logged-in TCP connection.
    void sendUnsolicited(std::vector<std::uint8_t> bytes);
    // When the last byte of the last reply was written.
    std::chrono::steady_clock::time_point lastReplyEnd() const;
    void dropTcpConnections(); // the DTU ends its connections; returns once they are closed

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace sim
