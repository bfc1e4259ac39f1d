#pragma once
// A wireless pressure/level transmitter on a pseudo-terminal: a Modbus RTU slave that answers
// Read Holding Registers for registers 0x0016..0x001E.
//
// Who answers what:
// - The serving thread owns the pty master. It splits the byte stream into request frames (by the
//   length that the function code implies, else by a 20 ms silence) and records each one raw.
// - A request to one of the configured addresses 1..247 is answered by libmodbus: the frame is
//   handed to a libmodbus RTU context over a private socket pair (modbus_set_socket), with the
//   context's slave set to the frame's address first. libmodbus checks the CRC, the function and
//   the register range and writes the reply (or a Modbus exception); a bad CRC gets no answer.
//   libmodbus never reads the pty itself: it would treat the frame after a request for another
//   slave as that slave's reply and lose it, and it could not serve several addresses.
// - A broadcast (address 0), when 0 is among the addresses, is answered by the simulator's own
//   code over the same register map, since libmodbus never answers broadcasts in RTU mode. The
//   reply carries address 0. Own code checks the CRC too and serves function 0x03 only (other
//   functions get exception 01, registers outside the map exception 02, a bad count 03).
// - Header mode wraps every reply, from either path, in the 11-byte radio-module header below.
// - Silent mode records requests and answers none.
//
// Radio-module header (11 bytes, before the Modbus reply):
//   0-1  0xAA 0x55       sync
//   2    0x01            frame type: data from a transmitter
//   3-4  module address  big-endian; 0x00, then the Modbus address of the reply
//   5    0x00            radio channel
//   6    signal          the CSQ register's low byte
//   7    sequence        counts header replies, from 0, wrapping at 256
//   8-9  length          big-endian: bytes of the Modbus reply that follows
//   10   checksum        sum of bytes 0..9, modulo 256
//
// Register map (high byte first on the wire):
//   0x0016-0x0017 value (IEEE single, high word first), 0x0018 battery in 1/100 V, 0x0019 CSQ,
//   0x001A alarm flags (bit 0 pressure, bit 1 low battery), 0x001B-0x001E cloud id (8 bytes).
//   Registers outside 0x0016..0x001E do not exist (exception 02).

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

struct TransmitterRegisters {
    float value = 10.0f;                   // registers 0x0016-0x0017, IEEE single, high word first
    std::uint16_t batteryCentivolts = 360; // 0x0018
    std::uint16_t csq = 23;                // 0x0019
    std::uint16_t alarmFlags = 0;          // 0x001A (bit 0 pressure alarm, bit 1 low battery)
    std::array<std::uint8_t, 8> cloudId{}; // 0x001B-0x001E, byte order as sent
};

struct TransmitterOptions {
    std::vector<int> addresses{1}; // slave addresses it answers as (1..247); 0 = also broadcasts
    bool header = false;           // wrap each reply in the 11-byte radio-module header
    bool silent = false;           // read requests, never answer
    TransmitterRegisters registers;
};

// The register words of 0x0016..0x001E for these readings, in register order.
std::array<std::uint16_t, 9> registerWords(const TransmitterRegisters& r);

class TransmitterSimulator {
public:
    // Opens a pty and serves it on its own thread; throws std::runtime_error on failure
    // (also for an address outside 0..247 or an empty address list).
    explicit TransmitterSimulator(TransmitterOptions options);
    ~TransmitterSimulator(); // stops and joins; every wait of the serving thread is bounded

    TransmitterSimulator(const TransmitterSimulator&) = delete;
    TransmitterSimulator& operator=(const TransmitterSimulator&) = delete;

    const std::string& path() const; // the pty slave path that a client opens

    void setRegisters(const TransmitterRegisters& r);
    void setSilent(bool silent);
    void setHeader(bool header);

    // Every request frame received, raw (CRC included), in order; also those not answered.
    std::vector<std::vector<std::uint8_t>> requests() const;
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
    std::size_t repliesSent() const;

private:
    struct Modbus; // the libmodbus context, its register map and the socket pair

    void serve();
    void handleFrame(const std::vector<std::uint8_t>& frame);
    std::vector<std::uint8_t> replyByLibmodbus(const std::vector<std::uint8_t>& frame);
    std::vector<std::uint8_t> replyToBroadcast(const std::vector<std::uint8_t>& frame) const;
    std::vector<std::uint8_t> withHeader(const std::vector<std::uint8_t>& reply);
    bool writeToMaster(const std::vector<std::uint8_t>& bytes);

    std::vector<int> addresses_;
    std::string path_;
    int master_ = -1;
    int slave_ = -1; // held open so the master never sees a hang-up when a client closes
    int stop_ = -1;  // eventfd that wakes the serving thread to end it
    std::unique_ptr<Modbus> modbus_;

    mutable std::mutex mutex_; // guards everything below and the register map
    mutable std::condition_variable requestArrived_;
    bool header_ = false;
    bool silent_ = false;
    std::uint8_t sequence_ = 0;
    std::vector<std::vector<std::uint8_t>> requests_;
    std::size_t replies_ = 0;

    std::thread thread_;
};

} // namespace sim
