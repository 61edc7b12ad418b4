#pragma once
// The socket layer: start and stop of the socket and SSH libraries, the
// workstation address, the listening socket for MCS call-backs, framed and
// compressed MCS messages, raw host reads and writes, and the socket error
// boxes. Sockets are POSIX sockets; readiness arrives as PM_SOCKET through
// platAsyncSelect. Failing calls record a Windows Sockets error number
// (platWsaFromErrno), which is what the messages show.
//
// A frame is a 2-byte big-endian body length followed by the body that
// compressBuf produced. Bodies are below 32768 bytes.
#include "plat/plat.h"

#include <cstdint>
#include <sys/socket.h>
#include <memory>

constexpr int COM_STAGING_SIZE = 2000;     // staging buffer kept between calls
constexpr int COM_FRAME_MAX = 32767;       // longest frame body
constexpr int COM_RECV_SIZE = 2 + COM_FRAME_MAX; // MCS receive buffer: one whole frame fits
constexpr int COM_GREETING_LEN = 7;        // call-back greeting; bytes 3..6 are the tag
constexpr int COM_TEXT_MAX = 1281;         // error box text, with its NUL
constexpr int COM_DEFAULT_PORT = 12371;
constexpr int COM_DEFAULT_MAXCOPIES = 8;
// Connections the kernel holds for the listener between two accepts: a
// burst of strangers must not leave a real call-back's connect unanswered.
constexpr int COM_LISTEN_BACKLOG = 64;
constexpr int COM_GREETINGS_MAX = 16;      // callers waiting for their greeting at once
constexpr int COM_GREETINGS_PER_PEER = 8;  // of them from one address: every session of one host calling back at once
constexpr uint32_t COM_GREETING_TIMEOUT_MS = 30000; // a caller has this long to greet
constexpr int COM_NETS_MAX = 32;           // entries of an address list ("CallbackFrom")
constexpr int COM_HOST_ADDRS_MAX = 16;     // addresses kept of one resolved host name
constexpr int COM_FRAME_READ_LIMIT_MS = 30000;  // longest wait of a framed read for its frame
constexpr const char* COM_NO_PEER_NAME = "NewWin";

// Readiness masks.
constexpr uint32_t COM_MASK_LISTEN = FD_ACCEPT;                                       // 8
constexpr uint32_t COM_MASK_HOST = FD_READ | FD_WRITE | FD_OOB | FD_CONNECT | FD_CLOSE; // 55
constexpr uint32_t COM_MASK_MCS = FD_READ | FD_WRITE | FD_CLOSE;                        // 35
// SSH has no urgent data of its own, and its descriptor reads none: urgent
// data a stranger puts on the connection must not raise events.
constexpr uint32_t COM_MASK_SSH = FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE;           // 51

// Windows Sockets numbers the layer tests for.
constexpr int WSAEACCES = 10013;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAETIMEDOUT = 10060;

// 0, or the failing library's code. Copies the configuration path, starts
// libssh2 and takes the workstation address from "KORVEXADDR" (or
// "korvexaddr") when it is a dotted quad.
int comStartUp(const char* configPath);
void comShutDown();
// The configuration file handed to comStartUp.
const char* comConfigPath();

// Dotted-quad rule of the environment address and comHostAddr: digits
// accumulate into the current byte (kept to 8 bits, "300" is 44), "." moves
// to the next, anything else ends the text. An address exactly when three
// dots were seen. 1 with out filled (first byte first), else 0.
int comParseDottedQuad(const char* text, uint8_t out[4]);

// The workstation address in network order (0 until known) and whether it
// was fixed from the environment.
const uint8_t* comWorkstationAddr();
bool comAddrFixed();

// The user's Compression option: start-up and the options dialog set it;
// comWrite applies it in own-setting mode, and in follow-the-peer mode every
// received frame copies the compression state back into it.
void comSetCompressionOption(bool on);
bool comCompressionOption();

// The last socket error recorded (Windows Sockets number).
int comLastError();
void comSetLastError(int wsa);

