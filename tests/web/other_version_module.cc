// A WebKit module of another build: its factory refuses every version the
// program asks for.

extern "C" __attribute__((visibility("default"))) void* qel_webkit_runtime(int) { return nullptr; }
