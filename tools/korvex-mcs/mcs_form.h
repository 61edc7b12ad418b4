#pragma once
// korvex-mcs form [--rows R] [--cols C] [--routine N] FORMAT MESSAGE
// FORMAT: a dFfmtReq reply (or the format's own bytes); MESSAGE: a message
// area (format name, output kind, capacity, fill, text length and text).
// Prints one JSON object: the screen as korvex-replay prints it, the field
// map ("fields"), the field table ("mcsFields") and the interpreter's
// result. The exit status, or -1 for a usage error.
int mcsToolForm(int argc, char** argv);
