// The served request parser on any line: it parses or refuses with a
// reason, and what it parses is written back as JSON that parses to the
// same text again. Every parsed text converts to display bytes or is
// refused, never read past.
#include "auto/srvjson.h"

#include <cstdlib>
#include <string>

namespace {

void walk(const SrvJson& v, int depth)
{
    if (depth > SRV_JSON_DEPTH_MAX) std::abort();
    std::string bytes;
    if (v.type == SrvJson::String) srvUtf8ToCp1252(v.text, bytes);
    for (const SrvJson& item : v.items) walk(item, depth + 1);
    for (const auto& m : v.members) walk(m.value, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SrvJson v;
    std::string why;
    if (srvJsonParse((const char*)data, size, v, &why) < 0) {
        if (why.empty()) std::abort();
        return 0;
    }
    walk(v, 0);
    std::string once;
    srvJsonWrite(once, v);
    SrvJson again;
    if (srvJsonParse(once.data(), once.size(), again, &why) < 0) std::abort();
    std::string twice;
    srvJsonWrite(twice, again);
    if (once != twice) std::abort();
    return 0;
}
