// fclose and freopen, interposed for the routed standard streams.
//
// stdout and stderr are the runner's routed streams while tests run; the C
// library cannot reopen them (they have no descriptor) and closing one would
// free it under every other test. So for those two, the interposed functions
// do what the test asked to its own output only (see capture.hpp): fclose
// makes its later writes to the stream fail, freopen sends them to the named
// file. A thread without a capture buffer (capture off) shares the process's
// streams: fclose closes the descriptor and freopen puts the file on it, as
// in a plain program. Every other stream goes on to the next definition (the
// C library's, or a sanitizer's that forwards there).
#pragma once

namespace kalu_test {

// Makes sure the interposed functions are part of the program (a static
// library's member is linked only when something refers to it) and looks up
// the definitions they forward to. Called when the streams are routed.
void keep_standard_streams_open() noexcept;

}  // namespace kalu_test
