// The inference runtime is not built with the sanitizers; what it keeps
// until exit is its own business, not a leak of ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libonnxruntime.so\n";
}
