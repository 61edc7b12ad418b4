/*
 * Keeps one print table, handed out only while its available() says yes.
 */
#include "plat/platprint.h"

namespace {
const PPrintOps* printOps = nullptr;
}

void platSetPrintOps(const PPrintOps* ops) { printOps = ops; }

const PPrintOps* platPrintOps() { return printOps && printOps->available() ? printOps : nullptr; }
