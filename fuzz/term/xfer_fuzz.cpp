// The transfer's decoders on random host data: the compressed-text and
// 6-bit decoders never write past their output, and a received stream of
// any shape (header line, compressed or binary records) goes to the file
// (here /dev/null) without a crash. The encoders are checked against the
// decoders on the same bytes taken as a PC line: what is encoded decodes
// to the prepared line again.
//
// Input: byte 0 the tab width, byte 1 the block size of the stream; the
// rest is the data.
#include "term/uts.h"
#include "term/utsxfer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int tab = 1 + data[0] % UTS_XFER_TAB_MAX;
    const size_t step = 1 + data[1];
    data += 2;
    size -= 2;

    // Encoders against decoders.
    const int line = (int)std::min<size_t>(size, UTS_XFER_LINE_MAX);
    std::vector<uint8_t> prepared(UTS_XFER_PREPARED_MAX), encoded(UTS_XFER_PREPARED_MAX * 2 + 2);
    const int p = utsXferPrepare(data, line, tab, prepared.data(), (int)prepared.size());
    const int e = utsXferEncode(prepared.data(), p, encoded.data(), (int)encoded.size());
    if (e < 0) std::abort();
    auto x = std::make_unique<McsXferState>();
    std::vector<uint8_t> decoded;
    uint8_t out[UTS_XFER_DECODE_MAX];
    for (int i = 0; i < e; ++i) {
        const int n = utsXferDecode(*x, encoded[(size_t)i], out);
        decoded.insert(decoded.end(), out, out + n);
    }
    if (decoded.size() != (size_t)p || !std::equal(decoded.begin(), decoded.end(), prepared.begin())) std::abort();

    // Random data through the decoders.
    *x = McsXferState{};
    for (size_t i = 0; i < size; ++i)
        if (utsXferDecode(*x, data[i], out) > UTS_XFER_DECODE_MAX) std::abort();
    uint8_t record[MCS_XFER_RECORD];
    for (size_t at = 0; at < size; at += MCS_XFER_RECORD) {
        const int n = (int)std::min<size_t>(MCS_XFER_RECORD, size - at);
        if (utsXferDecode6(data + at, n, record) > MCS_XFER_CHUNK) std::abort();
    }

    // A received stream in blocks.
    auto fs = std::make_unique<McsFormsState>();
    std::snprintf(fs->xfer.pcName, sizeof fs->xfer.pcName, "/dev/null");
    if (utsXferStartReceive(*fs) < 0) std::abort();
    for (size_t at = 0; at < size; at += step) {
        const int n = (int)std::min(step, size - at);
        utsXferWrite(*fs, data + at, n);
    }
    utsXferClose(*fs);
    if (fs->xferFile) std::abort();
    return 0;
}
