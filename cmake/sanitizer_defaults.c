/* The sanitizers' defaults, linked into every program of a sanitizer build
   (OLV_SANITIZE): the program's children and the servers that scripts
   start keep them without any variable of the environment. */

/* Leaks reported in libraries we take as built, not in our code. Each is
   its own: a block allocated in the library that nothing points to. */
const char* __lsan_default_suppressions(void) {
  return
      /* fontconfig's configuration, loaded once per process by poppler and
         WebKit, is never freed. */
      "leak:libfontconfig.so\n"
      /* WebKit's JavaScript engine keeps blocks to the end of the process. */
      "leak:libjavascriptcoregtk-4.1.so\n"
      /* The inference runtime's copy of its environment's log name. */
      "leak:libonnxruntime.so\n";
}

/* A program that ends without a leak prints nothing: its output is its own. */
const char* __lsan_default_options(void) { return "print_suppressions=0"; }

/* A report names where the undefined behaviour happened, not only what. */
const char* __ubsan_default_options(void) { return "print_stacktrace=1"; }