// -1 no socket, -2 no port of the range could be bound, -4 notification
// failed; else the socket, with *port the port bound. Tries "Options"
// "MaxCopies" (default 8) consecutive ports from *port.
int comCreateListeningAsyncSock(uint16_t* port, PWnd window, uint32_t message);
// "Options" "ListenAddress" is "none": the workstation opens no listening
// socket (call-backs only come through the sessions' SSH connections).
constexpr const char* COM_LISTEN_NONE = "none";
bool comListenNone();
// 1 bound (and listening when asked), 0 port in use, -1 other error.
// Binds every local address; the listening socket binds "Options"
// "ListenAddress" when it names one.
int comBind(uint16_t port, int socket, bool listen);

// Call-backs. A caller's 7-byte greeting is gathered through socket events,
// never by waiting for it, so a caller that says nothing stalls no session.
// comAccept takes every connection waiting on the listener into the table
// of callers, non-blocking and registered for FD_READ and FD_CLOSE on
// window, and reads what each has sent already. A caller whose greeting is
// complete is never dropped for room: a new caller pushes out the oldest
// silent caller from its own address once that address has
// COM_GREETINGS_PER_PEER waiting, and a full table the oldest silent
// caller of the address that holds most (a table of greeted callers turns
// the newcomer away). So a stranger's flood only pushes out its own
// connections. The count taken, or -1 when accept failed with an error of
// its own (shown).
int comAccept(int listener, PWnd window);
// An event of a waiting caller's socket: takes what it sent, at most the
// rest of its greeting (what follows belongs to the channel). 1 when its
// greeting is complete, 0 while it is not, -1 when the caller was dropped
// (closed, or failed), COM_NOT_A_CALLER for any other socket.
constexpr int COM_NOT_A_CALLER = -2;
int comGreetingRead(int socket, uint32_t event);
// Takes a caller whose greeting is complete off the table: its socket, with
// notification off, tag[0..3] = greeting bytes 3..6 and *peer its IPv4
// address in network order. -1 when no greeting is complete.
int comGreetingTake(char tag[4], uint32_t* peer);
// Drops the callers that have waited longer than COM_GREETING_TIMEOUT_MS;
// returns how many still wait.
int comGreetingExpire();
int comGreetingsWaiting();
// How many of them have greeted and wait to be taken.
int comGreetingsComplete();
// Drops every waiting caller (program exit, tests).
void comGreetingsDropAll();

// Address lists of the form "10.1.2.3, 192.168.0.0/16" (IPv4, CIDR).
// Addresses and masks in network order.
struct ComNet {
    uint32_t addr;
    uint32_t mask;
};
// The number of entries in out; entries that are not an address or network
// (or do not fit) are passed over and counted in *bad.
int comParseNets(const char* text, ComNet* out, int max, int* bad);
bool comNetsContain(const ComNet* nets, int count, uint32_t addr);
// Every IPv4 address a host name stands for (a dotted quad stands for
// itself); the count, 0 when it does not resolve.
int comHostAddrs(const char* name, uint32_t* out, int max);
// The IPv4 address of a connected socket's peer, or 0.
uint32_t comPeerAddr(int socket);
// addr (network order) as a dotted quad.
void comAddrText(uint32_t addr, char out[16]);
// 1 connected or in progress, 0 failed. address is in network order.
int comConnect(int socket, const uint8_t address[4], uint16_t port);
// A dotted quad, else a resolved name. 1 with out filled, else 0.
int comHostAddr(const char* name, uint8_t out[4]);

// One address of a host, IPv4 or IPv6, without its port.
struct ComAddr {
    sockaddr_storage sa;
    socklen_t len;
};
// Every address a host stands for: an IPv4 or IPv6 literal itself, else
// what the resolver gives, IPv4 addresses first (a connection in progress
// reports its failure only later, so names that worked over IPv4 keep
// doing so). The count; 0 with the error recorded (11001 not found).
int comHostAddrsAny(const char* name, ComAddr* out, int max);
// The address as text ("127.0.0.1", "::1").
void comAddrAnyText(const ComAddr& a, char* out, int size);
// Replaces a socket by a fresh one of family under the same number, its
// blocking mode kept, so registrations made for the number stay (a
// connection may be tried once on a socket). 0, or -1 with the error
// recorded.
int comReopen(int socket, int family);
// The socket's address family, or -1.
int comSocketFamily(int socket);
// Starts a connection to a on port (the socket of a's family): 1 connected
// or in progress, 0 failed (error recorded).
int comConnectAny(int socket, const ComAddr& a, uint16_t port);
// 1 when the workstation address is known (fixed, or from getsockname).
int comLocalAddr(int socket);
// "NewWin" unless the peer's address has a reverse name (cut at the first
// "."). 0, or getpeername's non-zero result.
int comPeerName(int socket, char* buffer, int size);

