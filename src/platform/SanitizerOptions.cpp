// The sanitizer runtime of GCC 12 misreads the dynamic TLS ranges of glibc 2.36 and crashes in its
// leak scan at exit; without intercepting __tls_get_addr the scan is sound.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "intercept_tls_get_addr=0";
}
