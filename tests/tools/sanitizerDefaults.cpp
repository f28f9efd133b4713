// Fast DDS 2.9 deletes its statistics writers and readers through a base of another size,
// which AddressSanitizer reports as a new-delete type mismatch whenever an endpoint is
// destroyed. The fault lies in the library; the test programs built with this file leave
// that one check off and keep every other (options from ASAN_OPTIONS still apply on top).
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
