/* Calls a media library function directly, as no binary of the program may. */
void* av_malloc(unsigned long size);

void* canary_alloc(void) {
    return av_malloc(16);
}
