// What a process does whose routine is not in this build: it says so once and
// then waits, doing nothing, until it is stopped. It never pretends to work.
#pragma once

[[noreturn]] void DYOIdleNotAvailable(const char* what);
