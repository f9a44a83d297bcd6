// The DECI2 host link of a development station: protocol sockets over which
// a program exchanges messages with the station.
//
// A message starts with an 8-byte header (total length, reserved, protocol,
// source, destination: 'E' the EE, 'H' the host) that the program writes
// and reads itself. The station's side is the platform: what the program
// sends is written to the session log ("DECI2" lines: the protocol, the
// length, and the payload as text when it is printable) and kept for the
// platform's own readers; what the station sends comes from
// ps2::deci2::HostSend.
//
// A socket's handler runs in interrupt context with these events:
//   DECI2_READ       a message for it arrived; param: its length. The
//                    handler takes it with sceDeci2ExRecv (in one or more
//                    pieces); DECI2_READDONE follows once all was taken.
//   DECI2_WRITE      after sceDeci2ReqSend: the link is free; the handler
//                    sends with sceDeci2ExSend, the whole message or a
//                    piece of it (WRITE comes again until the length in the
//                    message's header is reached); DECI2_WRITEDONE follows
//                    the last byte.
//   DECI2_CHSTATUS   the link's state changed (not raised here).
//   DECI2_ERROR      a failure; param: the address of an error word.
#pragma once
#include <cstdint>
#include <vector>

enum {
    DECI2_READ = 1,
    DECI2_READDONE = 2,
    DECI2_WRITE = 3,
    DECI2_WRITEDONE = 4,
    DECI2_CHSTATUS = 5,
    DECI2_ERROR = 6,
};

enum {
    DECI2_ERR_INVALID = -1,
    DECI2_ERR_INVALSOCK = -2,
    DECI2_ERR_ALREADYUSE = -3,
    DECI2_ERR_MFILE = -4,
    DECI2_ERR_INVALADDR = -5,
    DECI2_ERR_PKTSIZE = -6,
    DECI2_ERR_WOULDBLOCK = -7,
    DECI2_ERR_ALREADYLOCK = -8,
    DECI2_ERR_NOTLOCKED = -9,
    DECI2_ERR_NOROUTE = -10,
    DECI2_ERR_NOSPACE = -11,
    DECI2_ERR_INVALHEAD = -12,
};

struct sceDeci2Hdr {
    uint16_t len;  // whole message, header included
    uint16_t rsvd;
    uint16_t proto;
    uint8_t src;
    uint8_t dest;
};
static_assert(sizeof(sceDeci2Hdr) == 8);

using sceDeci2Handler = void (*)(int event, int param, void* opt);

// Opens a socket for protocol `protocol` (one socket per protocol, at most
// 8); the socket (> 0) or DECI2_ERR_*.
int sceDeci2Open(uint16_t protocol, void* opt, sceDeci2Handler handler);
int sceDeci2Close(int s);
// Asks to send to node `dest`: the handler hears DECI2_WRITE. 0 or an error.
int sceDeci2ReqSend(int s, char dest);
int sceDeci2ExReqSend(int s, char dest);
// Inside the handler: takes up to `len` bytes of the arrived message into
// `buf` / sends `len` bytes of the message being written. Bytes moved, or
// DECI2_ERR_* (DECI2_ERR_WOULDBLOCK outside the matching event's turn).
int sceDeci2ExRecv(int s, void* buf, uint16_t len);
int sceDeci2ExSend(int s, void* buf, uint16_t len);
// Locks the socket for a series of calls.
int sceDeci2ExLock(int s);
int sceDeci2ExUnlock(int s);
// Runs pending events of the socket; 0 or an error.
int sceDeci2Poll(int s);

namespace ps2::deci2 {

// The station sends `payload` on `protocol` (a header is put in front).
// False when no socket has that protocol open.
bool HostSend(uint16_t protocol, const std::vector<uint8_t>& payload);
// Messages (headers included) the program sent on `protocol` since the
// console started.
const std::vector<std::vector<uint8_t>>& HostReceived(uint16_t protocol);

}  // namespace ps2::deci2
