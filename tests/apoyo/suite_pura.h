// Marks a suite, at file scope in the file that defines it, as pure: it uses no server, no sanabase
// run and no mount, so its tests run beside the others. tests/CMakeLists.txt reads the mark from the
// sources; an unmarked suite takes the lock of the server and waits its turn.
#pragma once

#define SUITE_PURA(suite) static_assert(sizeof(#suite) > 1, "SUITE_PURA needs the suite's name")
