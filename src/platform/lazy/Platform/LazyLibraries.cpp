// The resolver behind the trampolines of LazyLibraries.S: loads a library on
// the first call of one of its functions and binds that function's slot.
//
// Thread rule: any thread; a first call may race another first call, and
// both get the same address (loading is serialised, a slot is one aligned
// word).
#if defined(__x86_64__) && defined(__ELF__)

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

// Laid out as LAZY_LIBRARY and LAZY_FUNCTION lay them out.
struct LazyLibrary {
    const char *soname;
    void *handle;
};
struct LazyRecord {
    void *slot;
    const char *name;
    LazyLibrary *library;
};

std::mutex g_loading;

[[noreturn]] void fail(const char *what, const char *name)
{
    // Where the libraries were named in the executable, the loader would have
    // refused to start the client for the same reason.
    const char *reason = dlerror();
    std::fprintf(stderr, "vemora: %s %s: %s\n", what, name, reason ? reason : "unknown reason");
    std::abort();
}

} // namespace

extern "C" __attribute__((visibility("hidden"))) void *vemora_lazy_resolve(LazyRecord *record)
{
    std::lock_guard lock(g_loading);
    LazyLibrary *library = record->library;
    if (!library->handle) {
        // Global, as when the executable named the library.
        library->handle = dlopen(library->soname, RTLD_NOW | RTLD_GLOBAL);
        if (!library->handle)
            fail("cannot load", library->soname);
    }
    void *function = dlsym(library->handle, record->name);
    if (!function)
        fail("cannot find", record->name);
    __atomic_store_n(&record->slot, function, __ATOMIC_RELEASE);
    return function;
}

#endif