// mode 0: notification off and blocking; mode 1: mask 55. 0 or -1.
int comSetSockMode(int socket, int mode, uint32_t message, PWnd window);
// Mask 35 with PM_SOCKET. 0 or -1.
int comSetMCSSockToASYNC(int socket, PWnd window);
// Mask 51 with PM_SOCKET, for the socket of an SSH session. 0 or -1.
int comSetSshSockToASYNC(int socket, PWnd window);

// One framed, compressed message on a socket that is not a channel's (the
// peers of tests and tools): bytes sent (length + 2), or -1, also when the
// socket cannot take the whole frame now.
int comWrite(int socket, const uint8_t* message, int length);
// The frame of a message, built in the staging buffer: its size with the
// 2-byte length, *frame pointing at it, or -1 (shown). comFrameDone follows
// once the frame has gone (or been kept): message, when given, is sampled;
// a grown staging buffer is released.
int comFrame(int socket, const uint8_t* message, int length, const uint8_t** frame);
void comFrameDone(const uint8_t* message, int length);
// Reads one frame with the socket blocking and its notification off, then
// re-arms it for the current session's window. The decompressed message
// replaces buffer[0..); returns the body length (compressed size), or -1.
// Every legal frame is read whole, so a message larger than size is refused
// with the stream still in step; a length no sender makes, or a frame not
// complete within the time limit (COM_FRAME_READ_LIMIT_MS), ends the stream.
int comRead(int socket, uint8_t* buffer, int size);
// Drains the socket into the current session's MCS receive buffer and hands
// every complete message to the installed delivery (ComDelivery). A frame
// no sender makes or one that does not decode ends the stream (the socket
// is shut down, marked damaged, and FD_CLOSE follows): 0, or the
// COM_RECV_E* code then.
int comAsyncRead(int socket);
// The two halves of comAsyncRead, for channels whose bytes come another way:
// where the next bytes of the current session's receive buffer go (allocated
// on first use) with *room the space left, or null without a session; then
// counting n bytes put there, which hands every complete message on as
// comAsyncRead does (socket names the channel in traces and marks).
uint8_t* comRecvSpace(int* room);
int comRecvDeliver(int socket, int n);
// comRead's frame, its bytes taken by block (false: the stream failed or
// timed out). socket, when not -1, is shut down when what follows cannot be
// trusted.
using ComBlockRead = bool (*)(void* context, uint8_t* dest, int count);
int comReadFrameWith(ComBlockRead block, void* context, int socket, uint8_t* buffer, int size);
// The framed read's time limit in milliseconds.
int comFrameReadLimit();
// The host sent what cannot be a message on this socket's channel (a frame
// or a message that does not decode); the mark stays until comClose.
void comMarkDamaged(int socket);
bool comStreamDamaged(int socket);
// Sends what the socket takes now and never waits: the count sent (a
// length of 0 or less returned as is), or -1. A send that would block asks
// for write-ready (platSocketWouldBlock); the caller keeps the rest.
int comWriteRaw(int socket, const uint8_t* bytes, int length);
// 1 when all bytes went out now, else -1.
int comHostPut(int socket, const uint8_t* bytes, int length);
// One recv: count, 0 at end of stream, -1 on error. flags 0 or COM_OOB.
constexpr int COM_OOB = 1;
int comReadRaw(int socket, uint8_t* buffer, int size, int flags);
int comClose(int socket);
// Posts FD_CLOSE for socket to the current session's window.
void comPostFDClose(int socket);
// Posts FD_READ for socket to the current session's window (SSH: data the
// library took off the socket while it wrote).
void comPostFDRead(int socket);
// A channel's socket has begun to keep bytes it could not send: the
// installed delivery's writeWaits hears of it (the session table watches
// the queue's time limit).
void comWriteWaits(int socket);

