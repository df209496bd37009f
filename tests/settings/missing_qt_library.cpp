// Stands for a Qt library that is not installed: the module beside it needs it, and the test
// leaves it where the loader does not look.
extern "C" __attribute__((visibility("default"))) int missing_qt_library_function() { return 1; }
