/* Preloaded into a test process: pthread_create fails with EAGAIN, as under a
 * process limit, while refusing is on. It starts on when MIRVO_REFUSE_THREADS
 * is "1"; the process may switch it with mirvo_refuse_threads(). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>

typedef int (*create_fn)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

static atomic_int refusing = -1; /* -1: not yet read from the environment */

void mirvo_refuse_threads(int on) { atomic_store(&refusing, on ? 1 : 0); }

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*), void* argument) {
  int refuse = atomic_load(&refusing);
  if (refuse < 0) {
    const char* setting = getenv("MIRVO_REFUSE_THREADS");
    refuse = setting != NULL && strcmp(setting, "1") == 0;
    int unread = -1;
    atomic_compare_exchange_strong(&refusing, &unread, refuse);
    refuse = atomic_load(&refusing);
  }
  if (refuse) return EAGAIN;
  static create_fn real = NULL;
  if (real == NULL) real = (create_fn)dlsym(RTLD_NEXT, "pthread_create");
  return real(thread, attributes, body, argument);
}
