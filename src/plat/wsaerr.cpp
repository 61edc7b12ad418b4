// errno and resolver errors as the Windows Sockets numbers that the socket
// error texts are keyed by.
#include "plat/plat.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netdb.h>

namespace {
// One errno value paired with the Windows Sockets number that the error texts are keyed by.
struct ErrMap {
    int err;
    int wsa;
};
// Several errno values share a number: EPIPE and ESHUTDOWN both give 10058, and ENOMEM, ENOSR and
// ENOBUFS all give 10055. A reverse lookup therefore finds the entry listed first.
constexpr ErrMap kErrnoMap[] = {
    {EINTR, 10004},        {EBADF, 10009},       {EACCES, 10013},       {EFAULT, 10014},
    {EINVAL, 10022},       {EMFILE, 10024},      {EWOULDBLOCK, 10035},  {EINPROGRESS, 10036},
    {EALREADY, 10037},     {ENOTSOCK, 10038},    {EDESTADDRREQ, 10039}, {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},   {ENOPROTOOPT, 10042}, {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044},
    {EOPNOTSUPP, 10045},   {EPFNOSUPPORT, 10046}, {EAFNOSUPPORT, 10047}, {EADDRINUSE, 10048},
    {EADDRNOTAVAIL, 10049}, {ENETDOWN, 10050},   {ENETUNREACH, 10051},  {ENETRESET, 10052},
    {ECONNABORTED, 10053}, {ECONNRESET, 10054},  {ENOBUFS, 10055},      {EISCONN, 10056},
    {ENOTCONN, 10057},     {ESHUTDOWN, 10058},   {ETOOMANYREFS, 10059}, {ETIMEDOUT, 10060},
    {ECONNREFUSED, 10061}, {ELOOP, 10062},       {ENAMETOOLONG, 10063}, {EHOSTDOWN, 10064},
    {EHOSTUNREACH, 10065}, {ENOTEMPTY, 10066},   {EUSERS, 10068},       {EDQUOT, 10069},
    {ESTALE, 10070},       {EREMOTE, 10071},     {EPIPE, 10058},        {EPERM, 10013},
    {ENFILE, 10024},       {ENOMEM, 10055},      {ENOSR, 10055},        {ENONET, 10051},
};
} // namespace

int platWsaFromErrno(int err)
{
    // Zero stays zero instead of falling through to the default of 10022.
    if (err == 0)
        return 0;
    for (const ErrMap& m : kErrnoMap)
        if (m.err == err)
            return m.wsa;
    return 10022;   // nothing closer: "invalid argument"
}

void platWsaShortText(int wsa, char* out, int size)
{
    // With at least one byte, snprintf always terminates out, so out[1] is read only when out[0]
    // is a letter.
    if (!out || size <= 0)
        return;
    const char* text = nullptr;
    // Resolver numbers from platWsaFromResolver are tested first, since the table holds none of
    // them.
    if (wsa == 11001)
        text = "host not found";
    else if (wsa >= 11002 && wsa <= 11004)
        text = "name lookup failed";
    // The first entry with this number supplies the text; for 10013 that is strerror(EACCES), not
    // EPERM's.
    for (const ErrMap& m : kErrnoMap)
        if (!text && m.wsa == wsa)
            text = std::strerror(m.err);
    if (!text) {
        // A number known to neither gives, for example, "error 12345".
        std::snprintf(out, (size_t)size, "error %d", wsa);
        return;
    }
    // The text is cut to size-1 bytes. Only a word whose second letter is not also a capital is
    // lowered, so an all-capital word keeps its case.
    std::snprintf(out, (size_t)size, "%s", text);
    // strerror capitalises the first word; in a sentence it is lower case.
    if (out[0] >= 'A' && out[0] <= 'Z' && !(out[1] >= 'A' && out[1] <= 'Z'))
        out[0] = (char)(out[0] - 'A' + 'a');
}

// Maps h_errno values; any value not listed gets NO_RECOVERY's number, 11003.
int platWsaFromResolver(int herr)
{
    switch (herr) {
    case 0:
        return 0;
    case HOST_NOT_FOUND:
        return 11001;
    case TRY_AGAIN:
        return 11002;
    case NO_RECOVERY:
        return 11003;
    case NO_DATA:
        return 11004;
    default:
        return 11003;
    }
}
