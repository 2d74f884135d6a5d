// Under LeakSanitizer: fontconfig keeps its font cache in allocations it never frees once Qt has
// asked it for fonts; those are the font library's, not the program's.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
