// A widget module whose Qt library is missing: it needs a library that the loader cannot find.
extern "C" int missing_qt_library_function();

extern "C" __attribute__((visibility("default"))) void* merovan_widgets_connect(int, void*) {
  return missing_qt_library_function() != 0 ? nullptr : nullptr;
}
