/* The version entry of a fake media library: the value the test case needs. */
#include FAKE_VERSION_HEADER

unsigned FAKE_VERSION_ENTRY(void) {
    return FAKE_VERSION;
}
