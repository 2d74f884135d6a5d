// Under LeakSanitizer: fontconfig keeps its font cache in allocations it never frees once Qt has
// asked it for fonts, and libdbus (which Qt's X11 platform connects to the session bus with)
// keeps its connection's buffers; those are the libraries', not the program's.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}
