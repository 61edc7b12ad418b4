#pragma once
// Call-backs through the session's own SSH connection.
//
// After the login of an SSH session whose host has "CallbackViaSSHNN" on
// (the default), the server is asked to listen on its own loopback
// interface on a port of its choosing. The call-back address the session
// reports is then 127.0.0.1 and that port, so the host daemon connects to
// its own loopback, and the server hands each connection over the SSH
// connection as a forwarded channel. A forwarded channel gives its 7-byte
// greeting like any caller and is then wrapped in a descriptor of its own
// variant (SSH forwarded channel) whose table of operations is the MCS
// descriptor's: framed, compressed messages. Nothing above the descriptors
// knows the difference.
//
// Everything here works on a non-blocking libssh2 session and never waits:
// the request, the accepts, the greetings and the channels' data progress
// whenever the SSH connection's socket reports an event (sshFwdPoll), and a
// call that would block is simply tried again at the next one.
//
// A forwarded channel's data arrives on the SSH connection's socket, where
// the library takes it off with everything else. Its descriptor's socket is
// one end of a socket pair of its own: the forwarding writes a byte to the
// other end when the channel has data (a read event follows) and shuts it
// down when the channel ends (a close event follows), so the session window
// finds and serves it as it does an MCS socket.
#include "net/korvex.h"

#include <cstdint>

constexpr int SSH_FWD_QUEUE = 8;            // connections the server may hold for us unaccepted
constexpr int SSH_FWD_CALLERS_MAX = 4;      // forwarded channels still greeting, per session
constexpr int SSH_FWD_CHANNELS_MAX = 4;     // forwarded channels with a descriptor, per session
constexpr const char* SSH_FWD_HOST = "127.0.0.1";

enum class SshFwdState : int {
    Off = 0,        // not asked for (the host's option is off, or not SSH)
    Wanted,         // to be asked for once the login is done
    Asking,         // the request is on its way
    Listening,      // the server listens; sshFwdPort is the port
    Refused,        // the server refused (AllowTcpForwarding no) or failed
};

// Whether the host's call-backs go through its SSH connection: the host
// list's "CallbackViaSSHNN" ("ON" or "OFF"); ON for a host not in the list
// and for a host without the key.
bool sshFwdWanted(const char* host);
// Marks an SSH descriptor for forwarding: the request goes out at its
// first sshFwdPoll. 0, or -1 (not an SSH descriptor, no memory).
int sshFwdWant(KORVEX* ssh);
// Drives the forwarding of an SSH descriptor: the request and its answer,
// connections the server forwards, their greetings, and the read, write
// and close events of the forwarded channels. Run it on every event of the
// SSH connection's socket. The number of callers whose greeting is
// complete, waiting for sshFwdTake.
int sshFwdPoll(KORVEX* ssh);
// Takes a caller whose greeting is complete: its descriptor (notification
// not registered yet) with tag[0..3] the greeting's bytes 3..6; nullptr
// when none waits.
KORVEX* sshFwdTake(KORVEX* ssh, char tag[4]);
SshFwdState sshFwdState(KORVEX* ssh);
// The port the server listens on for us, after a last look at an answer
// still on its way; 0 when it does not listen (not asked, still asking,
// refused).
int sshFwdPort(KORVEX* ssh);
// True once after the server refused: the session says so once.
bool sshFwdRefusalNews(KORVEX* ssh);
// The connection ends (its close, before the session goes): forwarded
// channels and callers are freed while the session still exists, their
// descriptors hear of it as a close event, and the listener is cancelled.
void sshFwdEnd(KORVEX* ssh);

// The forwarded channel's operations (korvexInitSshFwd fills the table).
void fwdRelease(KORVEX* d);
int fwdClose(KORVEX* d);
int fwdWrite(KORVEX* d, const uint8_t* bytes, int length);
int fwdRead(KORVEX* d, uint8_t* buffer, int size);
void fwdAsyncRead(KORVEX* d);
int fwdLastError(KORVEX* d);
int fwdLocalAddr(KORVEX* d, uint8_t out[4]);
int fwdPeerName(KORVEX* d, char* buffer, int size);
