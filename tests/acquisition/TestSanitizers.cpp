// Sanitizer settings built into the acquisition test programs (the test discovery hands only one
// environment variable on): stop at the first error, and leave out the leaks of system
// libraries that are not ours, the same as tests/app/lsan.supp does for the program's other
// tests. Allocation stacks are unwound in full: Debian's Qt and D-Bus have no frame pointers,
// so the fast unwinder would stop before the library that made the allocation and the
// suppressions would not match.
extern "C" {

const char* __asan_default_options()
{
    // The mains look for leaks themselves before they end (tests/app/TestMain.cpp,
    // CaptureTestMain.cpp), so none is looked for at exit.
    return "detect_leaks=1:abort_on_error=1:fast_unwind_on_malloc=0:leak_check_at_exit=0";
}

const char* __ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}

const char* __lsan_default_suppressions()
{
    return
        // fontconfig and Qt's platform plugins
        "leak:libfontconfig\n"
        // D-Bus, which Qt's X11 platform connects to, and Qt's D-Bus connection thread
        "leak:libdbus-1.so\n"
        "leak:libQt6DBus\n";
}

} // extern "C"
