// The script compiler on any source: it compiles, or it refuses with its
// messages ("Line[n]:text", or the label message then "Compile aborted.").
// What compiles is then run for a bounded number of steps without sessions:
// every branch lands inside the program or at its end, and nothing reads
// outside the symbol and label tables.
#include "auto/pml.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool isLineMessage(const std::string& s)
{
    if (s.compare(0, 5, "Line[") != 0) return false;
    size_t i = 5;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > 5 && s.compare(i, 2, "]:") == 0 && s.size() > i + 2;
}

int noFocus() { return -1; }
int noOpen(const char*) { return -2; }
int none() { return 0; }
void quiet() {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PmlRun run;
    std::vector<std::string> errors;
    const int rc = pmlCompile(run.prog, (const char*)data, (int)size, &errors);
    if (rc < 0) {
        if (errors.size() != 1 || !isLineMessage(errors[0])) std::abort();
        return 0;
    }
    if (!errors.empty() || run.prog.named.size() > (size_t)PML_MAX_SYMBOLS ||
        run.prog.labels.size() > (size_t)PML_MAX_LABELS)
        std::abort();
    if (pmlLink(run.prog, &errors) < 0) {
        if (errors.size() != 2 || !isLineMessage(errors[0]) || errors[0].find("]:Error label[") == std::string::npos ||
            errors[1] != "Compile aborted.")
            std::abort();
        return 0;
    }
    const int n = (int)run.prog.code.size();
    for (int i = 0; i < n; ++i) {
        const PmlInstr& in = run.prog.code[(size_t)i];
        if (in.type < PML_ASSIGN || in.type > PML_STRING) std::abort();
        if ((in.type == PML_BR || in.type == PML_IF || in.type == PML_TEST) && (i + in.op2 < 0 || i + in.op2 > n))
            std::abort();
    }
    const PmlHost host{noFocus, noOpen, none, quiet};
    uint32_t now = 0;
    for (int steps = 0; steps < 200; ++steps) {
        PmlWait w = pmlExec(run, host, now);
        if (w == PmlWait::End) {
            if (!run.error.empty() && !isLineMessage(run.error)) std::abort();
            break;
        }
        if (w == PmlWait::Text) {
            now += 3600u * 1000u;
            pmlWaitCheck(run, now);
        }
        if (run.pc < 0 || run.pc > n) std::abort();
    }
    return 0;
}
