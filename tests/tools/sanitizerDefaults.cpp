// Defaults of the sanitizers for the DDS test programs, for faults that lie in Fast DDS 2.9
// itself (options and suppressions given in the environment still apply on top).

// The library deletes its statistics writers and readers through a base of another size,
// which AddressSanitizer reports as a new-delete type mismatch whenever an endpoint goes.
extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0";
}

// The library is not built with ThreadSanitizer, which then misreads its lock handling
// (unlocks it did not see the lock of, lock orders it cannot follow) and its accesses to
// the shared-memory segments that processes hand to each other, so every report with a
// frame of the library is left out (as for the tools' own tests).
extern "C" const char* __tsan_default_suppressions() {
    return "race:libfastrtps.so.2.9\n"
           "mutex:libfastrtps.so.2.9\n"
           "deadlock:libfastrtps.so.2.9\n";
}
