/* Preloaded into the window under test: the page's replies and the script
 * objects they hold belong to the window's (main) thread. Answering a reply,
 * making a script value or letting go of a script context or value on any
 * other thread writes one line on standard error and aborts, where without
 * the check it would crash only now and then, inside the script engine. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <glib-object.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* The check is the window process's: its web processes start without it. */
__attribute__((constructor)) static void keep_to_this_process(void) { unsetenv("LD_PRELOAD"); }

static void on_main_thread_only(const char* what) {
  if (gettid() == getpid()) return;
  fprintf(stderr, "mirvo-main-thread-check: %s off the window's thread\n", what);
  fflush(stderr);
  abort();
}

static void* next(const char* name) {
  void* found = dlsym(RTLD_NEXT, name);
  if (found == NULL) {
    fprintf(stderr, "mirvo-main-thread-check: no %s\n", name);
    abort();
  }
  return found;
}

void webkit_script_message_reply_return_value(void* reply, void* value) {
  static void (*real)(void*, void*) = NULL;
  on_main_thread_only("a reply answered");
  if (real == NULL) real = (void (*)(void*, void*))next("webkit_script_message_reply_return_value");
  real(reply, value);
}

void webkit_script_message_reply_return_error_message(void* reply, const char* message) {
  static void (*real)(void*, const char*) = NULL;
  on_main_thread_only("a reply answered");
  if (real == NULL) real = (void (*)(void*, const char*))next("webkit_script_message_reply_return_error_message");
  real(reply, message);
}

void* webkit_script_message_reply_ref(void* reply) {
  static void* (*real)(void*) = NULL;
  on_main_thread_only("a reply kept");
  if (real == NULL) real = (void* (*)(void*))next("webkit_script_message_reply_ref");
  return real(reply);
}

void webkit_script_message_reply_unref(void* reply) {
  static void (*real)(void*) = NULL;
  on_main_thread_only("a reply released");
  if (real == NULL) real = (void (*)(void*))next("webkit_script_message_reply_unref");
  real(reply);
}

void* jsc_value_new_string(void* context, const char* text) {
  static void* (*real)(void*, const char*) = NULL;
  on_main_thread_only("a script value made");
  if (real == NULL) real = (void* (*)(void*, const char*))next("jsc_value_new_string");
  return real(context, text);
}

/* Script contexts and values are GObjects of the script engine's types. */
void g_object_unref(gpointer object) {
  static void (*real)(gpointer) = NULL;
  if (real == NULL) real = (void (*)(gpointer))next("g_object_unref");
  if (object != NULL && gettid() != getpid() && strncmp(G_OBJECT_TYPE_NAME(object), "JSC", 3) == 0) {
    on_main_thread_only("a script object released");
  }
  real(object);
}