// Message box "ERROR": format with code, and for codes 10004..11004 a line
// with that socket error's text.
void comErrorBox(const char* format, int code);
// As comErrorBox, plus "On Host [%s], port [%d] using '%s' protocol".
void comHostErrorBox(const char* format, int code, const char* host, int port, const char* protocol);
// What a user reads when a host cannot be reached or drops the line: "Cannot
// connect to HOST port N: connection refused", or with lost "Connection to
// HOST port N lost: connection reset by peer" (code a Windows Sockets
// number). The text's length.
int comConnectErrorText(char* out, int size, const char* host, int port, int code, bool lost);
void comConnectErrorBox(const char* host, int port, int code);
// Formats the comErrorBox text into out (COM_TEXT_MAX bytes); returns its length.
int comErrorText(char* out, int size, const char* format, int code);

// Frame reassembly, apart from the socket so that it can be fed any bytes.
// The buffer holds COM_RECV_SIZE bytes; fill is how many are in use.
struct ComRecv {
    std::unique_ptr<uint8_t[]>& buf;
    int32_t& fill;
};
// Receives a decompressed message; the block is the sink's to read only.
using ComMessageSink = void (*)(void* context, uint8_t* message, int length);
// Room left after the filled part.
int comRecvRoom(const ComRecv& r);
constexpr int COM_RECV_EFRAME = -1;   // a frame announced more than COM_FRAME_MAX bytes
constexpr int COM_RECV_EDAMAGED = -2; // a frame's body does not decompress
// Takes the first complete frame off the front of the buffer and decodes
// it: the message length with *message a std::malloc block the caller
// frees, 0 with *message null while no complete frame is buffered, or
// COM_RECV_EFRAME / COM_RECV_EDAMAGED (the buffer is emptied: the stream
// cannot be followed).
int comRecvTakeFrame(const ComRecv& r, int socket, uint8_t** message);
// Takes every complete frame off the front of the buffer, decompresses it
// and hands it to sink, in order, until one does not decode. The buffer is
// freed when it becomes empty. Returns the number of messages delivered,
// or one of the COM_RECV_E* codes.
int comRecvFrames(const ComRecv& r, int socket, ComMessageSink sink, void* context);

// The framed read's time limit in milliseconds; 0 or less restores
// COM_FRAME_READ_LIMIT_MS. For tests.
void comSetFrameReadLimit(int ms);
// The time limit a frame read waits for its frame, in milliseconds.
int comFrameReadLimit();

// Waiting for a socket without holding the program. On a fiber the fiber
// suspends until the socket's readiness (reported to window, which must
// hand its socket events to comSocketWaitEvent and its COM_WAIT_TIMER
// timers to comCheckSocketWaits) or the time limit resumes it; elsewhere
// poll() waits. events: COM_WAIT_READ and/or COM_WAIT_WRITE. 1 ready, 0 the
// limit passed, -1 the socket failed or closed or the wait was cancelled.
enum : int { COM_WAIT_READ = 1, COM_WAIT_WRITE = 2 };
constexpr uintptr_t COM_WAIT_TIMER = 125;       // on the window given
constexpr uint32_t COM_WAIT_CHECK_MS = 250;
int comWaitSocket(int socket, int events, int limitMs, PWnd window);
// A socket event for a socket a fiber waits on resumes it when it is what
// the fiber waits for; true when a fiber waits on the socket (the event is
// then no one else's).
bool comSocketWaitEvent(int socket, uint32_t event, int error);
// Resumes waits whose limit has passed; kills the timer of window when
// none of its waits is left.
void comCheckSocketWaits(PWnd window);
// Ends the waits whose events go to window as failed (its session goes).
void comCancelSocketWaits(PWnd window);
bool comSocketWaiting(int socket);

using ComMcsRequest = int (*)(int slot, uint8_t* buf, int len);
// What the socket layer hands up: each MCS message comAsyncRead has
// reassembled, for the session of the slot, and the sockets that began to
// keep bytes. The session table installs it at start-up (sessInstallOps:
// the MCS request handler, its queue watch); the default logs and drops
// the message and watches nothing.
struct ComDelivery {
    ComMcsRequest mcsRequest;
    void (*writeWaits)(int socket);
};
void comSetDelivery(const ComDelivery* ops);   // null restores the default
// A recorder in front of the installed delivery; null restores it. For tests.
void comSetMcsRequest(ComMcsRequest fn);
