#pragma once
// The protocol side of the host and SSH descriptors, and comHostLogin.
//
// Contract between the descriptor code (korvex.cpp, com layer) and the login
// code (login*.cpp, telnet*, rlogin*, ssh*, knownhosts*):
// - korvex.cpp fills the host and SSH tables with the functions below; the
//   login code defines them. login_stub.cpp holds placeholder definitions
//   that fail (-1 / nothing sent); the login code deletes that file when it
//   defines these functions itself. Keep the signatures as they are here.
// - The descriptor code owns everything else of the tables: socket, close
//   of host descriptors (comClose), asyncRead, readOob (comReadRaw with
//   COM_OOB), lastError, localAddr, peerName, SSH release/lastError/resize
//   (0, nothing sent) and the SSH on-EOF operation (comPostFDClose once,
//   then closePosted is set). The login code calls d->onEof(d) when a
//   channel read or write sees end of file, and keeps d->lastSsh.
#include "net/korvex.h"

// Host descriptor (telnet, rlogin). The telnet option filter applies unless
// the current session's rlogin flag is set; 0 or less from the receive gives -1.
int hostRead(KORVEX* d, uint8_t* buffer, int size);
// Sends data (keys, replies) to the host through the descriptor's queue
// (korvexSendQueued): on telnet each 0xFF byte goes out doubled, as the
// protocol wants a data byte 0xFF; rlogin passes bytes as they are. 1 (0
// for a write of nothing, which sends what waits), or -1 when the channel
// failed or its queue ended it.
int hostWrite(KORVEX* d, const uint8_t* bytes, int length);
// rlogin handshake at the first FD_WRITE: 1 sent, 0 failed (socket closed).
int hostLogin(KORVEX* d, const char* userId);
// rlogin window-size record: 1 when all 12 bytes went out, else 0. A
// telnet connection is sent nothing (0).
int hostResize(KORVEX* d, int rows, int cols);

// Whether a host socket speaks rlogin (protocols 2 and 4: no telnet filter,
// window-size records) or telnet. comHostLogin marks its own sockets; a
// connection made elsewhere is marked before its descriptor is used.
void loginMarkSocket(int socket, int protocol);
// Whether a host socket was marked as rlogin's.
bool loginIsRloginSocket(int socket);

// SSH descriptor. sshOpenChannel runs at creation (channel, lastSsh -45
// when none could be opened, non-blocking).
void sshOpenChannel(KORVEX* d);
int sshLogin(KORVEX* d, const char* userId);
// Tells the host the grid changed (the PTY's size); 1 when the request went
// out, else 0.
int sshResize(KORVEX* d, int rows, int cols);
int sshRead(KORVEX* d, uint8_t* buffer, int size);
// Writes on stream 0 through the descriptor's queue (korvexQueueWrite):
// what the channel cannot take now is kept and sent first by the next
// write, a write of no bytes included. length, or -1 when the channel
// failed or the queue ended it.
int sshWrite(KORVEX* d, const uint8_t* bytes, int length);
// Any library call on the connection may take off the socket what came for
// the session's channel, where no read event announces it: its data brings
// a read event (true), its end (the peer's EOF, nothing left to read) the
// close.
bool sshAnnounce(KORVEX* d);
// Closes and frees channel and session, then comClose(socket); handles
// emptied.
int sshClose(KORVEX* d);
// Non-blocking channel when a window is given, blocking when none.
int sshSetAsync(KORVEX* d, PWnd window);

// Opens a session's HostIO connection: the socket, or -1 .. -9. On SSH
// success *sshSession receives the session, else nullptr.
int comHostLogin(const char* host, const char* userId, int protocol, PWnd window, LIBSSH2_SESSION** sshSession);

// Host list and name lookups of the login (section "Hosts").
// Protocol number of a protocol name (case-insensitive prefix, tested as
// "Rlogin+", "Telnet", "Rlogin", "SSH"), or -1.
int loginProtocolNumber(const char* name);
// Place of host in the packed host list "H00".."H19" (exact name), or -1.
int loginHostIndex(const char* host);
// The port the login uses for host and protocol (per-host key or default).
int loginHostPort(const char* host, int protocol);
// A host as users type it: "name", "name:port", "[address]:port" or
// "[address]" (IPv6 literals in brackets; a bare one has no port). The
// name into name (size bytes) and the port into *port (0 when none given).
// 0, or -1 when the text is no host (empty name, bad or zero port, too long).
int loginSplitHost(const char* text, char* name, int size, int* port);
// The port a session to host (as typed, port and all) connects to: the one
// given, else the host's key in the list, else the protocol's default; -1
// when the text is no host.
int loginTargetPort(const char* host, int protocol);
// Host name resolution for opening a session: 1 with the IPv4 address
// (network order) in out, else 0.
int comResolveHost(const char* host, uint8_t out[4]);
